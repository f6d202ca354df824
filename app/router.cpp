/*
 * Keeps one handler per path and runs the one a request asks for, inside a wrapper that turns
 * whatever the handler throws into a JSON reply.
 */
#include "app/router.h"

#include "app/http.h"

namespace app {

void Router::handle(const std::string& path, Handler handler) {
  // Registering a path again replaces its earlier handler.
  routes_[path] = std::move(handler);
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
  auto it = routes_.find(req.path);
  if (it == routes_.end()) it = routes_.find("/");
  if (it == routes_.end()) {
    sendNotFound(res);
    return;
  }
  it->second(req, res);
}

void recoverHTTPMiddleware(const Router& router, const httplib::Request& req,
                           httplib::Response& res) {
  try {
    router.dispatch(req, res);
    return;
  } catch (...) {
  }
  // Drops the status, headers and body the handler may have set before it threw.
  res = httplib::Response();
  base::Json body = base::Json::object();
  body["ok"] = false;
  body["error"] = kInternalErrorText;
  sendJSON(res, 500, body);
}

}  // namespace app
