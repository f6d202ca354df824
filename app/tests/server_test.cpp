#include "app/server.h"

#include <dlfcn.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/http.h"
#include "app/local_guard.h"

// How many times the allocator was asked to hand freed memory back: the program's calls come
// here first, then go on to the allocator's own.
std::atomic<int> gTrims{0};

extern "C" int malloc_trim(size_t pad) {
  ++gTrims;
  using Trim = int (*)(size_t);
  static const auto real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
  return real ? real(pad) : 0;
}

namespace app {
namespace {

// Holds a loopback port open as another program would.
class PortBlocker {
 public:
  explicit PortBlocker(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 1) == 0;
  }
  ~PortBlocker() { close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_;
};

// A free base port with the nine after it free too.
int FreePortRange() {
  for (int base = 20000 + (getpid() % 2000) * 10; base < 60000; base += 97) {
    bool all = true;
    for (int p = base; p < base + 11 && all; ++p) all = PortBlocker(p).ok();
    if (all) return base;
  }
  return 0;
}

struct RawReply {
  int status = 0;
  std::string contentType;
  std::string body;
};

// A client connection on loopback; waits for replies at most `waitSeconds`.
int Connect(int port, int waitSeconds = 20) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{waitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The next reply on the connection (status 0 when none came in time or it closed).
RawReply ReadReply(int fd) {
  RawReply reply;
  std::string in;
  char buf[4096];
  for (;;) {
    const size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::string head = in.substr(0, end);
      const size_t cl = head.find("Content-Length: ");
      const size_t len = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
      if (in.size() >= end + 4 + len) {
        reply.status = std::stoi(in.substr(9, 3));
        const size_t ct = head.find("Content-Type: ");
        if (ct != std::string::npos) {
          reply.contentType = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
        }
        reply.body = in.substr(end + 4, len);
        break;
      }
    }
    // One byte at a time: the connection may carry the next reply.
    ssize_t n = recv(fd, buf, 1, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

// One exchange of raw bytes on a fresh connection, for requests no client library would send.
RawReply RawExchange(int port, const std::string& request, int waitSeconds = 20) {
  const int fd = Connect(port, waitSeconds);
  if (fd < 0) return {};
  RawReply reply;
  if (SendAll(fd, request)) reply = ReadReply(fd);
  close(fd);
  return reply;
}

// `count` connections, each having sent `bytes`.
std::vector<int> ConnectionsThatSent(int port, int count, const std::string& bytes) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = Connect(port);
    if (fd < 0) break;
    fds.push_back(fd);
    if (!SendAll(fd, bytes)) break;
  }
  return fds;
}

// Limits far away: only what a test checks can answer in time.
ConnectionLimits PatientLimits() {
  ConnectionLimits limits;
  limits.read = std::chrono::seconds(60);
  limits.request = std::chrono::seconds(60);
  limits.idle = std::chrono::seconds(60);
  return limits;
}

// The status of the page's GET of a simple route (0 when it was not answered).
int PageStatus(int port) {
  httplib::Client page("127.0.0.1", port);
  page.set_read_timeout(30, 0);  // generous: the point is being answered at all
  page.set_connection_timeout(30, 0);
  auto r = page.Get("/echo");
  return r ? r->status : 0;
}

Router TestRouter(std::atomic<int>* calls) {
  Router r;
  r.handle("/", [](const httplib::Request&, httplib::Response& res) { sendNotFound(res); });
  r.handle("/echo", [calls](const httplib::Request& req, httplib::Response& res) {
    ++*calls;
    base::Json body = readJSONBody(req);
    sendJSON(res, 200, base::Json{{"ok", true}, {"body", body}});
  });
  r.handle("/post-only", [](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST") {
      sendJSON(res, 405, base::Json{{"ok", false}});
      return;
    }
    sendJSON(res, 200, base::Json{{"ok", true}});
  });
  r.handle("/boom",
           [](const httplib::Request&, httplib::Response&) { throw std::runtime_error("fault"); });
  r.handle("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sendJSON(res, 200, base::Json{{"ok", true}});
  });
  return r;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = StartHTTPServerWith(TestRouter(&calls_), 0);
    ASSERT_TRUE(s.ok()) << s.error();
    server_ = std::move(s.value());
  }
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", server_->port());
    // Generous: the 4 MiB body under sanitizers on a machine running many test programs.
    c.set_read_timeout(30, 0);
    c.set_write_timeout(30, 0);
    return c;
  }
  std::atomic<int> calls_{0};
  std::unique_ptr<HttpServer> server_;
};

