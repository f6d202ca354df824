#include "app/local_guard.h"

#include <algorithm>

#include "base/text.h"

namespace app {
namespace {

// The header's whole value: the library's getter reads it as C text and stops at a NUL, which
// would let "127.0.0.1:8775\0evil" pass as our host.
std::string WholeValue(const httplib::Request& req, const char* name) {
  const auto it = req.headers.find(name);
  return it == req.headers.end() ? std::string() : it->second;
}

bool HasControlByte(const std::string& value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

bool IsLocalRequestAllowed(const httplib::Request& req, int port) {
  const std::string p = std::to_string(port);
  for (const char* name : kGuardedHeaders) {
    // A repeated header is judged by nobody: the library reads the first, a proxy may read the
    // last. A control byte means the value is not what it seems to every reader either.
    if (req.get_header_value_count(name) > 1 || HasControlByte(WholeValue(req, name))) {
      return false;
    }
  }
  const std::string host = base::AsciiLower(WholeValue(req, "Host"));
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
  if (req.has_header("Origin")) {
    const std::string origin = base::AsciiLower(WholeValue(req, "Origin"));
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
  }
  const std::string site = base::AsciiLower(WholeValue(req, "Sec-Fetch-Site"));
  return site != "cross-site" && site != "same-site";
}

}  // namespace app
