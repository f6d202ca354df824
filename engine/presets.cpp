/*
 * Builds the preset map from a compiled-in table, then lays JSON overrides over it: first a
 * compiled-in one, then at most one file. Both kinds go through ApplyPresetOverride, which looks
 * names up in kStrengths, clamps the numbers and commits all or nothing. GetEnhancementPreset
 * builds the map once per process and returns copies from it, so folders passed to it later have
 * no effect. The payload lists reduce the presets for a fixed set of levels to their texts.
 */
#include "engine/presets.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/paths.h"
#include "base/text.h"

namespace engine {
namespace {

using Strength = float EnhancementPresetParams::*;

// Ties a JSON name to a member of the preset struct and to the range an override is clamped to, so
// one loop can set any strength.
struct StrengthSpec {
  std::string_view name;  // lower case, as matched in override files
  Strength field;
  double lo, hi;
};

// The order is part of the data: MakePreset stores column i of a row in the field of entry i, so
// moving an entry here shifts the values of every built-in preset. A new strength needs an entry
// here, a larger Row and a value in each row; a row with too few values still compiles and leaves
// the rest at 0.
constexpr StrengthSpec kStrengths[] = {
    {"talvexhueblend", &EnhancementPresetParams::TalvexHueBlend, 0, 100},
    {"maxshadowrecovery", &EnhancementPresetParams::MaxShadowRecovery, 0, 100},
    {"maxhighlightprotection", &EnhancementPresetParams::MaxHighlightProtection, 0, 100},
    {"blackpointanchor", &EnhancementPresetParams::BlackPointAnchor, 0, 100},
    {"microcontrast", &EnhancementPresetParams::Microcontrast, 0, 100},
    {"finecontrast", &EnhancementPresetParams::FineContrast, 0, 100},
    {"chromadampingonlift", &EnhancementPresetParams::ChromaDampingOnLift, 0, 100},
    {"saturationceiling", &EnhancementPresetParams::SaturationCeiling, 15, 100},
    {"softcolorrolloff", &EnhancementPresetParams::SoftColorRollOff, 0, 100},
    {"maxdullvibrance", &EnhancementPresetParams::MaxDullVibrance, 0, 30},
    {"shadowchromadenoise", &EnhancementPresetParams::ShadowChromaDenoise, 0, 100},
    {"contrast", &EnhancementPresetParams::Contrast, -100, 100},
    {"filmiccurve", &EnhancementPresetParams::FilmicCurve, 0, 100},
    {"warmth", &EnhancementPresetParams::Warmth, -20, 20},
    {"saturationshift", &EnhancementPresetParams::SaturationShift, -50, 50},
    {"vignette", &EnhancementPresetParams::Vignette, -100, 100},
    {"vignettemidpoint", &EnhancementPresetParams::VignetteMidpoint, 0, 100},
    {"vignettefeather", &EnhancementPresetParams::VignetteFeather, 0, 100},
    {"vignettehighlights", &EnhancementPresetParams::VignetteHighlights, 0, 100},
};

// The presets an override file may adjust, in the order they are applied.
constexpr std::string_view kAdjustable[] = {"standard", "natural", "editorial",
                                            "low",      "medium",  "hard"};

// The strengths in table order, for the built-in rows below.
using Row = std::array<float, 19>;

EnhancementPresetParams MakePreset(std::string key, std::string display, std::string shortName,
                                   std::string description, const Row& row) {
  EnhancementPresetParams p;
  p.Key = std::move(key);
  p.DisplayName = std::move(display);
  p.ShortName = std::move(shortName);
  p.Description = std::move(description);
  // Row values are stored as written; lo and hi bind override values only.
  for (size_t i = 0; i < row.size(); ++i) p.*(kStrengths[i].field) = row[i];
  return p;
}

// The same JSON is built into the program and read from override files; with no external file
// the adjustable presets equal the table.
constexpr std::string_view kBuiltinOverride = R"({
  "low": {"TalvexHueBlend": 35, "MaxShadowRecovery": 32, "MaxHighlightProtection": 25,
          "BlackPointAnchor": 20, "Microcontrast": 14, "FineContrast": 6,
          "ChromaDampingOnLift": 30, "SaturationCeiling": 46, "SoftColorRollOff": 8,
          "MaxDullVibrance": 2, "ShadowChromaDenoise": 65},
  "medium": {"TalvexHueBlend": 50, "MaxShadowRecovery": 55, "MaxHighlightProtection": 45,
             "BlackPointAnchor": 35, "Microcontrast": 24, "FineContrast": 12,
             "ChromaDampingOnLift": 35, "SaturationCeiling": 44, "SoftColorRollOff": 12,
             "MaxDullVibrance": 3, "ShadowChromaDenoise": 80},
  "hard": {"TalvexHueBlend": 60, "MaxShadowRecovery": 78, "MaxHighlightProtection": 65,
           "BlackPointAnchor": 50, "Microcontrast": 34, "FineContrast": 18,
           "ChromaDampingOnLift": 40, "SaturationCeiling": 44, "SoftColorRollOff": 14,
           "MaxDullVibrance": 4, "ShadowChromaDenoise": 90}
})";

