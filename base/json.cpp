/*
 * Parses JSON text into trees behind a nesting check, reads single values loosely, and writes
 * trees or streamed calls back as text. Tree and stream output share the same string, integer and
 * number formatters, so both give the same compact text for the same value. The stream writer
 * holds one flag per open container and one for a pending key, and consults them before each key
 * or value. Its calls must therefore come in document order, with each Begin closed by its
 * matching End.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/text.h"

namespace base {
namespace {

// Printable ASCII other than quote, backslash, <, > and & is copied in runs.
constexpr bool NeedsCare(unsigned char c) {
  return c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

void WriteString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && !NeedsCare(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t at = i;
      bool valid = true;
      // Decoding moves i past the sequence, so i - at is its length in bytes. The loop counts on i
      // moving for invalid bytes too, or it would not end.
      const char32_t cp = DecodeUtf8At(s, i, &valid);
      if (!valid) {
        out += "\xEF\xBF\xBD";
      } else if (cp == 0x2028 || cp == 0x2029) {
        // U+2028 and U+2029 break script parsers that embed JSON.
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + at, i - at);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

void AppendInt(std::string& out, std::int64_t v) {
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void Indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void WriteValue(std::string& out, const Json& v, bool indented, int depth) {
  // The outermost container has depth 0, so 256 nested levels are written and the 257th becomes
  // null, the same limit JsonDepthWithinLimit applies on reading. Scalars at that depth are still
  // written.
  if (depth >= kMaxJsonDepth && v.is_structured()) {
    out += "null";
    return;
  }
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      AppendInt(out, v.get<std::int64_t>());
      break;
    // Apart from the signed case because values above 9223372036854775807 do not fit the int64
    // AppendInt takes.
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      out += FormatJsonNumber(v.get<double>());
      break;
    case Json::value_t::string:
      WriteString(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::binary:
      out += "null";
      break;
    case Json::value_t::array: {
      // Handled before any indenting, so an empty container stays on one line in both styles.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (indented) Indent(out, depth + 1);
        WriteValue(out, item, indented, depth + 1);
      }
      if (indented) Indent(out, depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indented) Indent(out, depth + 1);
        WriteString(out, it.key());
        out += indented ? ": " : ":";
        WriteValue(out, it.value(), indented, depth + 1);
      }
      if (indented) Indent(out, depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string WriteJson(const Json& value, JsonStyle style) {
  std::string out;
  WriteValue(out, value, style == JsonStyle::kIndented, 0);
  return out;
}

void AppendJsonString(std::string& out, std::string_view raw) { WriteString(out, raw); }

// Writes the comma a key or value needs. For {"a":1,"b":2}, Key("a") finds the flag true and only
// clears it, Int(1) uses up afterKey_, and Key("b") finds the flag false and adds the comma. With
// no container open nothing is written.
void JsonStreamWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonStreamWriter& JsonStreamWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonStreamWriter& JsonStreamWriter::EndObject() {
  // Needs an open container, as pop_back on an empty vector is undefined. The parent's flag was
  // already cleared when this one began.
  first_.pop_back();
  out_ += '}';
  return *this;
}

JsonStreamWriter& JsonStreamWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonStreamWriter& JsonStreamWriter::EndArray() {
  first_.pop_back();
  out_ += ']';
  return *this;
}

JsonStreamWriter& JsonStreamWriter::Key(std::string_view key) {
  BeforeValue();
  WriteString(out_, key);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonStreamWriter& JsonStreamWriter::String(std::string_view value) {
  BeforeValue();
  WriteString(out_, value);
  return *this;
}

JsonStreamWriter& JsonStreamWriter::Int(std::int64_t value) {
  BeforeValue();
  AppendInt(out_, value);
  return *this;
}

JsonStreamWriter& JsonStreamWriter::Number(double value) {
  BeforeValue();
  out_ += FormatJsonNumber(value);
  return *this;
}

JsonStreamWriter& JsonStreamWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonStreamWriter& JsonStreamWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonStreamWriter& JsonStreamWriter::Value(const Json& value) {
  BeforeValue();
  // Starting from the number of open containers makes the depth limit cover the whole document:
  // inside 250 of them, the value may nest 6 more levels.
  WriteValue(out_, value, false, static_cast<int>(first_.size()));
  return *this;
}

// Nothing is checked or escaped here, and the depth limit is not applied.
JsonStreamWriter& JsonStreamWriter::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

Json SortedKeys(const Json& object) {
  if (!object.is_object()) return object;
  std::vector<std::string> keys;
  keys.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  // ordered_json keeps insertion order, so adding members by sorted key fixes the output order;
  // nested objects keep theirs.
  Json out = Json::object();
  for (const auto& k : keys) out[k] = object.at(k);
  return out;
}

bool JsonDepthWithinLimit(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // An escape covers exactly one character: in "\\" the second backslash is consumed here, so
      // the quote after it still ends the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return false;
        break;
      case ']':
      case '}':
        // Stray closers can take this below zero; such text is not valid JSON, and the parser
        // refuses it.
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<Json> ParseJson(std::string_view text) {
  // The parser itself keeps no call stack per level, but copying, comparing or destroying
  // a tree that deep would.
  if (!JsonDepthWithinLimit(text)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value, which the next check
  // turns into nullopt.
  Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

Json ParseJsonObjectOrEmpty(std::string_view text) {
  auto v = ParseJson(text);
  if (!v || !v->is_object()) return Json::object();
  return std::move(*v);
}

std::optional<std::string> JsonString(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> JsonBool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<double> JsonNumber(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  // Integers are converted as well, so those beyond 2^53 may be rounded: 9007199254740993 reads as
  // 9007199254740992.
  return v.get<double>();
}

std::optional<std::int64_t> JsonInt(const Json& v) {
  // is_number_integer is also true for unsigned values, which must be clamped below instead:
  // 18446744073709551615 reads as 9223372036854775807.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(u, kMax));
  }
  if (v.is_number_float()) return TruncToInt64(v.get<double>());
  return std::nullopt;
}

// The reference points into obj or to a shared static null, so obj must outlive it. Lookups can be
// chained, since a missing member gives null and null has no members.
const Json& JsonMember(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? kNull : *it;
}

std::int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The int64 maximum has no exact double, so the test is against 2^63 with >=. -2^63 does fit,
  // hence the strict < below.
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

std::string FormatJsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  // Zero would otherwise count as below 1e-6 and come out as "0e+00".
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  const double a = std::fabs(v);
  // 1e20 is written out in full, 1e21 as 1e+21. Within these bounds either form fits the buffer
  // easily.
  const bool exp = a < 1e-6 || a >= 1e21;
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // Shorten a two-digit negative exponent such as e-07 to e-7.
    auto e = s.find('e');
    // The length of 4 from the e on limits this to e-07, e-08 and e-09; e-10 and e-100 stay as
    // they are.
    if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 1] == '-' && s[e + 2] == '0' &&
        s.size() - e == 4) {
      s.erase(e + 2, 1);
    }
  }
  return s;
}

}  // namespace base
