/*
 * Supplies the default proof preset, repairs its ranges, converts it to and from JSON and keeps it
 * in the shared file. Loading lays the file's members over the defaults and normalises the result,
 * so callers get a usable preset even when the file can't be read. Saving goes the other way:
 * normalise, turn into JSON, write, all under one process-wide mutex. The JSON readers check types
 * but not ranges, so a decoded preset still has to pass through NormalizeProviniPreset.
 */
#include "studio/wm_preset.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/paths.h"
#include "base/text.h"
#include "engine/enhancement_level.h"
#include "engine/files.h"
#include "studio/json_members.h"

namespace studio {
namespace {

// Serialises every write of the shared file; readers need no lock (the file is renamed in).
std::mutex sharedPresetSaveMu;

constexpr std::string_view kDefaultAuthor = "Ostrana";
constexpr std::string_view kDefaultCopyright = "\xC2\xA9 Ostrana";

double scaleOr1(double v, double lo, double hi) {
  // Negated on purpose: a plain v <= 0 is false for NaN and would pass it on to std::clamp.
  if (!(v > 0)) return 1.0;  // also NaN
  return std::clamp(v, lo, hi);
}

}  // namespace

// The comparison is written by hand, so a field added to the preset or its nested parts counts
// only once it is listed here.
bool operator==(const ProviniPresetConfig& a, const ProviniPresetConfig& b) {
  const auto& wa = a.Watermark;
  const auto& wb = b.Watermark;
  const auto& ma = a.Metadata;
  const auto& mb = b.Metadata;
  return a.Version == b.Version && a.TargetPx == b.TargetPx && a.ResizeMode == b.ResizeMode &&
         a.MaxKb == b.MaxKb && a.Enhancement == b.Enhancement && a.Vignette == b.Vignette &&
         wa.Enabled == wb.Enabled && wa.Text == wb.Text && wa.ShowDiagonals == wb.ShowDiagonals &&
         wa.ShowDashes == wb.ShowDashes && wa.OpacityScale == wb.OpacityScale &&
         wa.SizeScale == wb.SizeScale && wa.LogoPngPath == wb.LogoPngPath &&
         ma.PreserveOriginal == mb.PreserveOriginal && ma.Author == mb.Author &&
         ma.Copyright == mb.Copyright && ma.TagDescription == mb.TagDescription &&
         ma.TagTarget == mb.TagTarget;
}

ProviniPresetConfig DefaultProviniPresetConfig() {
  // Fields not set below keep the struct's own initialisers, such as 600 px, long_edge and 60 for
  // MaxKb.
  ProviniPresetConfig p;
  p.Watermark = engine::DefaultWatermarkSettings("");
  p.Metadata.PreserveOriginal = true;
  p.Metadata.Author = std::string(kDefaultAuthor);
  p.Metadata.Copyright = std::string(kDefaultCopyright);
  return p;
}

ProviniPresetConfig NormalizeProviniPreset(ProviniPresetConfig p) {
  p.Version = 1;
  // A value that is too small falls back to the default, not to the lower limit: 199 becomes 600,
  // 200 stays, 5000 becomes 4000. MaxKb follows the same pattern: 14 gives 60, 3000 gives 2000.
  if (p.TargetPx < 200) p.TargetPx = 600;
  if (p.TargetPx > 4000) p.TargetPx = 4000;
  const std::string mode = base::AsciiLower(base::Trim(p.ResizeMode));
  p.ResizeMode = (mode == "width" || mode == "height") ? mode : "long_edge";
  if (p.MaxKb < 15) p.MaxKb = 60;
  if (p.MaxKb > 2000) p.MaxKb = 2000;
  p.Enhancement = engine::ParseEnhancementLevel(p.Enhancement);
  p.Vignette = std::clamp<std::int64_t>(p.Vignette, -60, 0);
  p.Watermark.OpacityScale = scaleOr1(p.Watermark.OpacityScale, 0.1, 1.5);
  p.Watermark.SizeScale = scaleOr1(p.Watermark.SizeScale, 0.6, 1.4);
  p.Watermark.Text = base::Trim(p.Watermark.Text);
  p.Watermark.LogoPngPath = base::Trim(p.Watermark.LogoPngPath);
  p.Watermark.ShowDiagonals = false;
  p.Metadata.Author = base::Trim(p.Metadata.Author);
  p.Metadata.Copyright = base::Trim(p.Metadata.Copyright);
  p.Metadata.TagDescription.clear();
  return p;
}

base::Json ProviniPresetToJson(const ProviniPresetConfig& cfg) {
  base::Json j = base::Json::object();
  j["version"] = cfg.Version;
  j["targetPx"] = cfg.TargetPx;
  j["resizeMode"] = cfg.ResizeMode;
  j["maxKb"] = cfg.MaxKb;
  j["enhancement"] = cfg.Enhancement;
  j["vignette"] = cfg.Vignette;
  j["watermark"] = engine::WatermarkSettingsToJson(cfg.Watermark);
  j["metadata"] = engine::MetadataSettingsJson(cfg.Metadata);
  return j;
}

std::optional<ProviniPresetConfig> ProviniPresetFromJson(const base::Json& j,
                                                         const ProviniPresetConfig& base) {
  return ReadProviniPreset(j, base, IntRule::kCut);
}

std::optional<ProviniPresetConfig> ReadProviniPreset(const base::Json& j,
                                                     const ProviniPresetConfig& base, IntRule ints) {
  if (j.is_null()) return base;
  if (!j.is_object()) return std::nullopt;
  // Reads into a copy, so a failure halfway yields nullopt and never a half-read preset.
  ProviniPresetConfig p = base;
  // The chain stops at the first member that fails. Inside it base:: still means the namespace
  // despite the parameter of that name, because lookup before :: ignores variables.
  const bool ok = ReadIntMember(j, "version", p.Version, ints) &&
                  ReadIntMember(j, "targetPx", p.TargetPx, ints) &&
                  ReadStringMember(j, "resizeMode", p.ResizeMode) &&
                  ReadIntMember(j, "maxKb", p.MaxKb, ints) &&
                  ReadStringMember(j, "enhancement", p.Enhancement) &&
                  ReadIntMember(j, "vignette", p.Vignette, ints) &&
                  ReadWatermarkMembers(base::JsonMember(j, "watermark"), p.Watermark) &&
                  ReadMetadataMembers(base::JsonMember(j, "metadata"), p.Metadata);
  if (!ok) return std::nullopt;
  return p;
}

std::string SharedWatermarkPresetPath(std::string_view userDataDir) {
  if (!base::IsBlank(userDataDir)) {
    const std::string dir = base::Trim(userDataDir);
    // Loading comes through here too, so even a read creates the given folder.
    base::MakeDirs(dir, 0755);
    return base::JoinPath(dir, kSharedPresetFileName);
  }
  return base::JoinPath(base::ResolveUserDataDir(), kSharedPresetFileName);
}

ProviniPresetConfig LoadSharedProviniPreset(std::string_view userDataDir) {
  const ProviniPresetConfig defaults = DefaultProviniPresetConfig();
  std::ifstream in(SharedWatermarkPresetPath(userDataDir), std::ios::binary);
  if (!in) return defaults;
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fewer than four bytes, such as {}, can't hold a member, so the defaults stand.
  if (in.bad() || text.size() < 4) return defaults;
  const auto parsed = base::ParseJson(text);
  if (!parsed) return defaults;
  // One member of the wrong type drops the whole file, not just that member.
  const auto cfg = ProviniPresetFromJson(*parsed, defaults);
  if (!cfg) return defaults;
  return NormalizeProviniPreset(*cfg);
}

base::Status SaveSharedProviniPreset(std::string_view userDataDir, const ProviniPresetConfig& cfg) {
  std::lock_guard lock(sharedPresetSaveMu);
  const std::string text =
      base::WriteJson(ProviniPresetToJson(NormalizeProviniPreset(cfg)), base::JsonStyle::kIndented);
  return engine::atomicWriteFile(SharedWatermarkPresetPath(userDataDir), text, 0644);
}

}  // namespace studio