// Gives nothing when the file cannot be opened. An empty file gives an empty string instead, which
// BuildPresetMap puts through its blank check.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Empty when getcwd fails, for example on a path longer than the buffer; BuildPresetMap then skips
// this folder.
std::string WorkingDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

PresetMap BuiltinPresets() {
  // Columns: the strengths in the order of kStrengths.
  PresetMap m;
  // The key is copied before p is moved into the map, so the map key and the Key field hold the
  // same text.
  auto add = [&m](EnhancementPresetParams p) {
    std::string key = p.Key;
    m.emplace(std::move(key), std::move(p));
  };
  add(MakePreset("off", "Off (Originale)", "⚪ Off", "Nessuna elaborazione applicata al provino.",
                 {0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  add(MakePreset("standard", "Standard (Talvex 2.0 · Base Equilibrata) ★", "🎨 Standard ★",
                 "Base equilibrata stile Talvex 2.0: contrasto naturale (+8), luci protette, "
                 "microcontrasto 22% e ombre pulite.",
                 {55, 36, 38, 22, 22, 11, 28, 48, 10, 8, 70, 8, 0, 0, 3, 0, 50, 55, 25}));
  add(MakePreset("natural", "Natural (Morbido · Resa Pura)", "🌿 Natural",
                 "Resa fotografica morbida e fedele: incarnati naturali, dinamica aperta e "
                 "dettaglio delicato (12%).",
                 {18, 24, 26, 12, 12, 5, 22, 50, 6, 4, 55, 4, 0, 0, 1, 0, 50, 55, 25}));
  add(MakePreset("editorial", "Editorial / Fine-Art (Filmico + Vignetta)", "🎞️ Editorial",
                 "Contrasto elegante (+12), curva filmica morbida, dettaglio incisivo (28%) e "
                 "vignettatura artistica soffusa (-18).",
                 {58, 28, 44, 30, 28, 14, 34, 44, 14, 6, 75, 12, 100, 2.5f, -5, -18, 52, 68, 45}));
  // The first eleven values of low, medium and hard repeat kBuiltinOverride, which BuildPresetMap
  // applies on top. Change both together, or the JSON value wins there while BuiltinPresets alone
  // still returns the one from the table.
  add(MakePreset("low", "Low", "Low", "",
                 {35, 32, 25, 20, 14, 6, 30, 46, 8, 2, 65, 0, 0, 0, 0, 0, 0, 0, 0}));
  add(MakePreset("medium", "Medium", "Medium", "",
                 {50, 55, 45, 35, 24, 12, 35, 44, 12, 3, 80, 0, 0, 0, 0, 0, 0, 0, 0}));
  add(MakePreset("hard", "Hard", "Hard", "",
                 {60, 78, 65, 50, 34, 18, 40, 44, 14, 4, 90, 0, 0, 0, 0, 0, 0, 0, 0}));
  return m;
}

// Checks the whole document first, then edits a copy and moves it into place at the end, so a
// rejected text changes nothing. Sections and strengths that are not known are ignored, and those
// not mentioned keep their present value. An empty object therefore succeeds without changing a
// strength.
bool ApplyPresetOverride(PresetMap& presets, std::string_view jsonText) {
  std::optional<base::Json> doc = base::ParseJson(jsonText);
  if (!doc || !doc->is_object()) return false;
  // Every section must be an object of numbers, even those that are not applied.
  for (const auto& [section, values] : doc->items()) {
    if (!values.is_object()) return false;
    for (const auto& [name, value] : values.items()) {
      if (!value.is_number()) return false;
    }
  }
  PresetMap next = presets;
  for (std::string_view section : kAdjustable) {
    auto found = doc->find(std::string(section));
    if (found == doc->end()) continue;
    auto entry = next.find(section);
    if (entry == next.end()) continue;
    for (const auto& [name, value] : found->items()) {
      const std::string lower = base::AsciiLower(name);
      for (const StrengthSpec& s : kStrengths) {
        if (s.name == lower) {
          // An out-of-range number is pulled to the nearest limit rather than rejected: a warmth
          // of 35 becomes 20, a saturationceiling of 5 becomes 15. If two spellings lower to the
          // same name, the one visited later wins.
          entry->second.*(s.field) =
              static_cast<float>(std::clamp(value.get<double>(), s.lo, s.hi));
        }
      }
    }
  }
  presets = std::move(next);
  return true;
}

PresetMap BuildPresetMap(std::string_view userDataDir, std::string_view resourcesDir,
                         std::string_view workingDir) {
  PresetMap presets = BuiltinPresets();
  ApplyPresetOverride(presets, kBuiltinOverride);
  for (std::string_view dir : {userDataDir, resourcesDir, workingDir}) {
    if (dir.empty()) continue;
    std::optional<std::string> text = ReadWholeFile(base::JoinPath(dir, kPresetsFileName));
    if (!text || base::IsBlank(*text)) continue;
    // A rejected file has left the map as it was, so the next folder gets its turn. The first
    // accepted file ends the search; files from several folders are not merged.
    if (ApplyPresetOverride(presets, *text)) break;
  }
  return presets;
}

EnhancementPresetParams GetEnhancementPreset(std::string_view levelKey,
                                             std::string_view userDataDir,
                                             std::string_view resourcesDir) {
  static std::once_flag once;
  static PresetMap* presets = nullptr;  // built once, read-only afterwards
  // Threads that arrive during the first build wait here until it is done. If the build throws,
  // the flag stays unset and the next call tries again.
  std::call_once(once, [&] {
    presets = new PresetMap(BuildPresetMap(userDataDir, resourcesDir, WorkingDir()));
  });
  // Lookup is by the parsed level, not the raw text; at throws std::out_of_range if the map has no
  // such key.
  return presets->at(ParseEnhancementLevel(levelKey));
}

base::Json ToJson(const UIPresetInfo& info) {
  base::Json j = base::Json::object();
  j["key"] = info.key;
  j["display_name"] = info.display_name;
  j["short_name"] = info.short_name;
  j["description"] = info.description;
  j["hint"] = info.hint;
  return j;
}

namespace {
// These levels are still passed through ParseEnhancementLevel, so an entry carries the key and
// texts of the resolved preset, which can differ from the level listed here, and two entries can
// be alike.
constexpr std::string_view kPayloadLevels[] = {"off", "low", "medium", "hard"};

UIPresetInfo InfoOf(const EnhancementPresetParams& p) {
  return {p.Key, p.DisplayName, p.ShortName, p.Description, ""};
}
}  // namespace

// Shares the process-wide map, so if this is the first use, its folders decide the presets for
// later callers too.
std::vector<UIPresetInfo> PresetsPayloadList(std::string_view userDataDir,
                                             std::string_view resourcesDir) {
  std::vector<UIPresetInfo> out;
  for (std::string_view level : kPayloadLevels) {
    out.push_back(InfoOf(GetEnhancementPreset(level, userDataDir, resourcesDir)));
  }
  return out;
}

std::vector<UIPresetInfo> PresetsPayloadListFrom(const PresetMap& presets) {
  std::vector<UIPresetInfo> out;
  for (std::string_view level : kPayloadLevels) {
    out.push_back(InfoOf(presets.at(ParseEnhancementLevel(level))));
  }
  return out;
}

}  // namespace engine
