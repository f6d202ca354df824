#pragma once
// Enhancement presets: the built-in table, the optional override file
// "enhancement_presets.json", and the mapping of any stored or requested level to the preset
// actually applied ("off" or "low").

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/enhancement_level.h"

namespace engine {

struct EnhancementPresetParams {
  std::string Key;
  std::string DisplayName;
  std::string ShortName;
  std::string Description;
  float TalvexHueBlend = 0;
  float MaxShadowRecovery = 0;
  float MaxHighlightProtection = 0;
  float BlackPointAnchor = 0;
  float Microcontrast = 0;
  float FineContrast = 0;
  float ChromaDampingOnLift = 0;
  float SaturationCeiling = 0;
  float SoftColorRollOff = 0;
  float MaxDullVibrance = 0;
  float ShadowChromaDenoise = 0;
  float Contrast = 0;
  float FilmicCurve = 0;
  float Warmth = 0;
  float SaturationShift = 0;
  float Vignette = 0;
  float VignetteMidpoint = 0;
  float VignetteFeather = 0;
  float VignetteHighlights = 0;
};

using PresetMap = std::map<std::string, EnhancementPresetParams, std::less<>>;

inline constexpr std::string_view kPresetsFileName = "enhancement_presets.json";

// The seven built-in presets (off, standard, natural, editorial, low, medium, hard).
PresetMap BuiltinPresets();

// Applies one override document to the map. Returns false, leaving the map unchanged, when the
// text is not a JSON object or an adjustable section holds a value that is not a number.
bool ApplyPresetOverride(PresetMap& presets, std::string_view jsonText);

// The full preset map: built-in table, the built-in override, then the first usable file among
// userDataDir, resourcesDir and workingDir (each joined with the file name; empty folders are
// skipped). Reads files but keeps no state.
PresetMap BuildPresetMap(std::string_view userDataDir, std::string_view resourcesDir,
                         std::string_view workingDir);

// The preset for ParseEnhancementLevel(levelKey). The first call in the process builds the map
// with its folders (and the current working folder); later calls reuse it.
EnhancementPresetParams GetEnhancementPreset(std::string_view levelKey,
                                             std::string_view userDataDir,
                                             std::string_view resourcesDir);

struct UIPresetInfo {
  std::string key;
  std::string display_name;
  std::string short_name;
  std::string description;
  std::string hint;  // always empty
};

base::Json ToJson(const UIPresetInfo& info);

// Four entries, for "off", "low", "medium", "hard" as GetEnhancementPreset resolves them.
std::vector<UIPresetInfo> PresetsPayloadList(std::string_view userDataDir,
                                             std::string_view resourcesDir);
// The same from a given map (no process-wide state).
std::vector<UIPresetInfo> PresetsPayloadListFrom(const PresetMap& presets);

}  // namespace engine
