/*
 * Turns handler results into httplib replies and pulls typed values out of requests. JSON replies
 * all end in sendJSONText, which sets the status and the no-store header, while bytes and the
 * plain 404 fill the response directly. On the way in, bodies and query texts that cannot be read
 * become an empty object, an empty string or nullopt, so these readers report no parse error to
 * their callers.
 */
#include "app/http.h"

#include <cerrno>
#include <cstdlib>

namespace app {

void sendJSON(httplib::Response& res, int status, const base::Json& value) {
  std::string body;
  try {
    // The text is built before `res` is touched, so a throw here leaves no half-set JSON reply,
    // just the plain 500 below.
    body = base::WriteJson(base::SortedKeys(value));
  } catch (const std::exception& e) {
    res.status = 500;
    res.set_content(e.what(), "text/plain; charset=utf-8");
    return;
  }
  sendJSONText(res, status, std::move(body));
}

void sendJSONText(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // set_content fills Content-Length from the body.
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

void sendJSONWithState(httplib::Response& res, const base::Json& members, std::string_view state) {
  constexpr std::string_view kStateKey = "state";
  const base::Json sorted = base::SortedKeys(members);
  std::string body;
  base::JsonStreamWriter w(body);
  w.BeginObject();
  bool stateWritten = false;
  for (auto it = sorted.begin(); it != sorted.end(); ++it) {
    // A "state" inside `members` is skipped, so the key appears once and the `state` argument
    // wins.
    if (it.key() == kStateKey) continue;
    // Merges the state into the sorted keys: with "photo" and "total", "photo" is written first,
    // then "total" > "state" puts the state in before it.
    if (!stateWritten && it.key() > kStateKey) {
      w.Key(kStateKey).Raw(state);
      stateWritten = true;
    }
    w.Key(it.key()).Value(it.value());
  }
  // Reached when no key sorts after "state", including when `members` is empty.
  if (!stateWritten) w.Key(kStateKey).Raw(state);
  w.EndObject();
  sendJSONText(res, 200, std::move(body));
}

void sendBytes(httplib::Response& res, int status, std::string_view contentType,
               std::string_view cacheControl,
               const std::map<std::string, std::string>& extraHeaders, std::string_view data) {
  res.status = status;
  res.set_header("Cache-Control", cacheControl.empty() ? "no-store" : std::string(cacheControl));
  for (const auto& [name, value] : extraHeaders) res.set_header(name.c_str(), value);
  res.set_content(std::string(data), std::string(contentType).c_str());
}

void sendNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found", "text/plain; charset=utf-8");
}

base::Json readJSONBody(const httplib::Request& req) {
  std::string_view body = req.body;
  // A longer body is cut, not refused: an object that loses its closing brace no longer parses and
  // reads as {}.
  if (body.size() > kMaxJsonBody) body = body.substr(0, kMaxJsonBody);
  return base::ParseJsonObjectOrEmpty(body);
}

std::pair<std::string, bool> strFromMap(const base::Json& object, std::string_view key) {
  const base::Json& v = base::JsonMember(object, key);
  switch (v.type()) {
    case base::Json::value_t::null:
    case base::Json::value_t::discarded:
      return {"", false};
    case base::Json::value_t::string:
      return {v.get<std::string>(), true};
    case base::Json::value_t::boolean:
      return {v.get<bool>() ? "true" : "false", true};
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
    case base::Json::value_t::number_float:
      // All number kinds pass through double, so 3 and 3.0 give the same text.
      return {base::FormatJsonNumber(v.get<double>()), true};
    default:
      return {base::WriteJson(v), true};
  }
}

std::string queryParam(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::optional<long long> QueryInt(const httplib::Request& req, const char* name) {
  const std::string text = queryParam(req, name);
  if (text.empty()) return std::nullopt;
  // strtoll sets errno on overflow but never clears it, so an older error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be consumed: "12x" stops at the x and gives nullopt.
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

}  // namespace app
