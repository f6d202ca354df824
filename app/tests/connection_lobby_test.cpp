/*
 * Tests how a request is judged from the bytes that have arrived, and how the lobby admits or
 * refuses new connections. The first tests pass byte strings straight to JudgeArrival. The others
 * run a real ConnectionLobby over socket pairs: the test keeps one end as the client and hands the
 * other to Add. The peer judgement runs on another thread, so what the callbacks record is locked
 * or atomic, and a release flag holds the first judgement open while more connections come in.
 */
#include "app/connection_lobby.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

// Gives `count` header lines without the blank line that ends a header block, so the block stays
// open until the caller adds "\r\n".
std::string Lines(size_t count) {
  std::string lines;
  for (size_t i = 0; i < count; ++i) lines += "X-L: " + std::to_string(i) + "\r\n";
  return lines;
}

// What the lobby makes of the bytes that have arrived of a request.
TEST(JudgeArrival, ServesOnlyWhatNeedsNoMoreBytes) {
  const std::string get = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8775\r\n\r\n";
  const std::string post = "POST /api/tag HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n";
  const std::string big = "POST /api/tag HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
  const std::string signedLength = "POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\n";
  const std::string twoLengths =
      "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n";
  const std::string expect = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  // A request still incomplete with this many bytes queued counts as open-ended. The large body
  // with one byte here is partial at its own size, and open-ended once the queue is said to hold
  // 4096.
  constexpr size_t kOpenEndedAt = 4096;
  struct Case {
    const char* name;
    std::string bytes;
    size_t queued;  // 0: the bytes' size
    Arrival want;
    size_t wantWholeAt;  // 0: not known yet
  };
  // wantWholeAt counts from the request's first byte: the bare GET is 14 characters and two line
  // ends, 18, and a body adds its Content-Length. Whole with 0 means served on the headers alone,
  // because they are refused or past a cap. The row with many header bytes has 5021 of them: past
  // kOpenEndedAt, but it must stay below kMaxHeaderBytes, or it would be whole.
  const Case cases[] = {
      {"request line only", "GET /api/state HTTP/1.1\r\n", 0, Arrival::kPartial, 0},
      {"headers cut", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8775\r\n", 0, Arrival::kPartial, 0},
      {"whole get", get, 0, Arrival::kWhole, get.size()},
      {"no header lines", "GET / HTTP/1.1\r\n\r\n", 0, Arrival::kWhole, 18},
      {"the next request behind it", get + "GET /x HTTP/1.1\r\n", 0, Arrival::kWhole, get.size()},
      {"body on its way", post + "{\"a\"", 0, Arrival::kPartial, post.size() + 10},
      {"whole body", post + R"({"a":1234})", 0, Arrival::kWhole, post.size() + 10},
      {"large body, little of it here", big + "{", 0, Arrival::kPartial, big.size() + 100000},
      {"large body, much of it here", big + "{", kOpenEndedAt, Arrival::kOpenEnded,
       big.size() + 100000},
      {"waits for 100 Continue", expect, 0, Arrival::kOpenEnded, expect.size() + 2},
      {"sent its body without waiting", expect + "{}", 0, Arrival::kWhole, expect.size() + 2},
      {"refused on its headers, body never sent",
       "POST / HTTP/1.1\r\nOrigin: null\r\nContent-Length: 67108864\r\n\r\n", 0, Arrival::kWhole,
       0},
      // The server drops neither: an empty value is a value, judged like any other.
      {"refused on an empty header", "POST / HTTP/1.1\r\nOrigin:\r\nContent-Length: 9\r\n\r\n", 0,
       Arrival::kWhole, 0},
      {"unusable length means no body", signedLength, 0, Arrival::kWhole, signedLength.size()},
      {"two lengths mean no body", twoLengths, 0, Arrival::kWhole, twoLengths.size()},
      {"line feed alone ends nothing", "GET / HTTP/1.1\r\nX-A: 1\n\n", 0, Arrival::kPartial, 0},
      {"header lines at the cap", "GET / HTTP/1.1\r\n" + Lines(kMaxHeaderLines), 0,
       Arrival::kPartial, 0},
      {"header lines past the cap", "GET / HTTP/1.1\r\n" + Lines(kMaxHeaderLines + 2), 0,
       Arrival::kWhole, 0},
      {"whole block past the line cap", "GET / HTTP/1.1\r\n" + Lines(kMaxHeaderLines + 1) + "\r\n",
       0, Arrival::kWhole, 0},
      {"header bytes past the cap", "GET / HTTP/1.1\r\nX-B: " + std::string(kMaxHeaderBytes, 'b'),
       0, Arrival::kWhole, 0},
      {"many header bytes", "GET / HTTP/1.1\r\nX-B: " + std::string(5000, 'b'), 0,
       Arrival::kOpenEnded, 0},
  };
  const HeaderJudge refused = [](const httplib::Request& req) { return req.has_header("Origin"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 0 for each case: a value left from the case before would be taken as this
    // request's known length, and its headers would not be looked at.
    std::uint64_t wholeAt = 0;
    // More may be queued than the head shows; the count and the bytes are separate arguments for
    // that reason.
    const size_t queued = c.queued ? c.queued : c.bytes.size();
    // At most what the lobby peeks.
    const std::string_view head = std::string_view(c.bytes).substr(0, kMaxHeaderBytes + 1);
    EXPECT_EQ(JudgeArrival(head, queued, kOpenEndedAt, refused, wholeAt), c.want);
    EXPECT_EQ(wholeAt, c.wantWholeAt);
  }
}

// Once the length is known only the count of bytes matters; the judge sees headers as sent.
TEST(JudgeArrival, KnownLengthsAndHeadersAsSent) {
  const HeaderJudge never = [](const httplib::Request&) { return false; };
  std::uint64_t wholeAt = 100;
  // With an empty head, the verdict can come only from comparing the count with the 100 in
  // wholeAt.
  EXPECT_EQ(JudgeArrival({}, 99, 4096, never, wholeAt), Arrival::kPartial);
  EXPECT_EQ(JudgeArrival({}, 100, 4096, never, wholeAt), Arrival::kWhole);
  EXPECT_EQ(wholeAt, 100u);

  std::string host;
  const HeaderJudge look = [&host](const httplib::Request& req) {
    host = req.get_header_value("Host");
    return false;
  };
  const std::string bytes = "GET / HTTP/1.1\r\nHost:  127.0.0.1%3a8775 \r\n\r\n";
  // Back to 0 so that the headers are read and the judge is called; still at 100, these 44 bytes
  // would be partial.
  wholeAt = 0;
  EXPECT_EQ(JudgeArrival(bytes, bytes.size(), 4096, look, wholeAt), Arrival::kWhole);
  // The blanks around the value are gone, but "%3a" has not been decoded to a colon.
  EXPECT_EQ(host, "127.0.0.1%3a8775");
}

// Who is at the other end of a new connection is judged on the lobby's thread, never on the one
// that hands the connection over (it accepts the next), and every connection that came while a
// judgement was under way is judged in the next one: a flood of connections costs one
// judgement per batch. A refused connection closes unserved.
TEST(ConnectionLobby, JudgesPeersOffTheAcceptingThreadOneBatchAtATime) {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<size_t> batches;
  std::vector<std::thread::id> judgedOn;
  bool release = false;
  std::atomic<int> served{0};
  ConnectionLobby lobby(
      ConnectionLimits{}, 4,
      [&](socket_t, ConnectionLobby::Clock::time_point, int, ConnectionStream::Stalled) {
        ++served;
        return false;
      },
      [](const httplib::Request&) { return false; },
      [&](const std::vector<socket_t>& socks) {
        std::unique_lock lock(mu);
        batches.push_back(socks.size());
        judgedOn.push_back(std::this_thread::get_id());
        changed.notify_all();
        // The wait gives up the mutex, so the test can go on adding connections. release stays
        // true once set, so later judgements pass straight through.
        changed.wait(lock, [&] { return release; });
        return std::vector<bool>(socks.size(), false);
      });
  std::vector<int> clients;
  const auto add = [&] {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    clients.push_back(pair[1]);
    // The lobby owns pair[0] from here on: the test closes only its own end, and waits below for
    // the lobby to close this one.
    lobby.Add(pair[0]);
  };
  add();
  {
    std::unique_lock lock(mu);
    // Connections added before this batch is recorded could join it, and the sizes would no longer
    // be 1 and 5.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !batches.empty(); }));
  }
  // The first judgement is under way: Add does not wait for it.
  for (int i = 0; i < 5; ++i) add();
  {
    std::lock_guard lock(mu);
    release = true;
    changed.notify_all();
  }
  for (int fd : clients) {
    // The time limit turns a connection that is never closed into a failed recv instead of a hang.
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed unserved";
    close(fd);
  }
  lobby.Stop();
  std::lock_guard lock(mu);
  // The five that came during the first judgement share the second; judging each alone would give
  // six batches of 1.
  EXPECT_EQ(batches, (std::vector<size_t>{1, 5}));
  for (const auto& id : judgedOn) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(served.load(), 0);
}

// One judgement gives mixed verdicts for a batch: exactly the connections it admits are served,
// each its own request, and the others close unserved.
TEST(ConnectionLobby, ServesExactlyTheConnectionsOfABatchItsJudgementAdmits) {
  // Each position is both admitted and refused across the cases, so verdicts applied to the wrong
  // connection show up.
  const std::vector<bool> cases[] = {{true, false, true}, {false, true, false}, {false, false, true}};
  for (const auto& verdicts : cases) {
    SCOPED_TRACE(::testing::PrintToString(verdicts));
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::vector<socket_t>> batches;
    bool release = false;
    std::vector<socket_t> served;
    ConnectionLobby lobby(
        ConnectionLimits{}, 4,
        [&](socket_t sock, ConnectionLobby::Clock::time_point, int, ConnectionStream::Stalled) {
          {
            std::lock_guard lock(mu);
            // Recorded before the byte is sent, so a client that has read "S" is already in the
            // list.
            served.push_back(sock);
          }
          (void)!::send(sock, "S", 1, MSG_NOSIGNAL);
          return false;
        },
        [](const httplib::Request&) { return false; },
        [&](const std::vector<socket_t>& socks) {
          std::unique_lock lock(mu);
          batches.push_back(socks);
          changed.notify_all();
          if (batches.size() == 1) {
            // The first connection is judged alone; the others come meanwhile.
            changed.wait(lock, [&] { return release; });
            return std::vector<bool>(socks.size(), false);
          }
          // Keeps the answer as long as the batch even if the three did not arrive together; the
          // check of batches further down then fails.
          return socks.size() == verdicts.size() ? verdicts : std::vector<bool>(socks.size(), false);
        });
    std::vector<int> clients;
    std::vector<socket_t> ends;
    const auto add = [&] {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      // Sent before Add, so an admitted connection already has a whole request waiting and needs
      // nothing more from the client.
      const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8775\r\n\r\n";
      ASSERT_EQ(send(pair[1], request.data(), request.size(), 0),
                static_cast<ssize_t>(request.size()));
      clients.push_back(pair[1]);
      // Kept only to compare with the sockets the callbacks see. All pairs are made before the
      // first judgement is released, so the lobby has closed none of them and no descriptor number
      // is used twice.
      ends.push_back(pair[0]);
      lobby.Add(pair[0]);
    };
    add();
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(
          changed.wait_for(lock, std::chrono::seconds(60), [&] { return !batches.empty(); }));
    }
    for (size_t i = 0; i < verdicts.size(); ++i) add();
    {
      std::lock_guard lock(mu);
      release = true;
      changed.notify_all();
    }
    std::vector<socket_t> admitted;
    for (size_t i = 0; i < clients.size(); ++i) {
      // Connection 0 was judged alone and refused, so verdict i - 1 belongs to connection i:
      // {true, false, true} admits connections 1 and 3.
      const bool admit = i > 0 && verdicts[i - 1];
      if (admit) admitted.push_back(ends[i]);
      timeval tv{60, 0};
      setsockopt(clients[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char byte = 0;
      const ssize_t n = recv(clients[i], &byte, 1, 0);
      if (admit) {
        EXPECT_TRUE(n == 1 && byte == 'S') << "connection " << i << " unserved";
      } else {
        // Closing a socket whose request is still unread can reach the client as a reset, -1,
        // instead of the end of the stream, 0.
        EXPECT_LE(n, 0) << "connection " << i << " served";
      }
      close(clients[i]);
    }
    lobby.Stop();
    std::lock_guard lock(mu);
    ASSERT_EQ(batches.size(), 2u);
    // The batch must list the sockets in the order they were added, without the first.
    EXPECT_EQ(batches[1], std::vector<socket_t>(ends.begin() + 1, ends.end()));
    // Sorted because the order in which admitted connections are served is not fixed.
    std::sort(served.begin(), served.end());
    std::sort(admitted.begin(), admitted.end());
    EXPECT_EQ(served, admitted);
  }
}

}  // namespace
}  // namespace app
