/*
 * Reads single members of a JSON request body and replaces unusable ones with a fallback, an empty
 * value or nullopt, so routes need no type checks of their own. Texts go through strFromMap, and
 * photo names are also decoded by NameFromCarried.
 */
#include "app/members.h"

#include "app/http.h"
#include "base/carried_name.h"

namespace app {

std::string TextMember(const base::Json& body, std::string_view key) {
  return strFromMap(body, key).first;
}

std::optional<std::string> OptTextMember(const base::Json& body, std::string_view key) {
  auto [text, present] = strFromMap(body, key);
  // The flag, not the text, decides: a member holding "" is present and comes back as an empty
  // string.
  if (!present) return std::nullopt;
  return text;
}

bool BoolMember(const base::Json& body, std::string_view key, bool fallback) {
  return base::JsonBool(base::JsonMember(body, key)).value_or(fallback);
}

std::int64_t IntMember(const base::Json& body, std::string_view key, std::int64_t fallback) {
  return base::JsonInt(base::JsonMember(body, key)).value_or(fallback);
}

std::vector<std::string> FilesMember(const base::Json& body) {
  std::vector<std::string> files;
  const base::Json& list = base::JsonMember(body, "files");
  if (!list.is_array()) return files;
  for (const auto& item : list) {
    // Bad entries are skipped one by one, so the result can be shorter than the array and its
    // indexes may not match.
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) continue;
    if (auto bytes = base::NameFromCarried(item.get_ref<const std::string&>())) {
      files.push_back(std::move(*bytes));
    }
  }
  return files;
}

std::string PhotoNameMember(const base::Json& body, std::string_view key) {
  return base::NameFromCarried(TextMember(body, key)).value_or("");
}

}  // namespace app
