// The real program against hostile input: JSON nested far deeper than any of ours, in request
// bodies and in the files it reads, never crashes it (such a body is invalid, such a file
// damaged); refused, malformed, slow and numerous requests neither make it read what it will
// not use nor hold a thread each.

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "tests/api_support.h"

namespace {

using api::KorvaneApp;
using api::WriteFile;
using namespace std::chrono_literals;

// `levels` nested arrays around 1: far past the stack of any recursive walk.
std::string DeepArrays(int levels = 100000) {
  return std::string(static_cast<size_t>(levels), '[') + "1" +
         std::string(static_cast<size_t>(levels), ']');
}

bool Alive(const KorvaneApp& app) {
  const base::Json r = app.Get("/api/ping");
  return r.is_object() && r["ok"] == true;
}

int PostStatus(const KorvaneApp& app, const std::string& path, const std::string& body) {
  auto r = app.Client().Post(path, body, "application/json");
  return r ? r->status : 0;
}

TEST(DeepJson, BodiesNestedTooDeepAreInvalidAndTheProgramLives) {
  KorvaneApp app;
  const std::string photos = app.root + "/Gara/Studio";
  base::MakeDirs(photos);
  WriteFile(photos + "/a.jpg", api::PhotoJpeg(32, 24));
  // A 2 MB event manifest of nested arrays next to the photos.
  WriteFile(photos + "/_tg_tags_evento.json", R"({"a.jpg":)" + DeepArrays(1000000) + "}");
  app.config["ordine_discendente"] = false;
  ASSERT_TRUE(app.Start());

  // Actions read an invalid body as {}.
  const std::string actions[] = {
      R"({"a":)" + DeepArrays() + R"(,"b":1})",
      R"({"ordine_discendente":true,"tether_sort_by":)" + DeepArrays() + "}",
  };
  for (const auto& body : actions) {
    EXPECT_EQ(PostStatus(app, "/api/set-sort", body), 200);
    EXPECT_TRUE(Alive(app));
  }
  EXPECT_EQ(app.SavedConfig()["ordine_discendente"], false) << "the body was read as {}";
  // A member that is not a string is written back as text by the JSON writer.
  EXPECT_EQ(PostStatus(app, "/api/open-folder", R"({"path":)" + DeepArrays() + "}"), 200);
  EXPECT_TRUE(app.Opened().empty());
  EXPECT_TRUE(Alive(app));

  // Typed studio bodies are a 400.
  EXPECT_EQ(PostStatus(app, "/api/wm/preset", R"({"preset":)" + DeepArrays() + "}"), 400);
  EXPECT_EQ(PostStatus(app, "/api/wm/add-paths", R"({"paths":)" + DeepArrays() + "}"), 400);
  EXPECT_TRUE(Alive(app));

  // The damaged manifest adds no tag; the photo is queued.
  const base::Json queue = app.Post("/api/wm/add-paths", {{"paths", {photos}}});
  ASSERT_TRUE(queue["items"].is_array()) << queue;
  EXPECT_EQ(queue["items"].size(), 1u);
  EXPECT_TRUE(Alive(app));
  EXPECT_TRUE(app.Running());
}

TEST(DeepJson, DataFilesNestedTooDeepAreDamagedAndTheProgramStarts) {
  KorvaneApp app;
  const std::string deepMember = R"({"a":)" + DeepArrays() + "}";
  app.configText = R"({"watermark_text":"Gara","x":)" + DeepArrays() + "}";
  for (const char* name : {"watermark_preset.json", "viewer_marks.json",
                           "viewer_meta_cache.json", "favorites.json"}) {
    WriteFile(app.data + "/" + name, deepMember);
  }
  ASSERT_TRUE(app.Start());
  EXPECT_TRUE(Alive(app));
  // Each file reads as the damaged file it is: default settings and preset, empty catalogue.
  const base::Json state = app.Get("/api/state");
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["config"]["watermark_text"], "");
  const base::Json preset = app.Get("/api/wm/preset");
  EXPECT_EQ(preset["ok"], true);
  const base::Json scan = app.Post("/api/viewer/scan", {{"folder", app.master}});
  EXPECT_EQ(scan["ok"], true) << scan;
  EXPECT_TRUE(app.Running());
}

// A raw connection to the program: what it sends goes out byte for byte.
class Connection {
 public:
  explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(std::string_view bytes) {
    while (connected_ && !bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return connected_;
  }

  // Whether the program has sent something (or closed) that is not read yet.
  bool Readable() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // Everything the program sends until it closes the connection.
  std::string ReadToEnd() {
    std::string reply;
    char buf[65536];
    for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) > 0;) {
      reply.append(buf, static_cast<size_t>(n));
    }
    return reply;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class AbusiveRequests : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app.Start()); }

  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(app.port) + "\r\n"; }

  int Threads() const {
    int n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(app.pid) + "/task")) {
      (void)entry;
      ++n;
    }
    return n;
  }

  KorvaneApp app;
};

