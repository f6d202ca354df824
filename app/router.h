#pragma once
// The route table: exact match on the request path (the query plays no part); "/" is the
// fallback for every path not in the table.

#include <functional>
#include <string>
#include <unordered_map>

#include <httplib.h>

namespace app {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class Router {
 public:
  void handle(const std::string& path, Handler handler);
  // Runs the route for req.path, or the fallback "/", or answers 404.
  void dispatch(const httplib::Request& req, httplib::Response& res) const;
  bool has(const std::string& path) const { return routes_.count(path) > 0; }

 private:
  std::unordered_map<std::string, Handler> routes_;
};

// Calls the router; an unexpected failure inside a handler becomes 500 with
// {"error": "Errore interno gestito", "ok": false}, and the server keeps serving.
void recoverHTTPMiddleware(const Router& router, const httplib::Request& req,
                           httplib::Response& res);

inline constexpr const char* kInternalErrorText = "Errore interno gestito";

}  // namespace app
