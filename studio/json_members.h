#pragma once
// Strict member readers for the studio's JSON records (the preset file and the typed request
// bodies): an absent or null member keeps the current value, a member of another JSON type
// fails the whole decode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/metadata_writer.h"
#include "engine/watermark.h"
#include "studio/wm_preset.h"

namespace studio {

// Where an integer is wanted: settings files cut a fraction toward zero; request bodies accept
// only a whole number in range.
enum class IntRule { kCut, kWhole };

// A whole number inside the int64 range; a fraction, a value out of range or another type
// reads as absent.
std::optional<std::int64_t> JsonWholeInt(const base::Json& v);

bool ReadIntMember(const base::Json& obj, std::string_view key, std::int64_t& out,
                   IntRule rule = IntRule::kCut);
bool ReadNumberMember(const base::Json& obj, std::string_view key, double& out);
bool ReadStringMember(const base::Json& obj, std::string_view key, std::string& out);
bool ReadBoolMember(const base::Json& obj, std::string_view key, bool& out);
// A boolean kept as given, so "absent" stays distinguishable.
bool ReadOptBoolMember(const base::Json& obj, std::string_view key, std::optional<bool>& out);
// An array of strings; a null element reads as "".
bool ReadStringListMember(const base::Json& obj, std::string_view key,
                          std::vector<std::string>& out);

// The "watermark" and "metadata" objects (null keeps `out` as it is).
bool ReadWatermarkMembers(const base::Json& obj, engine::WatermarkSettings& out);
bool ReadMetadataMembers(const base::Json& obj, engine::MetadataSettings& out);

// A preset over `base` (ProviniPresetFromJson with the given integer rule).
std::optional<ProviniPresetConfig> ReadProviniPreset(const base::Json& j,
                                                     const ProviniPresetConfig& base, IntRule ints);

}  // namespace studio
