#include "app/local_guard.h"

#include "base/text.h"

namespace app {

bool IsLocalRequestAllowed(const httplib::Request& req, int port) {
  const std::string p = std::to_string(port);
  // A repeated header is judged by nobody: the library reads the first, a proxy may read the last.
  for (const char* name : kGuardedHeaders) {
    if (req.get_header_value_count(name) > 1) return false;
  }
  const std::string host = base::AsciiLower(req.get_header_value("Host"));
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
  if (req.has_header("Origin")) {
    const std::string origin = base::AsciiLower(req.get_header_value("Origin"));
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
  }
  const std::string site = base::AsciiLower(req.get_header_value("Sec-Fetch-Site"));
  return site != "cross-site" && site != "same-site";
}

}  // namespace app
