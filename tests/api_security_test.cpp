// The local API against the other web pages the photographer's browser may have open: foreign
// origins and rebound host names are refused, actions need POST, file routes serve photos of
// the named folder only, and no reply lets another origin read it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/api_support.h"

namespace {

using api::KorvaneApp;
using api::RawRequest;
using api::RawStatus;
using api::WriteFile;

// Each test gets its own program and folder tree, so files and settings changed by one do not
// reach another. Most requests are written as raw bytes, which lets a test choose headers and
// paths that a client library might rewrite.
class ApiSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    // A photo and a secret outside the Master folder, links to them inside, and files of
    // other types inside.
    outside = app.root + "/outside";
    base::MakeDirs(outside);
    WriteFile(outside + "/x.jpg", api::PhotoJpeg(32, 24));
    WriteFile(outside + "/secret.txt", "secret");
    WriteFile(app.master + "/ok.jpg", api::PhotoJpeg(32, 24));
    WriteFile(app.master + "/notes.txt", "notes");
    WriteFile(app.master + "/.bashrc", "export X=1");
    // This name is a plain .jpg inside the folder, so only resolving the link shows that the photo
    // is outside.
    ASSERT_EQ(symlink((outside + "/x.jpg").c_str(), (app.master + "/link.jpg").c_str()), 0);
    // With the folder itself linked, out/x.jpg holds no ".." and still leads outside.
    ASSERT_EQ(symlink(outside.c_str(), (app.master + "/out").c_str()), 0);
    ASSERT_TRUE(app.Start());
  }

  // Builds the request with a correct Host and returns the raw reply. Each line in extraHeaders
  // must carry its own CRLF. The target goes out unescaped and unchanged, so the caller decides
  // how ".." or a slash is encoded.
  std::string Request(const std::string& method, const std::string& target,
                      const std::string& extraHeaders = "", const std::string& body = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(app.port) + "\r\nConnection: close\r\n" + extraHeaders;
    // These methods announce a length even for an empty body, as "Content-Length: 0". A caller
    // that passes its own Content-Length in extraHeaders therefore sends two of them.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "DELETE") {
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n";
    }
    return RawRequest(app.port, req + "\r\n" + body);
  }

  bool Alive() {
    const base::Json r = app.Get("/api/ping");
    return r.is_object() && r["ok"] == true;
  }

  KorvaneApp app;
  std::string outside;
};

// Each refused combination is also tried on a forced shutdown, so a request that got through would
// stop the program and fail the later checks as well as its own.
TEST_F(ApiSecurity, ForeignOriginsAndReboundHostsAre403) {
  const std::string port = std::to_string(app.port);
  struct Case {
    const char* what;
    std::string headers;
  };
  const Case cases[] = {
      {"hostile origin", "Origin: http://evil.example\r\n"},
      {"origin on another port", "Origin: http://127.0.0.1:1\r\n"},
      {"null origin", "Origin: null\r\n"},
      {"cross-site fetch", "Sec-Fetch-Site: cross-site\r\n"},
      {"same-site fetch", "Sec-Fetch-Site: same-site\r\n"},
      {"origin that starts with ours", "Origin: http://127.0.0.1:" + port + ".evil.example\r\n"},
      {"origin on a port that starts with ours", "Origin: http://localhost:" + port + "0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RawStatus(Request("GET", "/api/ping", c.headers)), 403);
    EXPECT_EQ(RawStatus(Request("POST", "/api/shutdown", c.headers, R"({"force":true})")), 403);
  }
  // Covers foreign names, trailing dots, a wrong port, a missing port and a port with a digit
  // added. Host must match in full, name and port.
  const std::string hosts[] = {"evil.example:" + port,         "localhost.:" + port,
                               "127.0.0.1.:" + port,          "127.0.0.1:1",
                               "127.0.0.1",                   "127.0.0.1:" + port + "0",
                               "localhost:" + port + ".evil.example"};
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    // Written out here because Request puts the right Host in each request. The length of 14 is
    // that of the body {"force":true}.
    const std::string req = "POST /api/shutdown HTTP/1.1\r\nHost: " + host +
                            "\r\nConnection: close\r\nContent-Type: application/json\r\n"
                            "Content-Length: 14\r\n\r\n{\"force\":true}";
    EXPECT_EQ(RawStatus(RawRequest(app.port, req)), 403);
  }
  // Our own page, by either name, is served.
  EXPECT_EQ(RawStatus(Request("GET", "/api/ping", "Origin: http://localhost:" + port + "\r\n")),
            200);
  EXPECT_TRUE(Alive());
}

