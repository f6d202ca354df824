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
// "files": the non-empty strings of an array, in order; empty for anything else. Each is a
// photo's name as the page carries it (base::CarriedName) and is given as the name's own bytes;
// a string that is no such form is left out.
std::vector<std::string> FilesMember(const base::Json& body);
// One photo's name as the page carries it, as the name's own bytes; "" for any other text.
std::string PhotoNameMember(const base::Json& body, std::string_view key);

}  // namespace app
