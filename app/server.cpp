#include "app/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "app/connection_lobby.h"
#include "app/connection_stream.h"
#include "app/http.h"
#include "app/local_guard.h"
#include "app/peer_owner.h"
#include "app/routes.h"

namespace app {
namespace {

// Enough for a burst of the page's and a few tools' connections; the library's own is 5.
constexpr int kListenBacklog = 128;
// Far more than the page and a few tools use at once: a request that blocks (a dialog, a long
// export start) must not starve the page's heartbeat, and 300 clients must not mean 300 threads.
constexpr int kMaxRequestThreads = 64;
constexpr int kKeepAliveRequests = 5;

// The library's accept loop hands each connection over at once (process_and_close_socket only
// passes it to the lobby); shutdown() stops the lobby, which waits for the requests in progress.
class InlineQueue : public httplib::TaskQueue {
 public:
  explicit InlineQueue(ConnectionLobby& lobby) : lobby_(lobby) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { lobby_.Stop(); }

 private:
  ConnectionLobby& lobby_;
};

}  // namespace

// The library's server with connections kept by us: they wait for their requests in the lobby,
// without a thread, and each request is read by a ConnectionStream (a deadline for the whole
// request, capped header blocks, guarded headers as sent); a handler can end the connection
// after its reply, so a refused request's body is never read.
class LocalServer : public httplib::Server {
 public:
  explicit LocalServer(ConnectionLimits limits)
      : limits_(limits),
        lobby_(
            limits, kMaxRequestThreads,
            [this](socket_t sock, ConnectionLobby::Clock::time_point firstByte, int served,
                   ConnectionStream::Stalled stalled) {
              return ServeRequest(sock, firstByte, served, std::move(stalled));
            },
            [this](const httplib::Request& req) { return refused_ && refused_(req); },
            // Another account on this computer reaches 127.0.0.1 too: its connection closes
            // before anything of it is read or served.
            [](const std::vector<socket_t>& socks) { return PeersAreOurUser(socks); }) {
    new_task_queue = [this] { return new InlineQueue(lobby_); };
  }

  // Set before stop(): connections close after the reply in progress.
  void BeginStop() { stopping_ = true; }

  // Judges the headers of a request waiting in the lobby; set before the server runs.
  void SetHeaderJudge(HeaderJudge refused) { refused_ = std::move(refused); }

  // The connection of `req` closes once `res` is written.
  void CloseAfterReply(const httplib::Request& req, httplib::Response& res) {
    // The library adds its own when the request asked for it.
    if (req.get_header_value("Connection") != "close") res.set_header("Connection", "close");
    std::lock_guard lock(mu_);
    closing_.insert({req.remote_addr, req.remote_port});
  }

 private:
  // On the accepting thread: the lobby judges who is at the other end, so nothing that may take
  // long (reading the kernel's whole socket table) holds up the next connection.
  bool process_and_close_socket(socket_t sock) override {
    lobby_.Add(sock);
    return true;
  }

  // One request whose bytes have arrived (or are arriving, ConnectionLobby); true when the
  // connection stays open for the next.
  bool ServeRequest(socket_t sock, ConnectionLobby::Clock::time_point firstByte, int served,
                    ConnectionStream::Stalled stalled) {
    ConnectionStream strm(sock, limits_, firstByte, std::move(stalled));
    // The request is judged on its headers as sent, as the lobby judged it: not as the library
    // decoded them ("127.0.0.1%3a8775" is not our host), nor without the empty ones it drops
    // (an empty Transfer-Encoding is still refused, not waited on for its body).
    const auto asSent = [&strm](httplib::Request& req) { strm.UseHeadersAsSent(req); };
    std::string ip;
    int port = 0;
    strm.get_remote_ip_and_port(ip, port);
    const bool last = served + 1 >= kKeepAliveRequests || stopping_;
    bool closed = false;
    const bool ret = process_request(strm, last, closed, asSent);
    bool close = false;
    {
      std::lock_guard lock(mu_);
      close = closing_.erase({ip, port}) > 0;
    }
    return ret && !closed && !close && !last && !stopping_ && strm.InStep();
  }

