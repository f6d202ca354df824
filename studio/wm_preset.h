#pragma once
// The proof preset: every proof in the program is made from one of these. One copy lives in the
// studio state; the shared file "watermark_preset.json" in the per-user data folder keeps the
// last one across runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "engine/metadata_writer.h"
#include "engine/watermark.h"

namespace studio {

struct ProviniPresetConfig {
  std::int64_t Version = 1;
  std::int64_t TargetPx = 600;
  std::string ResizeMode = "long_edge";  // "width", "height" or "long_edge"
  std::int64_t MaxKb = 60;               // units of 1000 bytes
  std::string Enhancement = "low";       // "off" or "low"
  std::int64_t Vignette = 0;             // percent, -60..0; 0 keeps the preset's own
  engine::WatermarkSettings Watermark;
  engine::MetadataSettings Metadata;

};
// Member by member, the watermark and metadata parts included.
bool operator==(const ProviniPresetConfig& a, const ProviniPresetConfig& b);

inline constexpr std::string_view kSharedPresetFileName = "watermark_preset.json";

ProviniPresetConfig DefaultProviniPresetConfig();

// A copy brought into the allowed ranges; idempotent. Proofs never show diagonals and the
// preset never carries a tag description of its own.
ProviniPresetConfig NormalizeProviniPreset(ProviniPresetConfig in);

// The record as a JSON object, members in field order.
base::Json ProviniPresetToJson(const ProviniPresetConfig& cfg);
// Members present replace those of `base` (at any depth); absent or null ones keep them; unknown
// ones are ignored. nullopt when a member has the wrong type or the value is not an object.
std::optional<ProviniPresetConfig> ProviniPresetFromJson(const base::Json& j,
                                                         const ProviniPresetConfig& base);

// The shared file's path (its folder is created on the way). A blank userDataDir falls back to
// the platform's configuration folder joined with "Korvane".
std::string SharedWatermarkPresetPath(std::string_view userDataDir = {});
// The stored preset, normalised; the defaults when there is no usable file.
ProviniPresetConfig LoadSharedProviniPreset(std::string_view userDataDir = {});
// Normalises and writes the shared file atomically under the process-wide save lock; on failure
// the previous file stays as it was.
// Starts the answer to a preset save that failed; the reason follows.
inline constexpr std::string_view kErrPresetNotSaved = "Preset non salvato: ";
base::Status SaveSharedProviniPreset(std::string_view userDataDir, const ProviniPresetConfig& cfg);

}  // namespace studio
