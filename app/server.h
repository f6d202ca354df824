#pragma once
// The local HTTP server on 127.0.0.1: port choice, limits, one thread per connection.

#include <memory>
#include <thread>

#include <httplib.h>

#include "app/connection_stream.h"
#include "app/router.h"
#include "base/result.h"
#include "session/app_state.h"

namespace app {

inline constexpr int kPreferredPort = 8775;

class LocalServer;

class HttpServer {
 public:
  HttpServer(std::unique_ptr<LocalServer> server, int port);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // Stops accepting, closes idle connections and waits for requests in progress.
  void Shutdown();

 private:
  std::unique_ptr<LocalServer> server_;
  int port_;
  std::thread thread_;
};

// The route table of the API, every route registered in its order.
Router newHTTPHandler(session::AppState& state);

// Binds 127.0.0.1 at preferredPort..preferredPort+9 (when preferredPort >= 1), else a free port
// the system chooses, and serves in a background thread.
base::Result<std::unique_ptr<HttpServer>> StartHTTPServer(session::AppState& state,
                                                          int preferredPort);
// The same with a given route table and connection limits (tests).
base::Result<std::unique_ptr<HttpServer>> StartHTTPServerWith(Router router, int preferredPort,
                                                              ConnectionLimits limits = {});

}  // namespace app