  const ConnectionLimits limits_;
  std::atomic<bool> stopping_{false};
  HeaderJudge refused_;
  std::mutex mu_;  // guards closing_
  std::set<std::pair<std::string, int>> closing_;
  // Last: its threads call the members above until it is destroyed.
  ConnectionLobby lobby_;
};

namespace {

constexpr size_t kMaxRequestBody = 64 * 1024 * 1024;

constexpr const char* kRefusedTooLargeText = "Richiesta troppo grande";
constexpr const char* kRefusedBadRequestText = "Richiesta non valida";
constexpr const char* kRefusedNoLengthText =
    "Richiesta non valida: il corpo deve avere una lunghezza dichiarata (Content-Length)";
constexpr const char* kRefusedEncodedText = "Richiesta non valida: corpo compresso non accettato";

// HTTP/1.1: a request without Content-Length has no body (Transfer-Encoding is refused).
bool DeclaresBody(const httplib::Request& req) {
  return req.has_header("Content-Length");
}

// The status that refuses the request's body before it is read: 411 for a chunked body and
// 415 for a compressed one (the page sends neither, and the library would decode either
// without a bound), 400 for a length that is not one plain decimal number (the library would
// read "-1" as 2^64 - 1 and wait for that many bytes), 413 past the body limit; 0 when the
// body is acceptable.
int RefusedBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return 411;
  if (req.has_header("Content-Encoding")) return 415;
  const size_t count = req.get_header_value_count("Content-Length");
  if (count == 0) return 0;
  if (count > 1) return 400;
  const auto length = PlainLength(req.get_header_value("Content-Length"));
  if (!length) return 400;
  return *length > kMaxRequestBody ? 413 : 0;
}

// The status that refuses the request on its headers alone, 0 when it may be served.
int RefusalStatus(const httplib::Request& req, int port) {
  return IsLocalRequestAllowed(req, port) ? RefusedBody(req) : 403;
}

void sendRefusal(httplib::Response& res, int status) {
  base::Json body = base::Json::object();
  body["ok"] = false;
  body["error"] = status == 403   ? kForbiddenText
                  : status == 413 ? kRefusedTooLargeText
                  : status == 411 ? kRefusedNoLengthText
                  : status == 415 ? kRefusedEncodedText
                                  : kRefusedBadRequestText;
  sendJSON(res, status, body);
}

// Reads the body ourselves instead of leaving it to the library, which waits for the client to
// close a POST without Content-Length and then answers 400, and refuses a form-encoded body
// over 8 KiB with 413: the page's action routes read such bodies as {}.
bool ReadBody(const httplib::Request& req, const httplib::ContentReader& reader,
              std::string& body) {
  if (!DeclaresBody(req)) return true;
  if (req.is_multipart_form_data()) {
    // No route takes form parts; they are read and dropped so the connection stays in step.
    return reader([](const httplib::MultipartFormData&) { return true; },
                  [](const char*, size_t) { return true; });
  }
  return reader([&body](const char* data, size_t n) {
    body.append(data, n);
    return true;
  });
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<LocalServer> server, int port)
    : server_(std::move(server)), port_(port) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([s = server_.get(), ended] {
    s->listen_after_bind();
    *ended = true;
  });
  // stop() before the listener runs would be lost and leave it blocked in accept for good.
  while (!server_->is_running() && !*ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpServer::~HttpServer() {
  Shutdown();
}

void HttpServer::Shutdown() {
  if (!thread_.joinable()) return;
  server_->BeginStop();
  server_->stop();
  thread_.join();
}

Router newHTTPHandler(session::AppState& state) {
  Router router;
  RegisterRoutes(router, state);
  return router;
}

base::Result<std::unique_ptr<HttpServer>> StartHTTPServer(session::AppState& state,
                                                          int preferredPort) {
  return StartHTTPServerWith(newHTTPHandler(state), preferredPort);
}

base::Result<std::unique_ptr<HttpServer>> StartHTTPServerWith(Router router, int preferredPort,
                                                              ConnectionLimits limits) {
  auto server = std::make_unique<LocalServer>(limits);
  LocalServer* raw = server.get();
  // The socket the library binds, so its backlog can be raised once bound.
  auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
  // SO_REUSEADDR only: a second Korvane must move to the next port, never share ours.
  server->set_socket_options([listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listening = sock;
  });
  server->set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.idle).count());
  server->set_payload_max_length(kMaxRequestBody);
  // Every refusal the library makes on its own (a malformed request, a body over the limit)
  // still gets the API's JSON reply; replies the routes wrote are left as they are.
  server->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        sendRefusal(res, res.status);
        return httplib::Server::HandlerResponse::Handled;
      }));
  // No reply, an image or a list, is ever read by a browser as another type; none may be shown
  // in a frame, where another site's page could trick the operator into clicking our buttons
  // (the framed page's own requests would pass the origin guard).
  server->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                               {"X-Frame-Options", "DENY"},
                               {"Content-Security-Policy", "frame-ancestors 'none'"}});

  int port = 0;
  if (preferredPort >= 1) {
    for (int p = preferredPort; p < preferredPort + 10 && port == 0; ++p) {
      if (server->bind_to_port("127.0.0.1", p)) port = p;
    }
  }
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      int err = errno;
      return base::Error{"listen tcp 127.0.0.1:0: " +
                         std::string(err ? std::strerror(err) : "bind failed")};
    }
  }
  // Listening again on a listening socket only changes its backlog.
  if (*listening != INVALID_SOCKET) ::listen(*listening, kListenBacklog);

  // Judged on the headers alone, before any body is read and before "100 Continue" invites
  // one: a refused request's body is never read, and its connection closes after the reply.
  auto refused = [raw, port](const httplib::Request& req, httplib::Response& res) {
    const int status = RefusalStatus(req, port);
    if (status == 0) return false;
    sendRefusal(res, status);
    raw->CloseAfterReply(req, res);
    return true;
  };
  // A request the library would refuse is served as soon as its headers are in.
  raw->SetHeaderJudge(
      [port](const httplib::Request& req) { return RefusalStatus(req, port) != 0; });
  server->set_expect_100_continue_handler(
      [refused](const httplib::Request& req, httplib::Response& res) {
        return refused(req, res) ? res.status : 100;
      });
  server->set_pre_routing_handler([refused](const httplib::Request& req, httplib::Response& res) {
    return refused(req, res) ? httplib::Server::HandlerResponse::Handled
                             : httplib::Server::HandlerResponse::Unhandled;
  });

  auto shared = std::make_shared<const Router>(std::move(router));
  auto handler = [shared](const httplib::Request& req, httplib::Response& res) {
    recoverHTTPMiddleware(*shared, req, res);
  };
  auto withBody = [handler, raw](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    httplib::Request full = req;
    if (!ReadBody(req, reader, full.body)) {
      // The library set the status (400, or 413 past the limit); the stream is out of step.
      if (res.status < 400) res.status = 400;
      raw->CloseAfterReply(req, res);
      return;
    }
    handler(full, res);
  };
  const char* kAll = ".*";
  server->Get(kAll, handler);
  server->Post(kAll, withBody);
  server->Put(kAll, withBody);
  server->Patch(kAll, withBody);
  server->Delete(kAll, withBody);
  server->Post(kAll, handler);
  server->Put(kAll, handler);
  server->Patch(kAll, handler);
  server->Delete(kAll, handler);
  server->Options(kAll, handler);
  return std::make_unique<HttpServer>(std::move(server), port);
}

}  // namespace app
