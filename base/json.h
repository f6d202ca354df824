#pragma once
// The program's one JSON writer and the readers for loosely typed JSON input.
//
// Writing rules: object members in insertion order (records are built in field order; maps
// are built from sorted containers or passed through SortedKeys); <, > and & escaped as
// \u003c, \u003e, \u0026; invalid UTF-8 as U+FFFD; integers as integers, other numbers in
// their shortest form; no final line feed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::ordered_json;

enum class JsonStyle { kCompact, kIndented };

// Nesting beyond this is refused on reading and cut on writing: far deeper than any document of
// ours, and shallow enough that no recursion over a tree can run out of stack.
inline constexpr int kMaxJsonDepth = 256;

// A container nested deeper than kMaxJsonDepth is written as null.
std::string WriteJson(const Json& value, JsonStyle style = JsonStyle::kCompact);

// Writes compact JSON straight into a text by the same rules as WriteJson, for documents too
// large to build as a tree first. The caller writes members in the order they must appear;
// a value after Key, or as an array item, gets its separator by itself.
class JsonStreamWriter {
 public:
  explicit JsonStreamWriter(std::string& out) : out_(out) {}

  JsonStreamWriter& BeginObject();
  JsonStreamWriter& EndObject();
  JsonStreamWriter& BeginArray();
  JsonStreamWriter& EndArray();
  JsonStreamWriter& Key(std::string_view key);
  JsonStreamWriter& String(std::string_view value);
  JsonStreamWriter& Int(std::int64_t value);
  JsonStreamWriter& Number(double value);
  JsonStreamWriter& Bool(bool value);
  JsonStreamWriter& Null();
  // A value built as a tree (a small record), written with the same rules.
  JsonStreamWriter& Value(const Json& value);
  // Text that already is one compact JSON value.
  JsonStreamWriter& Raw(std::string_view json);

 private:
  void BeforeValue();

  std::string& out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

// Appends a JSON string literal (quotes included) by the writing rules.
void AppendJsonString(std::string& out, std::string_view raw);

// A copy of an object with its members in ascending byte order of their keys (one level).
Json SortedKeys(const Json& object);

// Whether no array or object in the text is nested deeper than kMaxJsonDepth. Linear, without
// recursion; the text need not be valid JSON (brackets inside strings do not count).
bool JsonDepthWithinLimit(std::string_view text);

// Any JSON value, or nullopt when the text is not valid JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> ParseJson(std::string_view text);
// The decoded object, or an empty object for anything else (invalid JSON, arrays, scalars).
Json ParseJsonObjectOrEmpty(std::string_view text);

// Typed reads: a member of another JSON type (or null) reads as absent.
std::optional<std::string> JsonString(const Json& v);
std::optional<bool> JsonBool(const Json& v);
std::optional<double> JsonNumber(const Json& v);
// A number cut toward zero, saturating at the int64 range (never undefined on 1e300).
std::optional<std::int64_t> JsonInt(const Json& v);
// The member `key` of an object, or null when absent or when `obj` is not an object.
const Json& JsonMember(const Json& obj, std::string_view key);

// A double in its shortest decimal form, with an exponent from 1e21 on and below 1e-6.
std::string FormatJsonNumber(double v);
// Saturating conversion of a double to int64, cut toward zero; NaN gives 0.
std::int64_t TruncToInt64(double v);

}  // namespace base
