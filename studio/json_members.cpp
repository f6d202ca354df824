/*
 * Copies members of a parsed JSON object into fields that already hold their defaults. The scalar
 * readers hand a converter to one shared template, and the record readers chain them with &&, so
 * the first member of a wrong type ends the reading. Fields read before it stay changed, so after
 * false the record is only partly updated.
 */
#include "studio/json_members.h"

#include <cmath>
#include <limits>

namespace studio {
namespace {

// The converter returns an optional, and out is written only when it holds a value, so a failed
// read leaves that field as it was.
template <class T, class Read>
bool readMember(const base::Json& obj, std::string_view key, T& out, Read read) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  auto got = read(v);
  if (!got) return false;
  out = *got;
  return true;
}

}  // namespace

std::optional<std::int64_t> JsonWholeInt(const base::Json& v) {
  // Tested first because is_number_integer also accepts unsigned values: 9223372036854775808 would
  // otherwise reach the signed read and wrap to a negative number.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  // 3.0 gives 3, 2.5 gives nothing. The negated range test also turns away NaN, and it must
  // precede the cast, which is undefined for a double out of range.
  const double d = v.get<double>();
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

bool ReadIntMember(const base::Json& obj, std::string_view key, std::int64_t& out, IntRule rule) {
  return readMember(obj, key, out, [rule](const base::Json& v) {
    return rule == IntRule::kWhole ? JsonWholeInt(v) : base::JsonInt(v);
  });
}

bool ReadNumberMember(const base::Json& obj, std::string_view key, double& out) {
  return readMember(obj, key, out, [](const base::Json& v) { return base::JsonNumber(v); });
}

bool ReadStringMember(const base::Json& obj, std::string_view key, std::string& out) {
  return readMember(obj, key, out, [](const base::Json& v) { return base::JsonString(v); });
}

bool ReadBoolMember(const base::Json& obj, std::string_view key, bool& out) {
  return readMember(obj, key, out, [](const base::Json& v) { return base::JsonBool(v); });
}

bool ReadOptBoolMember(const base::Json& obj, std::string_view key, std::optional<bool>& out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool ReadStringListMember(const base::Json& obj, std::string_view key,
                          std::vector<std::string>& out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  // Filled aside and moved in at the end, so a bad element, as in ["a", 5], leaves out untouched;
  // an empty array clears it.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const base::Json& item : v) {
    if (item.is_null()) {
      list.emplace_back();
      continue;
    }
    if (!item.is_string()) return false;
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return true;
}

bool ReadWatermarkMembers(const base::Json& obj, engine::WatermarkSettings& w) {
  if (obj.is_null()) return true;
  if (!obj.is_object()) return false;
  return ReadBoolMember(obj, "enabled", w.Enabled) && ReadStringMember(obj, "text", w.Text) &&
         ReadBoolMember(obj, "showDiagonals", w.ShowDiagonals) &&
         ReadBoolMember(obj, "showDashes", w.ShowDashes) &&
         ReadNumberMember(obj, "opacityScale", w.OpacityScale) &&
         ReadNumberMember(obj, "sizeScale", w.SizeScale) &&
         ReadStringMember(obj, "logoPngPath", w.LogoPngPath);
}

bool ReadMetadataMembers(const base::Json& obj, engine::MetadataSettings& m) {
  // Must come before the type test, since null is not an object and would fail the decode.
  if (obj.is_null()) return true;
  if (!obj.is_object()) return false;
  return ReadBoolMember(obj, "preserveOriginal", m.PreserveOriginal) &&
         ReadStringMember(obj, "author", m.Author) &&
         ReadStringMember(obj, "copyright", m.Copyright) &&
         ReadStringMember(obj, "tagDescription", m.TagDescription) &&
         ReadStringMember(obj, "tagTarget", m.TagTarget);
}

}  // namespace studio