TEST_F(AbusiveRequests, ARefusedRequestIsAnsweredWithoutReadingItsBody) {
  const std::string port = std::to_string(app.port);
  const std::string refusals[] = {
      Host() + "Origin: http://evil.example\r\n",
      "Host: evil.example:" + port + "\r\n",
  };
  for (const auto& headers : refusals) {
    SCOPED_TRACE(headers);
    // 64 MiB are announced and never sent: only an answer that does not wait for them is a 403.
    Connection c(app.port);
    ASSERT_TRUE(c.Send("POST /api/set-sort HTTP/1.1\r\n" + headers +
                       "Content-Type: application/json\r\nContent-Length: 67108864\r\n\r\n"));
    const std::string reply = c.ReadToEnd();
    EXPECT_EQ(api::RawStatus(reply), 403) << reply;
    EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos);
  }
  EXPECT_TRUE(Alive(app));
}

TEST_F(AbusiveRequests, ABadContentLengthIsA400AtOnce) {
  struct Case {
    const char* lengthLines;
    int status;
  };
  const Case cases[] = {
      {"Content-Length: -1\r\n", 400},
      {"Content-Length: abc\r\n", 400},
      {"Content-Length: 2x\r\n", 400},
      {"Content-Length: +2\r\n", 400},
      {"Content-Length: 0x2\r\n", 400},
      {"Content-Length: 99999999999999999999999\r\n", 400},
      {"Content-Length: 2\r\nContent-Length: 2\r\n", 400},
      {"Content-Length: 2\r\nContent-Length: 3\r\n", 400},
      // Past the body limit the answer does not wait for the bytes either.
      {"Content-Length: 67108865\r\n", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lengthLines);
    Connection conn(app.port);
    // No body follows and the connection stays open: a reply waits for nothing.
    ASSERT_TRUE(conn.Send("POST /api/set-sort HTTP/1.1\r\n" + Host() +
                          "Content-Type: application/json\r\n" + c.lengthLines + "\r\n"));
    const std::string reply = conn.ReadToEnd();
    EXPECT_EQ(api::RawStatus(reply), c.status) << reply;
  }
  // A well-formed length is served.
  Connection ok(app.port);
  ASSERT_TRUE(ok.Send("POST /api/set-sort HTTP/1.1\r\n" + Host() +
                      "Connection: close\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(api::RawStatus(ok.ReadToEnd()), 200);
}

TEST_F(AbusiveRequests, HeadersTricklingInPastTheDeadlineAreRefused) {
  // Every byte comes well within the wait for the next one, but the whole header section
  // takes longer than a request may.
  Connection c(app.port);
  ASSERT_TRUE(c.Send("GET /api/ping HTTP/1.1\r\n" + Host() + "Connection: close\r\nX-Slow: "));
  for (int i = 0; i < 14 && !c.Readable() && c.Send("a"); ++i) std::this_thread::sleep_for(1s);
  if (!c.Readable()) (void)c.Send("\r\n\r\n");
  EXPECT_EQ(api::RawStatus(c.ReadToEnd()), 400);
  EXPECT_TRUE(Alive(app));
}

// The backlog of the listening socket at `port` as the kernel reports it, -1 when not found.
int ListenBacklog(int port) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 body;
  } req{};
  req.head.nlmsg_len = sizeof req;
  req.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.body.sdiag_family = AF_INET;
  req.body.sdiag_protocol = IPPROTO_TCP;
  req.body.idiag_states = 1u << 10;  // TCP_LISTEN
  int backlog = -1;
  if (send(fd, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
    alignas(nlmsghdr) char buf[16384];
    bool done = false;
    while (!done) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // For a listening socket the kernel reports its backlog as the send queue.
        if (ntohs(msg->id.idiag_sport) == port) backlog = static_cast<int>(msg->idiag_wqueue);
      }
    }
  }
  close(fd);
  return backlog;
}

TEST_F(AbusiveRequests, ABurstOfClientsIsQueuedNotResetAndUsesFewThreads) {
  EXPECT_GE(ListenBacklog(app.port), 64);

  const int before = Threads();
  // Each holds its connection with an unfinished request.
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<Connection>(app.port));
    ASSERT_TRUE(clients.back()->Send("GET /api/ping HTTP/1.1\r\n" + Host()));
  }
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, Threads());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LE(most - before, 64 + 16) << "one thread per connection without a cap";
  // Every client is answered in turn once it finishes its request.
  for (auto& c : clients) ASSERT_TRUE(c->Send("Connection: close\r\n\r\n"));
  for (auto& c : clients) EXPECT_EQ(api::RawStatus(c->ReadToEnd()), 200);
  EXPECT_TRUE(Alive(app));
}

}  // namespace
