/*
 * Pins down the preset shared through a JSON file in a data folder: its exact text, how values are
 * normalised, and what happens when the file is unusable. Saving normalises before writing and
 * loading normalises again, so tests write either through SaveSharedProviniPreset or as raw text
 * through LoadText. Loading does not report errors; a file it cannot use yields the defaults. The
 * last test has several threads save to one folder and expects one complete preset to remain.
 */
#include "studio/wm_preset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/tests/image_fixtures.h"

namespace studio {
namespace {

std::string ReadAll(const std::string& path) {
  // Binary mode keeps the bytes as they are, since the tests compare the whole file text exactly.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anyone reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// The expected file, byte for byte: two-space indent, fixed member order and no newline at the
// end. An empty logo path has no member at all, while other empty texts are written as "".
constexpr std::string_view kDefaultFile = R"({
  "version": 1,
  "targetPx": 600,
  "resizeMode": "long_edge",
  "maxKb": 60,
  "enhancement": "low",
  "vignette": 0,
  "watermark": {
    "enabled": true,
    "text": "",
    "showDiagonals": false,
    "showDashes": true,
    "opacityScale": 1,
    "sizeScale": 1
  },
  "metadata": {
    "preserveOriginal": true,
    "author": "Ostrana",
    "copyright": "© Ostrana",
    "tagDescription": "",
    "tagTarget": ""
  }
})";

class SharedPresetFile : public ::testing::Test {
 protected:
  // Only the parent exists at this point. The data folder is left uncreated, so a test that saves
  // first also proves that saving creates it.
  void SetUp() override { dir_ = engine::testing::MakeTempDir() + "/data"; }
  std::string path() const { return base::JoinPath(dir_, kSharedPresetFileName); }
  ProviniPresetConfig LoadText(const std::string& text) {
    // An ofstream does not create folders, so this must come before WriteAll. Repeated calls
    // overwrite the same file, which lets one test loop over many texts.
    base::MakeDirs(dir_);
    WriteAll(path(), text);
    return LoadSharedProviniPreset(dir_);
  }
  std::string dir_;
};

TEST_F(SharedPresetFile, DefaultsAreSavedExactlyInFieldOrder) {
  ASSERT_TRUE(SaveSharedProviniPreset(dir_, DefaultProviniPresetConfig()).ok());
  EXPECT_EQ(ReadAll(path()), kDefaultFile);
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions: the owner may write, everyone
  // else may only read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(LoadSharedProviniPreset(dir_), DefaultProviniPresetConfig());
}

TEST_F(SharedPresetFile, SavedFileIsNormalisedWithLogoAndTexts) {
  // Nearly every field set below is out of range, padded or not allowed, so the saved text shows
  // each rule at work: 9000 becomes 4000, -80 becomes -60 and a size scale of 2 becomes 1.4.
  ProviniPresetConfig p = DefaultProviniPresetConfig();
  p.Version = 7;
  p.TargetPx = 9000;
  p.ResizeMode = " Height ";
  p.MaxKb = 250;
  p.Enhancement = "OFF";
  p.Vignette = -80;
  p.Watermark.Text = "  Gara <2026> & co ";
  p.Watermark.ShowDiagonals = true;
  p.Watermark.OpacityScale = 0.55;
  p.Watermark.SizeScale = 2;
  p.Watermark.LogoPngPath = " /logo.png ";
  p.Metadata.Author = " Anna ";
  p.Metadata.TagDescription = "leftover";
  p.Metadata.TagTarget = " iptc_all ";
  ASSERT_TRUE(SaveSharedProviniPreset(dir_, p).ok());
  EXPECT_EQ(ReadAll(path()), R"({
  "version": 1,
  "targetPx": 4000,
  "resizeMode": "height",
  "maxKb": 250,
  "enhancement": "off",
  "vignette": -60,
  "watermark": {
    "enabled": true,
    "text": "Gara \u003c2026\u003e \u0026 co",
    "showDiagonals": false,
    "showDashes": true,
    "opacityScale": 0.55,
    "sizeScale": 1.4,
    "logoPngPath": "/logo.png"
  },
  "metadata": {
    "preserveOriginal": true,
    "author": "Anna",
    "copyright": "© Ostrana",
    "tagDescription": "",
    "tagTarget": " iptc_all "
  }
})");
}