// Sends each action with five other methods. The 405 alone would not show that the action was left
// undone, so the end of the test looks at the program and at the disk.
TEST_F(ApiSecurity, ActionsAnswerOnlyPost) {
  const char* actions[] = {"/api/shutdown",
                           "/api/photos/delete",
                           "/api/export/jpeg2000",
                           "/api/export/provini",
                           "/api/settings/reset",
                           "/api/tag",
                           "/api/update/open",
                           "/api/open-folder",
                           "/api/session/create",
                           "/api/set-folders",
                           "/api/rescan",
                           "/api/heartbeat",
                           "/api/sony-remote/save-in",
                           "/api/sony-direct/config",
                           "/api/viewer/delete",
                           "/api/viewer/export-selected",
                           "/api/viewer/export-favorites",
                           "/api/viewer/mark"};
  for (const char* method : {"GET", "HEAD", "OPTIONS", "PUT", "DELETE"}) {
    for (const char* path : actions) {
      SCOPED_TRACE(std::string(method) + " " + path);
      const std::string reply = Request(method, path);
      EXPECT_EQ(RawStatus(reply), 405);
      // A reply to HEAD carries no body, so only its status can be checked.
      if (std::string_view(method) != "HEAD") {
        // The body starts 4 bytes after the blank line's CRLF pair begins.
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), R"({"ok":false})");
      }
    }
  }
  EXPECT_TRUE(Alive()) << "no method but POST quits";
  EXPECT_EQ(api::Parse(app.Client().Get("/api/settings/reset")), (base::Json{{"ok", false}}));
  EXPECT_FALSE(api::Exists(app.root + "/Gara/2000")) << "no export ran";
}

// Tries each bad name on each route and expects the same reply for all of them. A name that exists
// outside the folder is thus answered just like one that does not exist.
TEST_F(ApiSecurity, FileRoutesServePhotosOfTheFolderOnly) {
  // The list covers parent paths, plain and percent-encoded, then absolute paths, both links,
  // files of other types, a dot file, a missing photo and an empty name. The encoded forms matter
  // because %2e%2e becomes ".." only after decoding.
  const std::string refused[] = {
      "../outside/x.jpg",  "%2e%2e/outside/x.jpg", "..%2foutside%2fx.jpg",
      outside + "/x.jpg",  "/etc/passwd",          "link.jpg",
      "out/x.jpg",         "out/secret.txt",       "notes.txt",
      ".bashrc",           "missing.jpg",          "",
  };
  // Each file route, the body its 404 carries.
  struct Route {
    std::string prefix;
    std::string notFound;
  };
  const std::string folder = "folder=" + app.master + "&rel=";
  // The session routes take only a name, while the last two also name the folder. Of these, exif
  // alone answers with JSON.
  const Route routes[] = {
      {"/api/photo/exif?rel=", R"({"error":"File non trovato.","ok":false})"},
      {"/api/photo/thumb?rel=", "404 page not found"},
      {"/api/photo/preview?rel=", "404 page not found"},
      {"/api/photo/enhance-preview?rel=", "404 page not found"},
      {"/api/photo/thumb?file=", "404 page not found"},
      {"/api/watermark/preview?" + folder, "404 page not found"},
      {"/api/viewer/file?" + folder, "404 page not found"},
  };
  for (const auto& route : routes) {
    for (const auto& rel : refused) {
      SCOPED_TRACE(route.prefix + rel);
      const std::string reply = Request("GET", route.prefix + rel);
      EXPECT_EQ(RawStatus(reply), 404);
      EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), route.notFound);
    }
  }
  // A folder must be named by its absolute path, even one the program's working folder holds.
  EXPECT_EQ(RawStatus(Request("GET", "/api/watermark/preview?folder=Gara/Master&rel=ok.jpg")), 404);
  // The same photo under the absolute folder is served, so the 404 before it comes from the
  // relative folder name.
  EXPECT_EQ(RawStatus(Request("GET", "/api/watermark/preview?" + folder + "ok.jpg")), 200);
  EXPECT_EQ(RawStatus(Request("GET", "/api/viewer/file?folder=Gara/Master&rel=ok.jpg")), 404);
  EXPECT_EQ(RawStatus(Request("GET", "/api/viewer/file?" + folder + "ok.jpg")), 200);
  for (const char* route : {"exif", "thumb", "preview", "enhance-preview"}) {
    SCOPED_TRACE(route);
    EXPECT_EQ(RawStatus(Request("GET", std::string("/api/photo/") + route + "?rel=ok.jpg")), 200);
  }
}