TEST_F(ServerTest, FollowsTheReplyConventions) {
  auto c = Client();
  auto r = c.Get("/post-only");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, R"({"ok":false})");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->get_header_value("Content-Length"), "12");

  r = c.Get("/echo/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found");

  r = c.Get("/boom");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, R"({"error":"Errore interno gestito","ok":false})");
  r = c.Get("/post-only?x=1");  // the server goes on serving; the query plays no part
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

TEST_F(ServerTest, BodiesThatAreNotObjectsReadAsEmpty) {
  auto c = Client();
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"[1, 2]", R"({"body":{},"ok":true})"},
      {"{bad", R"({"body":{},"ok":true})"},
      {"", R"({"body":{},"ok":true})"},
      {R"({"b": 2, "a": "<x>"})", R"({"body":{"b":2,"a":"\u003cx\u003e"},"ok":true})"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    auto r = c.Post("/echo", cs.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, cs.want);
  }
  // Over 4 MiB: cut at the limit, which leaves invalid JSON.
  std::string big = R"({"pad": ")" + std::string(kMaxJsonBody, 'x') + R"("})";
  auto r = c.Post("/echo", big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"body":{},"ok":true})");
}

TEST_F(ServerTest, BodiesThePageMaySendReadAsEmptyAndRefusalsAreJson) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  const std::string form(9000, 'a');
  struct Case {
    const char* name;
    std::string request;
    int wantStatus;
    std::string wantBody;  // "" for any {"ok": false, "error": text}
  };
  const Case cases[] = {
      {"post without body or length",
       "POST /echo HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200,
       R"({"body":{},"ok":true})"},
      {"form body over 8 KiB",
       "POST /echo HTTP/1.1\r\n" + host +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form,
       200, R"({"body":{},"ok":true})"},
      {"json body with length",
       "POST /echo HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 7\r\nConnection: close\r\n\r\n"
           "{\"a\":1}",
       200, R"({"body":{"a":1},"ok":true})"},
      // The page never sends a chunked or compressed body; decoding either has no bound.
      {"chunked json body",
       "POST /echo HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n7\r\n{\"a\":2}\r\n0\r\n\r\n",
       411, ""},
      {"bad chunk size",
       "POST /echo HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\n",
       411, ""},
      {"gzip body",
       "POST /echo HTTP/1.1\r\n" + host +
           "Content-Encoding: gzip\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
       415, ""},
      {"malformed request line", "NONSENSE\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply r = RawExchange(server_->port(), c.request);
    EXPECT_EQ(r.status, c.wantStatus);
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
    if (!c.wantBody.empty()) {
      EXPECT_EQ(r.body, c.wantBody);
    } else {
      auto body = base::ParseJson(r.body);
      ASSERT_TRUE(body) << r.body;
      EXPECT_EQ((*body)["ok"], false);
      EXPECT_TRUE((*body)["error"].is_string());
    }
  }
}

