/*
 * Runs ExportProvinoWithPreset on generated images and compares what it reports with what the
 * returned JPEG bytes hold: pixel size, byte budget, and tag fields read back with exiftool.
 * Export tests start from the default preset and override the fields under test, so their results
 * also rest on those defaults. ProofDecodeMinSide is tested apart, on a file on disk, since it
 * takes a path and answers with a side length or 0.
 */
#include "studio/proof_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/decode.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tool_runner.h"

namespace studio {
namespace {

using engine::testing::ExifTool;

// Fine noise over a pattern: a JPEG of it is large, so byte budgets actually bind.
engine::Image Noisy(int w, int h) {
  engine::Image img = engine::testing::MakePattern(w, h);
  // The fixed seed gives the same noise on each run, so the encoded sizes do not vary from one run
  // to the next.
  std::uint32_t seed = 7;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = img.at(x, y);
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // The top six bits give 0 to 63, so the offset runs from -32 to 31. Clamping before the
        // cast stops wrap-around: 250 + 31 is stored as 255, not 25.
        px[c] = static_cast<std::uint8_t>(std::clamp<int>(px[c] + static_cast<int>(seed >> 26) - 32, 0, 255));
      }
    }
  }
  return img;
}

// An undecodable JPEG yields a default config, so the caller's size checks fail instead of an
// error result being dereferenced.
engine::ImageConfig SizeOf(const engine::JpegBytes& bytes) {
  auto cfg = engine::decodeImageConfig(bytes);
  return cfg.ok() ? *cfg : engine::ImageConfig{};
}

TEST(ProofMaker, SizeFollowsPresetAndNeverEnlarges) {
  struct Case {
    int w, h;
    std::int64_t target;
    std::string mode;
    int wantW, wantH;
  };
  // The preset names one side and the other follows the aspect ratio: 800x1200 at width 600 gives
  // 1200 * 600 / 800 = 900, while long_edge 600 gives 800 * 600 / 1200 = 400.
  const Case kCases[] = {
      {1200, 800, 600, "long_edge", 600, 400},
      {800, 1200, 600, "long_edge", 400, 600},
      {1200, 800, 600, "width", 600, 400},
      {800, 1200, 600, "width", 600, 900},
      {800, 1200, 300, "height", 200, 300},
      {500, 300, 600, "long_edge", 500, 300},  // smaller photos keep their size
      {500, 900, 600, "width", 500, 900},
      {1200, 800, 100, "long_edge", 600, 400},  // below 200 means the default 600
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.mode);
    ProviniPresetConfig p = DefaultProviniPresetConfig();
    p.TargetPx = c.target;
    p.ResizeMode = c.mode;
    const auto src = engine::testing::MakePattern(c.w, c.h);
    const auto r = ExportProvinoWithPreset(src, {}, "", p, "");
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_EQ(r.Width, c.wantW);
    EXPECT_EQ(r.Height, c.wantH);
    // Width and Height are only what the export claims; the size is read again from the JPEG
    // itself.
    const auto cfg = SizeOf(r.Bytes);
    EXPECT_EQ(cfg.width, c.wantW);
    EXPECT_EQ(cfg.height, c.wantH);
    EXPECT_EQ(src.width, c.w) << "source unchanged";
  }
}

TEST(ProofMaker, BudgetIsMaxKbTimesOneThousandBytes) {
  const auto src = Noisy(1500, 1000);
  struct Case {
    std::int64_t maxKb, wantBudget, lowerBudget;
  };
  // 5 is below the floor and means 60; 100 means 100,000 bytes, not 102,400.
  const Case kCases[] = {{5, 60'000, 5'000}, {60, 60'000, 15'000}, {100, 100'000, 60'000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.maxKb);
    ProviniPresetConfig p = DefaultProviniPresetConfig();
    p.MaxKb = c.maxKb;
    p.TargetPx = 900;
    const auto r = ExportProvinoWithPreset(src, {}, "", p, "");
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_LE(static_cast<std::int64_t>(r.Bytes.size()), c.wantBudget);
    // The lower bound shows which budget applied. More than 5,000 bytes means 5 was not taken
    // literally, and more than 60,000 means 100 did not fall back to 60.
    EXPECT_GT(static_cast<std::int64_t>(r.Bytes.size()), c.lowerBudget)
        << "the budget used is the larger one";
  }
}

TEST(ProofMaker, TagIsTheTrimmedDescriptionInTheNamedField) {
  SKIP_WITHOUT_TOOL("exiftool");
  const std::string dir = engine::testing::MakeTempDir();
  struct Case {
    std::string target, field, tag, want;
  };
  const Case kCases[] = {
      {"", "EXIF:ImageDescription", "  123 Rossi  ", "123 Rossi"},
      {"exif_desc", "XMP:Description", "77 Bianchi", "77 Bianchi"},
      {"exif_comment", "EXIF:UserComment", "\t42 Verdi ", "42 Verdi"},
      {"iptc_caption", "IPTC:Caption-Abstract", "9 Neri", "9 Neri"},
      {"iptc_headline", "IPTC:Headline", "8 Gialli", "8 Gialli"},
      {"", "EXIF:ImageDescription", "   ", ""},
  };
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target + " " + c.field);
    ProviniPresetConfig p = DefaultProviniPresetConfig();
    p.Metadata.TagTarget = c.target;
    // A different text here makes a leak visible: in the blank-tag case, it would turn up where an
    // empty field is expected.
    p.Metadata.TagDescription = "preset's own text, never written";
    const auto r = ExportProvinoWithPreset(engine::testing::MakePattern(900, 600), {}, c.tag, p, "");
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    const std::string path = dir + "/p" + std::to_string(i++) + ".jpg";
    ASSERT_TRUE(engine::atomicWriteFile(
                    path, std::string_view(reinterpret_cast<const char*>(r.Bytes.data()), r.Bytes.size()))
                    .ok());
    EXPECT_EQ(ExifTool(path, c.field), c.want);
    EXPECT_EQ(ExifTool(path, "EXIF:Artist"), "Ostrana");
    if (c.want.empty()) {
      EXPECT_EQ(ExifTool(path, "XMP:Description"), "");
    }
  }
}

TEST(ProofMaker, DecodeSideCoversTheFixedSide) {
  const std::string dir = engine::testing::MakeTempDir();
  const auto jpeg = engine::encodeJpeg(engine::testing::MakePattern(800, 1200), 80);
  ASSERT_TRUE(jpeg.ok());
  engine::testing::WriteFileBytes(dir + "/p.jpg", *jpeg);
  struct Case {
    std::string mode;
    std::int64_t target;
    int want;
  };
  // For width 800 the same sum gives 800 * 1200 / 800 + 2 = 1202, more than the photo's 1200,
  // hence 0.
  const Case kCases[] = {
      {"long_edge", 600, 600},
      {"width", 300, 452},   // 300 x 1200 / 800 + 2
      {"height", 300, 452},  // the fixed side may be the short one after a turn
      {"width", 800, 0},     // needs the whole photo
  };
  ProviniPresetConfig p = DefaultProviniPresetConfig();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.target));
    p.ResizeMode = c.mode;
    p.TargetPx = c.target;
    EXPECT_EQ(ProofDecodeMinSide(dir + "/p.jpg", p), c.want);
  }
  // A file that cannot be read gives 0 as well, the same answer as for a whole-photo decode.
  EXPECT_EQ(ProofDecodeMinSide(dir + "/missing.jpg", p), 0);
}

}  // namespace
}  // namespace studio
