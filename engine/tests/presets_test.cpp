/*
 * Checks the built-in preset table, the JSON overrides laid over it, the choice of one override
 * file among three folders, and the shortened list offered to the UI. Whole-preset comparisons go
 * through Row, which flattens the strengths into 19 floats, so a numeric index in a test is a
 * position in that list. The file cases write real files into temporary folders and hand those
 * folders to BuildPresetMap in search order.
 */
#include "engine/presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/paths.h"

namespace engine {
namespace {

// Strengths in table order, for whole-row comparisons.
std::vector<float> Row(const EnhancementPresetParams& p) {
  // The order here is what gives the literal rows and the numeric indexes below their meaning: 7
  // is SaturationCeiling, 9 MaxDullVibrance, 13 Warmth, 14 SaturationShift and 15 Vignette.
  // Inserting or moving a field means updating both.
  return {p.TalvexHueBlend,
          p.MaxShadowRecovery,
          p.MaxHighlightProtection,
          p.BlackPointAnchor,
          p.Microcontrast,
          p.FineContrast,
          p.ChromaDampingOnLift,
          p.SaturationCeiling,
          p.SoftColorRollOff,
          p.MaxDullVibrance,
          p.ShadowChromaDenoise,
          p.Contrast,
          p.FilmicCurve,
          p.Warmth,
          p.SaturationShift,
          p.Vignette,
          p.VignetteMidpoint,
          p.VignetteFeather,
          p.VignetteHighlights};
}

// The path depends on the name alone, so two calls with the same name share one folder. Callers
// that need separate files must pass different names.
std::string TempDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = base::JoinPath(tmp ? tmp : "/tmp", "presets_" + name);
  base::MakeDirs(dir);
  return dir;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test reads it. Binary mode keeps texts such as a lone newline byte for byte.
void WriteFile(const std::string& dir, const std::string& text) {
  std::ofstream(base::JoinPath(dir, kPresetsFileName), std::ios::binary) << text;
}

TEST(BuiltinPresets, HoldTheSevenTableRows) {
  PresetMap m = BuiltinPresets();
  ASSERT_EQ(m.size(), 7u);
  struct Case {
    std::string key;
    std::vector<float> row;
  };
  // Values follow Row's order. Even "off" has one non-zero strength, a SaturationCeiling of 100 at
  // index 7, so a row of plain zeros would not match it.
  const Case cases[] = {
      {"off", {0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"standard", {55, 36, 38, 22, 22, 11, 28, 48, 10, 8, 70, 8, 0, 0, 3, 0, 50, 55, 25}},
      {"natural", {18, 24, 26, 12, 12, 5, 22, 50, 6, 4, 55, 4, 0, 0, 1, 0, 50, 55, 25}},
      {"editorial",
       {58, 28, 44, 30, 28, 14, 34, 44, 14, 6, 75, 12, 100, 2.5f, -5, -18, 52, 68, 45}},
      {"low", {35, 32, 25, 20, 14, 6, 30, 46, 8, 2, 65, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"medium", {50, 55, 45, 35, 24, 12, 35, 44, 12, 3, 80, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"hard", {60, 78, 65, 50, 34, 18, 40, 44, 14, 4, 90, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Must come before the lookups below, because operator[] on a map inserts a default entry for
    // a missing key and would blur the failure.
    ASSERT_TRUE(m.count(c.key));
    EXPECT_EQ(m[c.key].Key, c.key);
    EXPECT_EQ(Row(m[c.key]), c.row);
  }
  EXPECT_EQ(m["off"].DisplayName, "Off (Originale)");
  EXPECT_EQ(m["off"].ShortName, "⚪ Off");
  EXPECT_EQ(m["editorial"].ShortName, "🎞️ Editorial");
  EXPECT_EQ(m["standard"].DisplayName, "Standard (Talvex 2.0 · Base Equilibrata) ★");
  EXPECT_EQ(m["low"].Description, "");
}

// Empty folder names leave no candidate file, so the result has to match the table. The loop runs
// over the table's keys, and at() throws if the built map lacks one.
TEST(BuildPresetMap, WithoutFilesEqualsTheTable) {
  PresetMap built = BuildPresetMap("", "", "");
  PresetMap table = BuiltinPresets();
  for (const auto& [key, p] : table) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Row(built.at(key)), Row(p));
  }
}

// Section names are matched by exact case while strength names are not: "LOW" changes nothing, yet
// "SATURATIONCEILING" does. Unknown sections and the unknown "sharpness" are ignored without
// failing the call. Out-of-range numbers are pulled to the nearest limit, so Warmth -35 becomes
// -20 and SaturationCeiling 5 becomes 15.
TEST(ApplyPresetOverride, ClampsKnownStrengthsOfAdjustableSections) {
  PresetMap m = BuiltinPresets();
  const PresetMap before = m;
  ASSERT_TRUE(ApplyPresetOverride(m, R"({
    "low": {"talvexhueblend": 150, "Warmth": -35, "SATURATIONCEILING": 5, "sharpness": 9},
    "off": {"warmth": 10},
    "LOW": {"contrast": 50},
    "extra": {"contrast": 50},
    "editorial": {"vignette": -300, "SaturationShift": 80, "MaxDullVibrance": 31.5}
  })"));
  // Starting from the untouched row and changing three entries also proves that the other sixteen
  // strengths stay as they were.
  std::vector<float> low = Row(before.at("low"));
  low[0] = 100;   // TalvexHueBlend
  low[13] = -20;  // Warmth
  low[7] = 15;    // SaturationCeiling
  EXPECT_EQ(Row(m.at("low")), low);
  EXPECT_EQ(Row(m.at("off")), Row(before.at("off")));
  std::vector<float> editorial = Row(before.at("editorial"));
  editorial[15] = -100;
  editorial[14] = 50;
  editorial[9] = 30;
  EXPECT_EQ(Row(m.at("editorial")), editorial);
  EXPECT_EQ(m.at("low").Key, "low");
  EXPECT_EQ(m.at("low").DisplayName, "Low");
  for (const char* key : {"standard", "natural", "medium", "hard"}) {
    EXPECT_EQ(Row(m.at(key)), Row(before.at(key))) << key;
  }
}

// An override is applied whole or not at all. In the first case "standard" holds a valid contrast
// of 50, but the string under "low" makes the call return false, and "standard" must still equal
// the table.
TEST(ApplyPresetOverride, RefusesAFileWithAnyValueThatIsNotANumber) {
  struct Case {
    std::string name, text;
    bool ok;
  };
  const Case cases[] = {
      {"string value", R"({"standard": {"contrast": 50}, "low": {"warmth": "5"}})", false},
      {"null value", R"({"low": {"warmth": null}})", false},
      {"bool value", R"({"low": {"warmth": true}})", false},
      {"bad value in ignored section", R"({"off": {"warmth": "x"}})", false},
      {"section not an object", R"({"low": 5})", false},
      {"array document", R"([{"low": {}}])", false},
      {"not JSON", R"({"low": )", false},
      {"empty object", R"({})", true},
      {"unknown sections only", R"({"custom": {"warmth": 3}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresetMap m = BuiltinPresets();
    EXPECT_EQ(ApplyPresetOverride(m, c.text), c.ok);
    // Holds for the accepted cases too, since their texts name no built-in section.
    EXPECT_EQ(Row(m.at("standard")), Row(BuiltinPresets().at("standard")));
    EXPECT_EQ(Row(m.at("low")), Row(BuiltinPresets().at("low")));
  }
}

// Folders are tried as per-user, resources, working folder, and one file supplies the overrides;
// files are not merged. With valid1 before valid2, contrast stays 0 although valid2 sets it to 9.
TEST(BuildPresetMap, UsesTheFirstUsableCandidateFile) {
  const std::string valid1 = R"({"low": {"warmth": 7}})";
  const std::string valid2 = R"({"low": {"warmth": -3, "contrast": 9}})";
  const std::string noSection = R"({"custom": {}})";
  struct Case {
    std::string name;
    std::string user, resources, cwd;  // file contents; "-" for no file
    float warmth, contrast;
  };
  // A file that fails to parse or holds a bad value passes the search on to the next folder. One
  // that parses but names no known section ends it, so that case keeps the table's 0 and 0 despite
  // two usable files behind it.
  const Case cases[] = {
      {"only per-user", valid1, "-", "-", 7, 0},
      {"per-user wins over resources", valid1, valid2, "-", 7, 0},
      {"invalid per-user skipped", "{not json", valid2, "-", -3, 9},
      {"empty per-user skipped", "", valid2, "-", -3, 9},
      {"blank per-user skipped", "  \n", valid2, "-", -3, 9},
      {"working folder last", "-", "-", valid2, -3, 9},
      {"valid file without sections stops the search", noSection, valid2, valid1, 0, 0},
      {"bad value skips the file", R"({"low": {"warmth": "hot"}})", "-", valid1, 7, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dirs[3];
    const std::string* texts[3] = {&c.user, &c.resources, &c.cwd};
    for (int i = 0; i < 3; ++i) {
      // The case number is part of the name so that a file written for one case is not found by a
      // later one.
      dirs[i] = TempDir(std::to_string(n) + "_" + std::to_string(i));
      // "-" creates no file, whereas an empty string creates an empty one; the two are separate
      // cases.
      if (*texts[i] != "-") WriteFile(dirs[i], *texts[i]);
    }
    ++n;
    PresetMap m = BuildPresetMap(dirs[0], dirs[1], dirs[2]);
    EXPECT_EQ(m.at("low").Warmth, c.warmth);
    EXPECT_EQ(m.at("low").Contrast, c.contrast);
  }
  // An empty folder name is skipped, not read as the working folder.
  const std::string dir = TempDir("skip");
  WriteFile(dir, valid2);
  EXPECT_EQ(BuildPresetMap("", "", dir).at("low").Warmth, -3);
  EXPECT_EQ(BuildPresetMap("", "", "").at("low").Warmth, 0);
}

// "hard" and an empty name both resolve to "low", while " Originale " resolves to "off" with its
// surrounding spaces ignored.
TEST(GetEnhancementPreset, AppliesOnlyOffOrLowAndListsFourEntries) {
  EXPECT_EQ(GetEnhancementPreset("hard", "", "").Key, "low");
  EXPECT_EQ(GetEnhancementPreset(" Originale ", "", "").Key, "off");
  EXPECT_EQ(GetEnhancementPreset("", "", "").Key, "low");
  std::vector<UIPresetInfo> list = PresetsPayloadList("", "");
  ASSERT_EQ(list.size(), 4u);
  // The list has four entries but two distinct presets, so a key does not identify a position in
  // it.
  const char* keys[] = {"off", "low", "low", "low"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i].key, keys[i]);
  EXPECT_EQ(list[0].display_name, "Off (Originale)");
  EXPECT_EQ(list[0].description, "Nessuna elaborazione applicata al provino.");
  EXPECT_EQ(list[3].short_name, "Low");
  // Compared as text, so the order of the JSON members and the presence of the empty hint are
  // checked along with the values.
  const std::string want =
      R"j({"key":"off","display_name":"Off (Originale)","short_name":"⚪ Off",)j"
      R"j("description":"Nessuna elaborazione applicata al provino.","hint":""})j";
  EXPECT_EQ(base::WriteJson(ToJson(list[0])), want);
  std::vector<UIPresetInfo> fromMap = PresetsPayloadListFrom(BuiltinPresets());
  ASSERT_EQ(fromMap.size(), 4u);
  EXPECT_EQ(fromMap[2].key, "low");
}

}  // namespace
}  // namespace engine
