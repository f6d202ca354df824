#include "app/server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/http.h"
#include "app/local_guard.h"
#include "app/routes.h"

namespace app {
namespace {

// One thread per connection: a request that blocks (a dialog, a long export start) must not
// starve the page's heartbeat. shutdown() waits for every connection thread to end.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;  // guards running_
  std::condition_variable idle_;
  int running_ = 0;
};

constexpr size_t kMaxRequestBody = 64 * 1024 * 1024;

constexpr const char* kRefusedTooLargeText = "Richiesta troppo grande";
constexpr const char* kRefusedBadRequestText = "Richiesta non valida";

// HTTP/1.1: a request with neither Content-Length nor Transfer-Encoding has no body.
bool DeclaresBody(const httplib::Request& req) {
  return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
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

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server, int port)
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

base::Result<std::unique_ptr<HttpServer>> StartHTTPServerWith(Router router, int preferredPort) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new ThreadPerConnection(); };
  // SO_REUSEADDR only: a second Korvane must move to the next port, never share ours.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_read_timeout(10, 0);
  server->set_keep_alive_timeout(2);
  server->set_payload_max_length(kMaxRequestBody);
  // Every refusal the library makes on its own (a malformed request, a body over the limit)
  // still gets the API's JSON reply; replies the routes wrote are left as they are.
  server->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        base::Json body = base::Json::object();
        body["ok"] = false;
        body["error"] = res.status == 413 ? kRefusedTooLargeText : kRefusedBadRequestText;
        sendJSON(res, res.status, body);
        return httplib::Server::HandlerResponse::Handled;
      }));
  // No reply, an image or a list, is ever read by a browser as another type.
  server->set_default_headers({{"X-Content-Type-Options", "nosniff"}});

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

  auto shared = std::make_shared<const Router>(std::move(router));
  auto handler = [shared, port](const httplib::Request& req, httplib::Response& res) {
    if (!IsLocalRequestAllowed(req, port)) {
      base::Json body = base::Json::object();
      body["ok"] = false;
      body["error"] = kForbiddenText;
      sendJSON(res, 403, body);
      return;
    }
    recoverHTTPMiddleware(*shared, req, res);
  };
  auto withBody = [handler](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    httplib::Request full = req;
    if (!ReadBody(req, reader, full.body)) {
      // The library set the status (400, or 413 past the limit); the stream is out of step.
      if (res.status < 400) res.status = 400;
      res.set_header("Connection", "close");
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
