/*
 * Checks the scaling and blur code on synthetic pictures whose right answer can be worked out by
 * hand: flat colours, stripes and single bright pixels. Output sizes are tested first, then pixel
 * values. One test gives the same PNG to ImageMagick and compares the two results; it is skipped
 * where the tool is missing.
 */
#include "engine/resize.h"

#include <gtest/gtest.h>

#include "engine/decode.h"
#include "engine/gaussian_blur.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tiff_fixture.h"
#include "engine/tests/tool_runner.h"

namespace engine {
namespace {

using testing::MakePattern;
using testing::MakeSolid;

TEST(ResizeMaxSide, GivesTheSizesOfTheTable) {
  struct Case {
    int w, h, limit, wantW, wantH;
  };
  // The short side follows the long one: 6000 x 4000 at 1920 gives 4000 * 1920 / 6000 = 1280.
  const Case cases[] = {
      {6000, 4000, 1920, 1920, 1280},
      {4000, 6000, 1920, 1280, 1920},
      {3000, 3000, 1920, 1920, 1920},
      {800, 600, 1920, 800, 600},
      {100, 50, 5, 16, 8},     // a limit below 16 acts as 16
      {1000, 1, 100, 100, 1},  // never below one pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.limit);
    EXPECT_EQ(ResizeMaxSideDims(c.w, c.h, c.limit), std::make_pair(c.wantW, c.wantH));
    // Above two million pixels only the computed size is checked, so no 24-megapixel picture is
    // built. The 800 x 600, 100 x 50 and 1000 x 1 rows are scaled for real.
    if (static_cast<long>(c.w) * c.h > 2'000'000) continue;
    Image out = ResizeMaxSide(MakeSolid(c.w, c.h, 1, 2, 3), c.limit);
    EXPECT_EQ(out.width, c.wantW);
    EXPECT_EQ(out.height, c.wantH);
  }
}

TEST(ResizeMaxSide, NeverEnlargesAndCopiesUnchanged) {
  Image src = MakePattern(800, 600);
  Image out = ResizeMaxSide(src, 1920);
  EXPECT_EQ(out.pixels, src.pixels);
  // Equal contents at another address: the result owns its buffer even when nothing had to be
  // scaled.
  EXPECT_NE(out.pixels.data(), src.pixels.data());
  EXPECT_TRUE(ResizeMaxSide(Image(), 100).empty());
}

TEST(ResizeProvino, FollowsTheMode) {
  struct Case {
    const char* mode;
    int target, wantW, wantH;
  };
  // A width of 10 acts as 64, and 800 * 64 / 1200 = 42.67 rounds to 43. A height of 5000 would
  // enlarge, so the size stays 1200 x 800.
  const Case cases[] = {
      {"WIDTH ", 120, 120, 80}, {"height", 120, 180, 120}, {"long_edge", 120, 120, 80},
      {"", 120, 120, 80},       {"width", 10, 64, 43},     {"height", 5000, 1200, 800},
  };
  // The 6000 x 4000 cases scaled down by five: the same rounding.
  const Image src = MakeSolid(1200, 800, 50, 60, 70);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Image out = ResizeProvino(src, c.target, c.mode);
    EXPECT_EQ(out.width, c.wantW);
    EXPECT_EQ(out.height, c.wantH);
  }
}

TEST(ScaleCatmullRom, KeepsFlatColoursAndTheInputUnchanged) {
  const Image src = MakeSolid(1001, 333, 200, 100, 7);
  const Image copy = src;
  // A flat colour survives exactly only if the kernel weights sum to one at every position,
  // borders included. The sizes reach from a single pixel to an enlargement.
  for (auto [w, h] : {std::pair{100, 33}, {10, 3}, {1, 1}, {1500, 500}}) {
    Image out = ScaleCatmullRom(src, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    EXPECT_EQ(testing::MeanAbsDiff(out, MakeSolid(w, h, 200, 100, 7)), 0.0);
  }
  EXPECT_EQ(src.pixels, copy.pixels);
}

TEST(ScaleCatmullRom, AveragesFineDetailOnLargeReductions) {
  // One-pixel black and white stripes: a kernel that did not widen would alias into stripes.
  Image src(1000, 100);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      std::uint8_t v = (x % 2) ? 255 : 0;
      std::uint8_t* p = src.at(x, y);
      p[0] = p[1] = p[2] = v;
    }
  }
  Image out = ScaleCatmullRom(src, 100, 10);
  // Each output pixel spans ten columns, five black and five white, so the mean is 127.5. Two
  // columns at either side are left out because the kernel reaches past the picture there.
  for (int x = 2; x < 98; ++x) EXPECT_NEAR(out.at(x, 5)[0], 128, 3) << x;
}

// Our resampler against ImageMagick's Catmull-Rom on the same picture.
TEST(ScaleCatmullRom, MatchesImageMagickWithinOneLevel) {
  SKIP_WITHOUT_TOOL("convert");
  const std::string dir = testing::MakeTempDir();
  const Image src = MakePattern(1200, 800);
  testing::WriteFileBytes(dir + "/src.png", testing::EncodePng(src));
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{600, 400}, Case{120, 80}, Case{1000, 667}, Case{1500, 1000}}) {
    SCOPED_TRACE(c.w);
    const std::string out = dir + "/out.png";
    int status = -1;
    // The "!" makes ImageMagick produce exactly this size instead of fitting the picture inside
    // it.
    ASSERT_TRUE(testing::RunTool({"convert", dir + "/src.png", "-filter", "Catrom", "-resize",
                                  std::to_string(c.w) + "x" + std::to_string(c.h) + "!", out},
                                 &status));
    ASSERT_EQ(status, 0);
    auto theirs = DecodeImageBytes(testing::ReadFileBytes(out));
    ASSERT_TRUE(theirs.ok()) << theirs.error();
    Image ours = ScaleCatmullRom(src, c.w, c.h);
    EXPECT_LE(testing::MeanAbsDiff(ours, *theirs), 1.0);
  }
}

TEST(GaussianBlurPass, KeepsFlatColoursAndSpreadsOnePixel) {
  EXPECT_EQ(gaussianBlurPass(MakeSolid(5, 4, 10, 20, 30)).pixels,
            MakeSolid(5, 4, 10, 20, 30).pixels);
  Image dot = MakeSolid(5, 5, 0, 0, 0);
  dot.at(2, 2)[0] = 255;
  Image out = gaussianBlurPass(dot);
  // The 3 x 3 weights are 4 in the centre, 2 beside it and 1 at the corners, over 16. Integer
  // division truncates: 63, 31 and 15.
  EXPECT_EQ(out.at(2, 2)[0], 255 * 4 / 16);
  EXPECT_EQ(out.at(1, 2)[0], 255 * 2 / 16);
  EXPECT_EQ(out.at(2, 3)[0], 255 * 2 / 16);
  EXPECT_EQ(out.at(1, 1)[0], 255 * 1 / 16);
  EXPECT_EQ(out.at(0, 0)[0], 0);
  EXPECT_EQ(out.at(2, 2)[1], 0);
  EXPECT_EQ(out.at(2, 2)[3], 255);
}

TEST(GaussianBlurPass, RepeatsEdgePixels) {
  Image corner = MakeSolid(3, 3, 0, 0, 0);
  // 160 divides by 16, so the expected 90 is exact and rounding plays no part.
  corner.at(0, 0)[2] = 160;
  // The corner sees itself four times over (clamped neighbours): (4+2+2+1)/16 of 160.
  EXPECT_EQ(gaussianBlurPass(corner).at(0, 0)[2], 160 * 9 / 16);
}

}  // namespace
}  // namespace engine