// A guarded header is judged once and as sent: the library decodes %xx in header values, and
// "127.0.0.1%3a<port>" is not our host.
TEST_F(ServerTest, RefusesARequestThatRepeatsAGuardedHeader) {
  const std::string port = std::to_string(server_->port());
  const std::string own = "Host: 127.0.0.1:" + port + "\r\n";
  struct Case {
    const char* name;
    std::string headers;
    int want;
  };
  const Case cases[] = {
      {"one of each",
       own + "Origin: http://127.0.0.1:" + port + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"own host then a foreign one", own + "Host: evil.example\r\n", 403},
      {"own host twice", own + own, 403},
      {"two origins",
       own + "Origin: http://127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", 403},
      {"two fetch sites", own + "Sec-Fetch-Site: same-origin\r\nsec-fetch-site: cross-site\r\n",
       403},
      {"own host and origin", own + "Origin: http://localhost:" + port + "\r\n", 200},
      {"encoded colon in host", "Host: 127.0.0.1%3a" + port + "\r\n", 403},
      {"encoded colon in origin", own + "Origin: http://127.0.0.1%3A" + port + "\r\n", 403},
      {"encoded fetch site", own + "Sec-Fetch-Site: same%2Dorigin\r\n", 200},
      {"encoded cross site", own + "Sec-Fetch-Site: cross%2dsite\r\n", 200},
      // Read as C text, each of these would be our own host, origin or a same-origin fetch.
      {"NUL after own host", "Host: 127.0.0.1:" + port + std::string(1, '\0') + "evil\r\n", 403},
      {"control byte in host", "Host: 127.0.0.1:" + port + "\x01\r\n", 403},
      {"NUL after own origin",
       own + "Origin: http://127.0.0.1:" + port + std::string(1, '\0') + ".evil\r\n", 403},
      {"DEL in origin", own + "Origin: http://127.0.0.1:" + port + "\x7f\r\n", 403},
      {"NUL after cross site", own + "Sec-Fetch-Site: cross-site" + std::string(1, '\0') + "\r\n",
       403},
      {"control byte after cross site", own + "Sec-Fetch-Site: cross-site\x01\r\n", 403},
      {"DEL after cross site", own + "Sec-Fetch-Site: cross-site\x7f\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply r =
        RawExchange(server_->port(), "POST /echo HTTP/1.1\r\n" + c.headers +
                                         "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(r.status, c.want);
    if (c.want == 403) {
      auto body = base::ParseJson(r.body);
      ASSERT_TRUE(body) << r.body;
      EXPECT_EQ((*body)["ok"], false);
    }
  }
}

TEST_F(ServerTest, RefusesForeignHostsOriginsAndCrossSiteRequests) {
  const std::string own = "127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    const char* name;
    httplib::Headers headers;
    int want;
  };
  const Case cases[] = {
      {"own host", {{"Host", own}}, 200},
      {"localhost", {{"Host", "localhost:" + std::to_string(server_->port())}}, 200},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(server_->port())}}, 403},
      {"other port", {{"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", {{"Host", own}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", {{"Host", own}, {"Origin", "null"}}, 403},
      {"own origin", {{"Host", own}, {"Origin", "http://" + own}}, 200},
      {"cross-site", {{"Host", own}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site", {{"Host", own}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"same-origin", {{"Host", own}, {"Sec-Fetch-Site", "same-origin"}}, 200},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    httplib::Request req;
    req.method = "POST";
    req.path = "/echo";
    req.headers = cs.headers;
    req.body = "{}";
    auto c = Client();
    c.set_default_headers({});
    auto r = c.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, cs.want);
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    if (cs.want == 403) {
      auto body = base::ParseJson(r->body);
      ASSERT_TRUE(body);
      EXPECT_EQ((*body)["ok"], false);
      EXPECT_TRUE((*body)["error"].is_string());
    }
  }
}

// A request refused on its headers is answered before any "100 Continue" invites its body.
TEST_F(ServerTest, ARefusedRequestIsAnsweredBeforeAnyContinue) {
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    std::string headers;
    int want;  // the first status the client sees
  };
  const Case cases[] = {
      {"own page", "Host: 127.0.0.1:" + port + "\r\n", 100},
      {"foreign origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", 403},
      {"foreign host", "Host: evil.example:" + port + "\r\n", 403},
      {"too long a body", "Host: 127.0.0.1:" + port + "\r\n", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string length = c.want == 413 ? "67108865" : "2";
    RawReply r =
        RawExchange(server_->port(), "POST /echo HTTP/1.1\r\n" + c.headers +
                                         "Expect: 100-continue\r\nContent-Length: " + length +
                                         "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, c.want) << r.body;
  }
}

// A length with a sign is not a plain number: answered 400 at once, with or without the bytes
// it announces (without them the reply must not wait for the read limit).
TEST_F(ServerTest, ASignedContentLengthIsA400AtOnce) {
  const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server_->port()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: +2\r\n\r\n";
  for (const std::string body : {"{}", ""}) {
    SCOPED_TRACE(body);
    // Half the read limit: only a reply that does not wait for missing bytes comes in time.
    RawReply r = RawExchange(server_->port(), head + body, 5);
    EXPECT_EQ(r.status, 400);
  }
  EXPECT_EQ(calls_.load(), 0);
}

// A header block past its caps (bytes or lines) is answered 400 as soon as the cap is passed:
// the reply never waits for the end of the headers, and the headers are never held whole.
TEST(ServerLimits, AHeaderBlockPastItsCapsIsA400AtOnce) {
  std::atomic<int> calls{0};
  // The request deadline is far away: only the caps can answer in time.
  auto server = StartHTTPServerWith(TestRouter(&calls), 0, PatientLimits());
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string head = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string((*server)->port()) + "\r\n";
  std::string manyLines, manyBytes;
  for (size_t i = 0; i <= kMaxHeaderLines + 5; ++i) manyLines += "X-L: " + std::to_string(i) + "\r\n";
  while (manyBytes.size() <= kMaxHeaderBytes + 1000) {
    manyBytes += "X-B: " + std::string(8000, 'b') + "\r\n";
  }
  struct Case {
    const char* name;
    std::string headers;
    int want;
  };
  const auto linesOf = [](size_t count) {
    std::string lines;
    for (size_t i = 0; i < count; ++i) lines += "X-L: " + std::to_string(i) + "\r\n";
    return lines;
  };
  // Header lines that bring the block, with its blank line, to exactly `total` bytes.
  const auto blockOf = [&head](size_t total) {
    std::string lines;
    while (head.size() + lines.size() + 2 < total) {
      const size_t room = total - head.size() - lines.size() - 2;
      // Short lines, so none passes the library's own line limit; the last one fills the rest.
      const size_t fill = room > 8000 + 14 ? std::min<size_t>(8000, room - 14) : room - 7;
      lines += "X-F: " + std::string(fill, 'f') + "\r\n";
    }
    return lines + "\r\n";
  };
  const Case cases[] = {
      {"lines", manyLines, 400},
      {"bytes", manyBytes, 400},
      {"a whole block at the byte cap", blockOf(kMaxHeaderBytes), 200},
      // The host line is one of them.
      {"a whole block at the line cap", linesOf(kMaxHeaderLines - 1) + "\r\n", 200},
      {"a whole block one line past the cap", linesOf(kMaxHeaderLines) + "\r\n", 400},
      {"a whole block one byte past the cap", blockOf(kMaxHeaderBytes + 1), 400},
      // A line feed alone ends no header block: the lines after it still count.
      {"lines after a bare line feed", "X-A: 1\n\n" + manyLines, 400},
      {"within both", "X-L: 1\r\nX-B: " + std::string(8000, 'b') + "\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The blank line that ends the headers never comes for the first two.
    RawReply r = RawExchange((*server)->port(), head + c.headers, 10);
    EXPECT_EQ(r.status, c.want);
  }
  EXPECT_EQ(calls.load(), 3);
}

// The deadline covers each whole request, body included, and is armed again for every
// request of a kept-alive connection.
TEST(ServerLimits, EveryRequestOfAConnectionHasItsOwnDeadline) {
  std::atomic<int> calls{0};
  ConnectionLimits limits;
  limits.request = std::chrono::seconds(3);
  auto server = StartHTTPServerWith(TestRouter(&calls), 0, limits);
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string host = "Host: 127.0.0.1:" + std::to_string((*server)->port()) + "\r\n";
  using std::chrono::milliseconds;

  // A body that trickles in past the deadline is cut: the request is not served.
  {
    const int fd = Connect((*server)->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\n{"));
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(milliseconds(1700));
      (void)SendAll(fd, i == 0 ? " " : "}");
    }
    EXPECT_NE(ReadReply(fd).status, 200);
    close(fd);
    EXPECT_EQ(calls.load(), 0);
  }

  // A POST whose body trickles in for most of its deadline, then, on the same connection, a
  // GET whose headers come in two pieces, the second past the POST's deadline.
  const int fd = Connect((*server)->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{"));
  std::this_thread::sleep_for(milliseconds(2000));
  ASSERT_TRUE(SendAll(fd, "}"));
  EXPECT_EQ(ReadReply(fd).status, 200);
  std::this_thread::sleep_for(milliseconds(600));
  ASSERT_TRUE(SendAll(fd, "GET /echo HTTP/1.1\r\n" + host));
  std::this_thread::sleep_for(milliseconds(900));
  ASSERT_TRUE(SendAll(fd, "Connection: close\r\n\r\n"));
  EXPECT_EQ(ReadReply(fd).status, 200);
  close(fd);
  EXPECT_EQ(calls.load(), 2);
}

// Connections that hold every thread with a body that trickles in, a byte well within every
// read limit, never starve the page: the request deadline frees their threads.
TEST(ServerLimits, HeldConnectionsDoNotStarveThePage) {
  std::atomic<int> calls{0};
  auto server = StartHTTPServerWith(TestRouter(&calls), 0);
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<int> held;
  for (int i = 0; i < 80; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n{"));
    held.push_back(fd);
  }
  // A byte every half second: well within every read limit, for as long as the page waits.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : held) (void)send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httplib::Client page("127.0.0.1", port);
  page.set_read_timeout(30, 0);  // generous: the point is being answered at all
  page.set_connection_timeout(30, 0);
  auto r = page.Post("/echo", "{}", "application/json");
  done = true;
  trickle.join();
  for (int fd : held) close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Whether the connection is still open with nothing sent to it: no reply, no close.
bool OpenAndUnanswered(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// More connections than there are threads, each with a request whose body trickles in and is
// far from its deadline: the page's request is answered while every one of them is still
// open and unanswered, and each is served once its body is whole.
TEST(ServerLimits, MoreHeldConnectionsThanThreadsNeverDelayThePage) {
  std::atomic<int> calls{0};
  auto server = StartHTTPServerWith(TestRouter(&calls), 0, PatientLimits());
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string body = R"({"a":1234})";
  const std::vector<int> held =
      ConnectionsThatSent(port, 100,
                          "POST /echo HTTP/1.1\r\n" + host + "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1));
  ASSERT_EQ(held.size(), 100u);
  // A body byte a second, never the last one while the page waits.
  std::atomic<bool> done{false};
  std::atomic<size_t> sent{1};
  std::thread trickle([&] {
    while (!done && sent + 1 < body.size()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (int fd : held) (void)send(fd, &body[sent], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++sent;
    }
  });
  const int status = PageStatus(port);
  done = true;
  trickle.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(calls.load(), 1);
  for (int fd : held) EXPECT_TRUE(OpenAndUnanswered(fd));
  for (int fd : held) ASSERT_TRUE(SendAll(fd, body.substr(sent)));
  for (int fd : held) {
    const RawReply reply = ReadReply(fd);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"body":{"a":1234},"ok":true})");
    close(fd);
  }
  EXPECT_EQ(calls.load(), 101);
}

// A kept-alive connection waits for its next request without a thread: with more of them idle
// than there are threads, a new client is answered and every idle one still serves its next
// request.
TEST(ServerLimits, IdleKeptAliveConnectionsHoldNoThread) {
  std::atomic<int> calls{0};
  auto server = StartHTTPServerWith(TestRouter(&calls), 0, PatientLimits());
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string request = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n\r\n";
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, request));
    ASSERT_EQ(ReadReply(fd).status, 200) << i;
    idle.push_back(fd);
  }
  EXPECT_EQ(PageStatus(port), 200);
  for (int fd : idle) {
    EXPECT_TRUE(OpenAndUnanswered(fd));
    ASSERT_TRUE(SendAll(fd, request));
    EXPECT_EQ(ReadReply(fd).status, 200);
    close(fd);
  }
  EXPECT_EQ(calls.load(), 201);
}

// A request served while its body still comes holds its thread until the body is in: such
// requests (here clients that wait for "100 Continue" and then send nothing) never take more
// than half the threads, so the page's whole requests still find one.
TEST(ServerLimits, RequestsWaitingForTheirBodyLeaveThreadsForThePage) {
  std::atomic<int> calls{0};
  auto server = StartHTTPServerWith(TestRouter(&calls), 0, PatientLimits());
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  std::vector<int> waiting =
      ConnectionsThatSent(port, 80,
                          "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  ASSERT_EQ(waiting.size(), 80u);
  EXPECT_EQ(PageStatus(port), 200);
  EXPECT_EQ(calls.load(), 1);
  // None has sent its body yet: at most half the 64 threads have invited one.
  int invited = 0;
  for (int fd : waiting) invited += OpenAndUnanswered(fd) ? 0 : 1;
  EXPECT_LE(invited, 32);
  // Each client is invited to send its body once a thread is free for it.
  while (!waiting.empty()) {
    std::vector<pollfd> polls;
    for (int fd : waiting) polls.push_back({fd, POLLIN, 0});
    ASSERT_GT(poll(polls.data(), polls.size(), 30000), 0);
    for (const auto& p : polls) {
      if (p.revents == 0) continue;
      EXPECT_EQ(ReadReply(p.fd).status, 100);
      ASSERT_TRUE(SendAll(p.fd, "{}"));
      EXPECT_EQ(ReadReply(p.fd).status, 200);
      close(p.fd);
      waiting.erase(std::find(waiting.begin(), waiting.end(), p.fd));
    }
  }
  EXPECT_EQ(calls.load(), 81);
}

// A reply far larger than the socket buffers hold, made as it is sent.
void BigReply(httplib::Response& res) {
  constexpr size_t kBytes = 64u << 20;
  res.set_content_provider(kBytes, "application/octet-stream",
                           [](size_t, size_t length, httplib::DataSink& sink) {
                             static const std::string chunk(64 * 1024, 'x');
                             return sink.write(chunk.data(), std::min(length, chunk.size()));
                           });
}

// A client connection with a small window: a reply stops moving as soon as it stops reading.
int ConnectNotReading(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Clients that ask for a large reply and never read it: their replies wait on the clients with
// the write limit far away, more of them than there are threads, and the page is still served.
TEST(ServerLimits, RepliesNobodyReadsNeverStarveThePage) {
  std::atomic<int> calls{0};
  Router router = TestRouter(&calls);
  router.handle("/big", [](const httplib::Request&, httplib::Response& res) { BigReply(res); });
  ConnectionLimits limits = PatientLimits();
  limits.write = std::chrono::seconds(60);
  auto server = StartHTTPServerWith(std::move(router), 0, limits);
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string request =
      "GET /big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> readers;
  for (int i = 0; i < 100; ++i) {
    const int fd = ConnectNotReading(port);
    ASSERT_GE(fd, 0);
    readers.push_back(fd);
    ASSERT_TRUE(SendAll(fd, request));
  }
  // Every reply has begun: each is being written when the page asks.
  for (int fd : readers) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
  }
  EXPECT_EQ(PageStatus(port), 200);
  for (int fd : readers) close(fd);
}

// Every thread held by a request whose client will not read its reply, and requests queued
// behind them: once the held workers step aside to wait for their clients, the queued requests
// are served. Asserted as an order, not as a time: the held replies (far larger than the socket
// buffers, the write limit ten minutes away) cannot end while the test runs, so the queued
// requests are answered only if stepping aside hands their threads over; the wait for their
// replies is only a bound for a server that never answers them.
TEST(ServerLimits, RequestsQueuedBehindHeldWorkersAreServedOnceTheyStepAside) {
  constexpr int kThreads = 64;  // the server's request threads
  std::atomic<int> calls{0}, holding{0};
  std::atomic<bool> release{false};
  Router router = TestRouter(&calls);
  router.handle("/held", [&](const httplib::Request&, httplib::Response& res) {
    ++holding;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    BigReply(res);
  });
  ConnectionLimits limits = PatientLimits();
  limits.write = std::chrono::minutes(10);
  auto server = StartHTTPServerWith(std::move(router), 0, limits);
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<int> readers;
  // Released and closed before the server stops, also when a check fails: the held replies
  // then end.
  struct LetGo {
    std::atomic<bool>& release;
    std::vector<int>& fds;
    ~LetGo() {
      release = true;
      for (int fd : fds) close(fd);
    }
  } letGo{release, readers};
  for (int i = 0; i < kThreads; ++i) {
    const int fd = ConnectNotReading(port);
    ASSERT_GE(fd, 0);
    readers.push_back(fd);
    ASSERT_TRUE(SendAll(fd, "GET /held HTTP/1.1\r\n" + host + "\r\n"));
  }
  for (int i = 0; i < 6000 && holding < kThreads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(holding.load(), kThreads) << "every thread holds a request";
  // No thread is free for these: they wait for one.
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    const int fd = Connect(port, 120);
    ASSERT_GE(fd, 0);
    queued.push_back(fd);
    ASSERT_TRUE(SendAll(fd, "GET /echo HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"));
  }
  release = true;
  for (int fd : queued) {
    ASSERT_EQ(ReadReply(fd).status, 200);
    close(fd);
  }
  EXPECT_EQ(calls.load(), 8);
}

// A body header with an empty value is refused on the headers as sent, by the lobby and the
// worker alike: none of these waits for the 100 bytes it announces and never sends, so many at
// once take no thread for long and the page is served among them.
TEST(ServerLimits, AnEmptyBodyHeaderIsRefusedWithoutWaitingForTheBody) {
  std::atomic<int> calls{0};
  auto server = StartHTTPServerWith(TestRouter(&calls), 0, PatientLimits());
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    const char* name;
    const char* lines;
    int want;
  };
  const Case cases[] = {
      {"empty transfer-encoding", "Transfer-Encoding:\r\n", 411},
      {"blank transfer-encoding", "Transfer-Encoding: \t \r\n", 411},
      {"empty content-encoding", "Content-Encoding:\r\n", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // More than there are threads, each announcing a body it never sends.
    const auto fds = ConnectionsThatSent(port, 64, head + c.lines + "Content-Length: 100\r\n\r\n");
    ASSERT_EQ(fds.size(), 64u);
    EXPECT_EQ(PageStatus(port), 200);
    // The read limit is a minute away: only a refusal on the headers comes within the wait.
    for (int fd : fds) {
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      EXPECT_EQ(ReadReply(fd).status, c.want);
      close(fd);
    }
  }
  EXPECT_EQ(calls.load(), 3);
}

// The API is the operator's alone: a request from another account on this computer is never
// served, whatever it names, while our own on the same port is.
TEST(ServerPeers, AnotherAccountIsClosedOutBeforeItsRequestIsServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  std::atomic<int> calls{0};
  auto server = StartHTTPServerWith(TestRouter(&calls), 0);
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string request = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = Connect(port);
    if (fd < 0) _exit(3);
    (void)SendAll(fd, request);
    char byte;
    // 0: closed without a byte of reply; 1: answered.
    _exit(recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(RawExchange(port, request).status, 200);
  EXPECT_EQ(calls.load(), 1);
}

// True when the program closed the connection without sending anything more.
bool ClosedByServer(int fd) {
  char byte;
  return recv(fd, &byte, 1, 0) == 0;
}

// A stop closes every connection that waits, idle or with a request still arriving, at once,
// and lets the request in progress finish and be answered.
TEST(ServerLimits, ShutdownClosesWaitingConnectionsAndFinishesRequestsInProgress) {
  std::atomic<int> calls{0};
  std::atomic<bool> holding{false}, release{false};
  Router router = TestRouter(&calls);
  router.handle("/hold", [&](const httplib::Request&, httplib::Response& res) {
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sendJSON(res, 200, base::Json{{"ok", true}});
  });
  auto server = StartHTTPServerWith(std::move(router), 0, PatientLimits());
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  const int idle = Connect(port);
  ASSERT_TRUE(SendAll(idle, "GET /echo HTTP/1.1\r\n" + host + "\r\n"));
  ASSERT_EQ(ReadReply(idle).status, 200);
  const int arriving = Connect(port);
  ASSERT_TRUE(SendAll(arriving, "GET /echo HTTP/1.1\r\n" + host));
  const int busy = Connect(port);
  ASSERT_TRUE(SendAll(busy, "GET /hold HTTP/1.1\r\n" + host + "\r\n"));
  for (int i = 0; i < 2000 && !holding; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(holding);

  std::thread stop([&] { (*server)->Shutdown(); });
  EXPECT_TRUE(ClosedByServer(idle));
  EXPECT_TRUE(ClosedByServer(arriving));
  release = true;
  EXPECT_EQ(ReadReply(busy).status, 200);
  EXPECT_TRUE(ClosedByServer(busy));
  stop.join();
  for (int fd : {idle, arriving, busy}) close(fd);
  EXPECT_EQ(calls.load(), 1);
}

// Requests sent together on one connection are each read to their own end and answered in
// turn: nothing of the next one is taken with the one before.
TEST_F(ServerTest, RequestsSentTogetherAreEachAnswered) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  const int fd = Connect(server_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /echo HTTP/1.1\r\n" + host + "\r\n" +  //
                              "POST /echo HTTP/1.1\r\n" + host +
                              "Content-Length: 7\r\n\r\n{\"a\":1}" +  //
                              "GET /post-only HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"));
  EXPECT_EQ(ReadReply(fd).body, R"({"body":{},"ok":true})");
  EXPECT_EQ(ReadReply(fd).body, R"({"body":{"a":1},"ok":true})");
  EXPECT_EQ(ReadReply(fd).status, 405);
  close(fd);
  EXPECT_EQ(calls_.load(), 2);
}

TEST_F(ServerTest, ASlowRequestDoesNotStarveOthers) {
  std::thread slow([this] { Client().Get("/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto r = Client().Post("/echo", "{}", "application/json");
  // Answered while the slow one still runs: the echo handler's count proves it ran.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  slow.join();
  EXPECT_EQ(calls_.load(), 1);
}

TEST(ServerPorts, MovesToTheNextFreePortAndNeverShares) {
  const int base = FreePortRange();
  ASSERT_GT(base, 0);
  PortBlocker blocked(base);
  ASSERT_TRUE(blocked.ok());
  std::atomic<int> calls{0};
  auto first = StartHTTPServerWith(TestRouter(&calls), base);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->port(), base + 1);
  auto second = StartHTTPServerWith(TestRouter(&calls), base);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)->port(), base + 2);

  std::vector<std::unique_ptr<PortBlocker>> all;
  for (int p = base + 3; p < base + 10; ++p) all.push_back(std::make_unique<PortBlocker>(p));
  auto third = StartHTTPServerWith(TestRouter(&calls), base);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE((*third)->port() < base || (*third)->port() >= base + 10);
  httplib::Client c("127.0.0.1", (*third)->port());
  auto r = c.Post("/echo", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(StrFromMap, GivesTheTextFormOfEachType) {
  base::Json obj = *base::ParseJson(
      R"({"i": 5, "f": 2.5, "t": true, "s": " x ", "n": null, "big": 1e21, "a": [1]})");
  struct Case {
    const char* key;
    std::string text;
    bool present;
  };
  const Case cases[] = {
      {"i", "5", true}, {"f", "2.5", true},     {"t", "true", true},    {"s", " x ", true},
      {"n", "", false}, {"missing", "", false}, {"big", "1e+21", true}, {"a", "[1]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto [text, present] = strFromMap(obj, c.key);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(present, c.present);
  }
}

// What a burst of large requests freed goes back to the system: the server trims the allocator
// as requests end (at most once every few seconds), so small requests after the burst lead to
// a trim. Waited for by asking again, never by a time.
TEST(ServerMemory, RequestsAfterABurstHandFreedMemoryBack) {
  std::atomic<int> calls{0};
  Router router = TestRouter(&calls);
  router.handle("/large", [](const httplib::Request& req, httplib::Response& res) {
    sendJSON(res, 200, base::Json{{"ok", true}, {"size", req.body.size()}});
  });
  auto server = StartHTTPServerWith(std::move(router), 0);
  ASSERT_TRUE(server.ok()) << server.error();
  const int port = (*server)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string large(4 << 20, 'x');
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(RawExchange(port, "POST /large HTTP/1.1\r\n" + host +
                                    "Content-Length: " + std::to_string(large.size()) +
                                    "\r\nConnection: close\r\n\r\n" + large)
                  .status,
              200);
  }
  const int afterBurst = gTrims.load();
  bool trimmed = false;
  for (int i = 0; i < 600 && !trimmed; ++i) {
    EXPECT_EQ(
        RawExchange(port, "GET /echo HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n").status,
        200);
    trimmed = gTrims.load() > afterBurst;
    if (!trimmed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(trimmed) << "no trim after the burst";
}

}  // namespace
}  // namespace app