// Sends the program's own origin, which is accepted, so the replies are not all refusals. The list
// also takes in an unknown path, an action asked with GET and a photo outside the folder, since
// error replies need the same headers.
TEST_F(ApiSecurity, NoReplyLetsAnotherOriginReadIt) {
  const std::string paths[] = {"/",
                               "/api/ping",
                               "/api/state",
                               "/api/photo/exif?rel=ok.jpg",
                               "/api/photo/thumb?rel=ok.jpg",
                               "/api/photo/preview?rel=ok.jpg",
                               "/api/photo/enhance-preview?rel=ok.jpg",
                               "/api/photo/enhance-preview?rel=../outside/x.jpg",
                               "/api/update/status",
                               "/api/shutdown",
                               "/nowhere",
                               "/api/viewer/file?folder=" + app.master + "&rel=ok.jpg"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::string reply = Request("GET", path, "Origin: http://127.0.0.1:" + std::to_string(app.port) + "\r\n");
    // Only the header part is searched, so text in a page or image cannot match.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    // The check for an absent header would also hold for an empty reply, so a real status is
    // required first.
    EXPECT_NE(RawStatus(reply), 0);
    EXPECT_EQ(head.find("Access-Control-Allow-Origin"), std::string::npos);
    EXPECT_NE(head.find("X-Content-Type-Options: nosniff"), std::string::npos);
  }
}

// The replies come from different stages: the page, JSON, an image, an unknown path, an action, a
// refused origin and a malformed length. Each stage must add the framing headers.
TEST_F(ApiSecurity, NoReplyMayBeShownInAFrame) {
  const std::string replies[] = {
      Request("GET", "/"),
      Request("GET", "/api/state"),
      Request("GET", "/api/photo/thumb?rel=ok.jpg"),
      Request("GET", "/nowhere"),
      Request("POST", "/api/set-sort", "", "{}"),
      Request("GET", "/", "Origin: http://evil.example\r\n"),
      Request("POST", "/api/set-sort", "Content-Length: x\r\n"),
  };
  for (const std::string& reply : replies) {
    // Two more bytes keep the CRLF of the last header, so a search for a whole line also finds it
    // in last place. Without a blank line the sum wraps round to 1, and the searches below fail.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    SCOPED_TRACE(head);
    EXPECT_NE(RawStatus(reply), 0);
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
    // No closing CRLF is asked for here, so the policy may carry further directives after this
    // one.
    EXPECT_NE(head.find("\r\nContent-Security-Policy: frame-ancestors 'none'"), std::string::npos);
  }
}

TEST_F(ApiSecurity, ABodyOverFourMebibytesReadsAsEmpty) {
  // 5 * 1024 * 1024 is 5242880 bytes, more than the 4194304 of the limit.
  const std::string pad(5 * 1024 * 1024, 'x');
  // The pattern stands at the front, well within the first 4 MiB. An empty pattern in the reply
  // shows that the body was dropped whole, and that the part which fits was not used.
  base::Json r = api::Parse(app.Client().Post(
      "/api/session/naming", R"({"pattern":"P_{seq4}","pad":")" + pad + R"("})", "application/json"));
  EXPECT_EQ(r["pattern"], "") << "the cut body is not an object";
  // The same pattern in a small body is accepted, so its size was what made the difference above.
  r = app.Post("/api/session/naming", {{"pattern", "P_{seq4}"}});
  EXPECT_EQ(r["pattern"], "P_{seq4}");
}

// What the kernel's table says of the loopback connection from `from` to `to` (ports): its state
// and inode, or nothing when it lists no such socket.
struct TableEntry {
  unsigned state = 0;
  // Zero when no process holds the socket any longer.
  unsigned long long inode = 0;
};
// Reads the table anew on each call, so it can be polled. Only the ports are compared, and their
// order picks the side: the client's socket has its own port as local, the program's socket has
// the server port there.
std::optional<TableEntry> LoopbackEntry(int from, int to) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  while (std::getline(in, line)) {
    // Each buffer is one byte longer than the width given to sscanf, which leaves room for the
    // terminating zero.
    char sl[16], queues[32], timer[32], retr[16];
    unsigned lAddr = 0, lPort = 0, rAddr = 0, rPort = 0, uid = 0;
    int timeout = 0;
    TableEntry e;
    // The kernel writes addresses, ports and state in hex, so 1F90 reads as port 8080. All 12
    // fields must convert before the ports are looked at; a line of another form is passed over.
    if (std::sscanf(line.c_str(), "%15s %x:%x %x:%x %x %31s %31s %15s %u %d %llu", sl, &lAddr,
                    &lPort, &rAddr, &rPort, &e.state, queues, timer, retr, &uid, &timeout,
                    &e.inode) == 12 &&
        static_cast<int>(lPort) == from && static_cast<int>(rPort) == to) {
      return e;
    }
  }
  return std::nullopt;
}