TEST_F(SharedPresetFile, ClampsAndDefaultsWhenLoading) {
  struct Case {
    std::string body;  // members of the file
    std::string what;  // which member to check
    std::string want;
  };
  // Too small and too large are treated differently for the sizes. A maxKb of 5 or a targetPx of
  // 199 falls back to the default, while 5000 and 9000 are cut to the maximum. The scales are
  // clamped at both ends, so an opacity of 0.05 becomes 0.1, but an opacity of zero or less means
  // 1. The smallest values accepted here, 15 and 200, are kept as given.
  const Case kCases[] = {
      {R"("maxKb": 5)", "maxKb", "60"},
      {R"("maxKb": 5000)", "maxKb", "2000"},
      {R"("maxKb": 15)", "maxKb", "15"},
      {R"("targetPx": 150)", "targetPx", "600"},
      {R"("targetPx": 199)", "targetPx", "600"},
      {R"("targetPx": 200)", "targetPx", "200"},
      {R"("targetPx": 9000)", "targetPx", "4000"},
      {R"("targetPx": 800.9)", "targetPx", "800"},
      {R"("resizeMode": "  Height ")", "resizeMode", "height"},
      {R"("resizeMode": "WIDTH")", "resizeMode", "width"},
      {R"("resizeMode": "long edge")", "resizeMode", "long_edge"},
      {R"("resizeMode": "")", "resizeMode", "long_edge"},
      {R"("enhancement": "none")", "enhancement", "off"},
      {R"("enhancement": "high")", "enhancement", "low"},
      {R"("vignette": -61)", "vignette", "-60"},
      {R"("vignette": 12)", "vignette", "0"},
      {R"("vignette": -30)", "vignette", "-30"},
      {R"("version": 7)", "version", "1"},
      {R"("watermark": {"opacityScale": 0})", "opacityScale", "1"},
      {R"("watermark": {"opacityScale": -2})", "opacityScale", "1"},
      {R"("watermark": {"opacityScale": 0.05})", "opacityScale", "0.1"},
      {R"("watermark": {"opacityScale": 3})", "opacityScale", "1.5"},
      {R"("watermark": {"sizeScale": 0.5})", "sizeScale", "0.6"},
      {R"("watermark": {"sizeScale": 2})", "sizeScale", "1.4"},
      {R"("watermark": {"showDiagonals": true})", "showDiagonals", "false"},
      {R"("watermark": {"text": "Gara"})", "enabled+dashes", "true true"},
      {R"("watermark": {"text": "  Gara  "})", "text", "Gara"},
      {R"("metadata": {"tagDescription": "123"})", "tagDescription", ""},
      {R"("metadata": {"author": " A "})", "author+copyright", "A|© Ostrana"},
      {R"("metadata": {"tagTarget": " exif_both "})", "tagTarget", " exif_both "},
      {R"("metadata": null)", "preserveOriginal", "true"},
      {R"("maxKb": null)", "maxKb", "60"},
      {R"("unknown": [1, 2], "maxKb": 70)", "maxKb", "70"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    // Members missing from the body keep their defaults, also inside a nested object: a watermark
    // holding just a text is still enabled with dashes.
    const ProviniPresetConfig p = LoadText("{" + c.body + "}");
    // Stays empty when no branch below matches, so a misspelt member name fails in any case that
    // wants a non-empty value.
    std::string got;
    if (c.what == "maxKb") got = std::to_string(p.MaxKb);
    if (c.what == "targetPx") got = std::to_string(p.TargetPx);
    if (c.what == "resizeMode") got = p.ResizeMode;
    if (c.what == "enhancement") got = p.Enhancement;
    if (c.what == "vignette") got = std::to_string(p.Vignette);
    if (c.what == "version") got = std::to_string(p.Version);
    if (c.what == "opacityScale") got = base::FormatJsonNumber(p.Watermark.OpacityScale);
    if (c.what == "sizeScale") got = base::FormatJsonNumber(p.Watermark.SizeScale);
    if (c.what == "showDiagonals") got = p.Watermark.ShowDiagonals ? "true" : "false";
    if (c.what == "enabled+dashes") {
      got = std::string(p.Watermark.Enabled ? "true" : "false") + " " +
            (p.Watermark.ShowDashes ? "true" : "false");
    }
    if (c.what == "text") got = p.Watermark.Text;
    if (c.what == "tagDescription") got = p.Metadata.TagDescription;
    if (c.what == "author+copyright") got = p.Metadata.Author + "|" + p.Metadata.Copyright;
    if (c.what == "tagTarget") got = p.Metadata.TagTarget;
    if (c.what == "preserveOriginal") got = p.Metadata.PreserveOriginal ? "true" : "false";
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(SharedPresetFile, UnusableFilesGiveTheDefaults) {
  // Several entries pair a valid maxKb of 100 with a fault elsewhere. If the good member were
  // kept, MaxKb would be 100 rather than 60 and the comparison would fail.
  const std::string kFiles[] = {
      "",
      "{}x",
      R"({"maxKb": "100"})",                  // wrong type anywhere discards the whole file
      R"({"maxKb": 100, "watermark": {"enabled": "yes"}})",
      R"({"maxKb": 100, "watermark": "text"})",
      R"({"maxKb": 100, "metadata": {"author": 5}})",
      R"([1, 2, 3])",
      R"({"maxKb": 100)",
  };
  for (const auto& text : kFiles) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LoadText(text), DefaultProviniPresetConfig());
  }
  // No file at all.
  EXPECT_EQ(LoadSharedProviniPreset(dir_ + "/missing"), DefaultProviniPresetConfig());
  // "{}" alone is 2 bytes: too short to be read, defaults as well.
  EXPECT_EQ(LoadText("{}"), DefaultProviniPresetConfig());
}

TEST(ProofPreset, NormalisationIsIdempotent) {
  ProviniPresetConfig p;
  p.TargetPx = 100;
  p.MaxKb = 1;
  p.ResizeMode = "x";
  p.Watermark.OpacityScale = 9;
  p.Watermark.SizeScale = -1;
  // Values are normalised on saving and again on loading, so a second pass must not move them;
  // otherwise a preset would change each time it is stored and read back.
  const ProviniPresetConfig once = NormalizeProviniPreset(p);
  EXPECT_EQ(NormalizeProviniPreset(once), once);
  EXPECT_EQ(NormalizeProviniPreset(DefaultProviniPresetConfig()), DefaultProviniPresetConfig());
}

TEST(ProofPreset, PathFallsBackToTheDataFolderWhenBlank) {
  const std::string dir = engine::testing::MakeTempDir() + "/a/b";
  // The folder argument is trimmed before use, and both missing levels, a and b, are created by
  // asking for the path.
  EXPECT_EQ(SharedWatermarkPresetPath("  " + dir + " "), dir + "/watermark_preset.json");
  struct stat st {};
  EXPECT_EQ(stat(dir.c_str(), &st), 0) << "folder created on the way";
  // The test environment's XDG_CONFIG_HOME stands for the user's configuration folder.
  const std::string blank = SharedWatermarkPresetPath("  ");
  // Only the ending is compared, because the part before it depends on the environment the test
  // runs in.
  EXPECT_TRUE(base::EndsWith(blank, "/Korvane/watermark_preset.json")) << blank;
}

TEST_F(SharedPresetFile, ConcurrentSavesLeaveOneWholePreset) {
  // The two presets differ in several fields and by thousands of characters. A mixture, or a short
  // text written over a long one, would either fail to parse or equal neither of them.
  ProviniPresetConfig a = DefaultProviniPresetConfig();
  a.Watermark.Text = std::string(3000, 'A');
  a.MaxKb = 111;
  ProviniPresetConfig b = DefaultProviniPresetConfig();
  b.Watermark.Text = "B";
  b.TargetPx = 1234;
  b.Metadata.Author = std::string(5000, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    // The presets are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      // The status of a single save is ignored on purpose; only the file left at the end matters.
      for (int i = 0; i < 50; ++i) (void)SaveSharedProviniPreset(dir_, t % 2 ? a : b);
    });
  }
  for (auto& th : threads) th.join();
  // Parsed directly rather than through LoadSharedProviniPreset, which would answer a broken file
  // with the defaults and hide the cause.
  const auto parsed = base::ParseJson(ReadAll(path()));
  ASSERT_TRUE(parsed.has_value()) << "the file parses";
  // The base is a zero config, so a member missing from the file would not be filled in from the
  // defaults.
  const auto loaded = ProviniPresetFromJson(*parsed, ProviniPresetConfig{});
  ASSERT_TRUE(loaded.has_value());
  // Which thread saves last is not determined, so either preset is accepted.
  EXPECT_TRUE(*loaded == NormalizeProviniPreset(a) || *loaded == NormalizeProviniPreset(b));
}

}  // namespace
}  // namespace studio
