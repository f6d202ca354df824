#pragma once
// Request and reply helpers every route uses.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <httplib.h>

#include "base/json.h"

namespace app {

inline constexpr size_t kMaxJsonBody = 4 * 1024 * 1024;

// A JSON reply: sorted top-level members, "application/json; charset=utf-8", "no-store".
void sendJSON(httplib::Response& res, int status, const base::Json& value);

// A JSON reply already written as compact text, with the same headers as sendJSON.
void sendJSONText(httplib::Response& res, int status, std::string body);

// A status-200 object reply made of `members` plus "state" holding the full state document
// (already written JSON text), every member in ascending key order.
void sendJSONWithState(httplib::Response& res, const base::Json& members, std::string_view state);

// Raw bytes with the given type; an empty cacheControl means "no-store".
void sendBytes(httplib::Response& res, int status, std::string_view contentType,
               std::string_view cacheControl,
               const std::map<std::string, std::string>& extraHeaders, std::string_view data);

// The plain 404 every missing image or path gets.
void sendNotFound(httplib::Response& res);

// The request body as a JSON object: at most 4 MiB are read; anything that is not an object
// (no body, invalid JSON, an array, a scalar) reads as {}.
base::Json readJSONBody(const httplib::Request& req);

// A member as text: strings as they are, numbers in their shortest form, booleans as
// true/false, other values as compact JSON; ("", false) when absent or null.
std::pair<std::string, bool> strFromMap(const base::Json& object, std::string_view key);

// A query member ("" when absent).
std::string queryParam(const httplib::Request& req, const char* name);
// A whole decimal query number, else nullopt.
std::optional<long long> QueryInt(const httplib::Request& req, const char* name);

}  // namespace app