// Run as root, Korvane serves no other account, also one that sends its request and closes its
// socket before Korvane takes the connection: the kernel then lists the closed socket as
// root's. The program is held stopped while the other account connects and closes, so the
// connection is taken only once the socket is closed.
TEST_F(ApiSecurity, ARequestWhoseSocketClosedBeforeItWasTakenIsNotServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  // The request asks for the opposite of the saved value, so serving it would show in the
  // configuration. With true saved, the body sends false.
  const bool descending = app.SavedConfig()["ordine_discendente"] == true;
  const std::string body =
      std::string(R"({"ordine_discendente":)") + (descending ? "false" : "true") + "}";
  const std::string request =
      "POST /api/set-sort HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port) +
      "\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // The kernel completes connections to a listening socket by itself, so the child can connect and
  // send while the program is stopped.
  ASSERT_EQ(kill(app.pid, SIGSTOP), 0);
  int stopped = 0;
  // The signal may take effect after kill returns. This waits until the program, a child of the
  // test, has really stopped, so it cannot accept the connection early.
  ASSERT_EQ(waitpid(app.pid, &stopped, WUNTRACED), app.pid);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped;
  // Carries the client's port number from the child back to the test.
  int ports[2];
  ASSERT_EQ(pipe(ports), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it does not run the test's destructors or go
  // on with the remaining tests. Codes 2 to 5 tell which step failed.
  if (child == 0) {
    // The group must change first: once the user is no longer root, the process may not change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(app.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    socklen_t len = sizeof addr;
    // The kernel chose the client port at connect, so it has to be asked for while the socket is
    // open.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      _exit(4);
    }
    // Closed once its end is acknowledged: the kernel then keeps it as a time-wait entry at
    // once, listed as root's (a socket closed earlier may linger a while as its own first).
    shutdown(fd, SHUT_WR);
    // Waits about a minute at most, in steps of one millisecond. The state FIN_WAIT2 means the
    // other end's kernel has acknowledged the close, which it does although the program is
    // stopped.
    for (int i = 0; i < 60000; ++i) {
      tcp_info info{};
      socklen_t size = sizeof info;
      if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
          info.tcpi_state == TCP_FIN_WAIT2) {
        break;
      }
      usleep(1000);
    }
    close(fd);
    // A pipe holds these few bytes without a reader, so the child can exit while the test is still
    // waiting for it.
    _exit(write(ports[1], &port, sizeof port) == sizeof port ? 0 : 5);
  }
  // With the test's own write end closed, the read below meets the end of the pipe instead of
  // blocking when the child failed before writing.
  close(ports[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  int clientPort = 0;
  const bool reported = read(ports[0], &clientPort, sizeof clientPort) == sizeof clientPort;
  close(ports[0]);
  // The closed socket belongs to no program any more when Korvane runs on.
  const bool closed = reported && api::Eventually([&] {
                        // Client port first: this is the closed side, whose entry must still be
                        // listed but with no inode.
                        const auto e = LoopbackEntry(clientPort, app.port);
                        return e && e->inode == 0;
                      });
  // Comes before the checks of the child's result, because a fatal failure there would return and
  // leave the program stopped.
  ASSERT_EQ(kill(app.pid, SIGCONT), 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(closed);
  // Korvane has let go of the connection: served or refused, it is done with it.
  ASSERT_TRUE(api::Eventually([&] {
    // The ports are swapped to look at the program's side. A missing entry also counts as done.
    const auto e = LoopbackEntry(app.port, clientPort);
    return !e || e->state != 0x08;  // no longer waiting for us to close it
  }));
  // Read only after the program has finished with the connection; earlier, an unchanged value
  // could just mean the request was still waiting.
  EXPECT_EQ(app.SavedConfig()["ordine_discendente"] == true, descending) << "not served";
  EXPECT_TRUE(Alive());
}

}  // namespace
