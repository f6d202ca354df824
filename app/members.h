#pragma once
// How the routes read the members of a request body: texts through strFromMap, booleans and
// numbers only when the JSON value has that type, path lists from arrays of non-empty strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace app {

// strFromMap's text; "" when absent or null.
std::string TextMember(const base::Json& body, std::string_view key);
// The same, or nullopt when absent or null.
std::optional<std::string> OptTextMember(const base::Json& body, std::string_view key);
// A boolean member, else `fallback`.
bool BoolMember(const base::Json& body, std::string_view key, bool fallback);
// A number cut toward zero, else `fallback`.
std::int64_t IntMember(const base::Json& body, std::string_view key, std::int64_t fallback);
// "files": the non-empty strings of an array, in order; empty for anything else.
std::vector<std::string> FilesMember(const base::Json& body);

}  // namespace app
