#include <sys/stat.h>

#include <fcntl.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "engine/tests/image_fixtures.h"
#include "engine/watermark.h"

namespace engine {
namespace {

using testing::EncodePng;
using testing::MakeSolid;
using testing::MakeTempDir;
using testing::WriteFileBytes;

// Changed pixels' bounding box: {x0, y0, x1, y1} exclusive ends, or all -1.
struct Bounds {
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
};
Bounds ChangedBounds(const Image& a, const Image& b) {
  Bounds r;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (std::equal(a.at(x, y), a.at(x, y) + 4, b.at(x, y))) continue;
      if (r.x0 < 0 || x < r.x0) r.x0 = x;
      if (r.y0 < 0) r.y0 = y;
      r.x1 = std::max(r.x1, x + 1);
      r.y1 = y + 1;
    }
  }
  return r;
}

// Sets the file's modification time so a rewrite is seen even on coarse clocks.
void SetMtime(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

WatermarkSettings LogoSettings(const std::string& path) {
  WatermarkSettings s = DefaultWatermarkSettings("PROVA");
  s.LogoPngPath = path;
  return s;
}

TEST(WatermarkLogo, IsScaledIntoItsBoxAndCentred) {
  const std::string dir = MakeTempDir();
  struct Case {
    int lw, lh;     // logo size
    Bounds placed;  // where it lands on a 100 x 100 picture at size 1
  };
  const Case cases[] = {
      {10, 5, {24, 37, 76, 63}},   // enlarged to 52 x 26
      {100, 2, {24, 42, 76, 58}},  // 52 x 1 raised to 16 rows
      {2, 100, {42, 36, 58, 64}},  // 1 x 28 raised to 16 columns
  };
  const Image src = MakeSolid(100, 100, 90, 90, 90);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lw << "x" << c.lh);
    const std::string path = dir + "/logo_" + std::to_string(c.lw) + ".png";
    WriteFileBytes(path, EncodePng(MakeSolid(c.lw, c.lh, 250, 250, 250)));
    const Image out = ApplyWatermark(src, LogoSettings(path));
    const Bounds b = ChangedBounds(src, out);
    EXPECT_EQ(b.x0, c.placed.x0);
    EXPECT_EQ(b.y0, c.placed.y0);
    EXPECT_EQ(b.x1, c.placed.x1);
    EXPECT_EQ(b.y1, c.placed.y1);
    // Inside: the shadow keeps 72 % (90 -> 65), then 72 % of the logo: 180 + 18.2.
    EXPECT_EQ(out.at(50, 50)[0], 198);
  }
}

TEST(WatermarkLogo, KeepsTheLogoTransparency) {
  const std::string dir = MakeTempDir();
  Image logo = MakeSolid(20, 10, 255, 0, 0);
  for (int y = 0; y < 10; ++y) {
    for (int x = 10; x < 20; ++x) logo.at(x, y)[3] = 0;  // right half transparent
  }
  const std::string path = dir + "/half.png";
  WriteFileBytes(path, EncodePng(logo));
  const auto cached = loadCachedWatermarkLogo(path);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->at(15, 5)[3], 0);
  EXPECT_EQ(cached->at(5, 5)[3], 255);
  EXPECT_EQ(cached->at(5, 5)[0], 255);

  const Image src = MakeSolid(200, 200, 90, 90, 90);
  const Image out = ApplyWatermark(src, LogoSettings(path));
  // 104 x 52 at (48, 74): the left half is red, the far right half untouched.
  EXPECT_GT(out.at(70, 100)[0], 150);
  EXPECT_EQ(out.at(140, 100)[0], 90);
}

TEST(WatermarkLogo, UnusableLogosFallBackToTheText) {
  const std::string dir = MakeTempDir();
  const std::string empty = dir + "/empty.png";
  WriteFileBytes(empty, {});
  const std::string text = dir + "/notes.png";
  WriteFileBytes(text, std::vector<std::uint8_t>(200, 'x'));
  const std::string thin = dir + "/thin.png";
  WriteFileBytes(thin, EncodePng(MakeSolid(40, 1, 255, 255, 255)));

  const Image src = MakeSolid(300, 200, 70, 70, 70);
  const Image textOnly = ApplyWatermark(src, LogoSettings(""));
  for (const std::string& path :
       {dir, empty, text, thin, dir + "/missing.png", std::string("   ")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(loadCachedWatermarkLogo(path));
    EXPECT_EQ(ApplyWatermark(src, LogoSettings(path)).pixels, textOnly.pixels);
  }
}

TEST(WatermarkLogo, DecodesAnUnchangedFileOnceAndAChangedFileAgain) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/logo.png";
  WriteFileBytes(path, EncodePng(MakeSolid(30, 10, 1, 2, 3)));
  SetMtime(path, 1'700'000'000);
  const auto first = loadCachedWatermarkLogo(path);
  ASSERT_TRUE(first);
  // The same unchanged file (the path trimmed) comes from the cache: the same image object.
  EXPECT_EQ(loadCachedWatermarkLogo(path).get(), first.get());
  EXPECT_EQ(loadCachedWatermarkLogo("  " + path + "\n").get(), first.get());

  WriteFileBytes(path, EncodePng(MakeSolid(12, 6, 9, 9, 9)));
  SetMtime(path, 1'700'000'100);
  const auto second = loadCachedWatermarkLogo(path);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second->width, 12);
  // The earlier image stays valid for whoever still holds it.
  EXPECT_EQ(first->width, 30);

  // Another file replaces the one entry; going back decodes again.
  const std::string other = dir + "/other.png";
  WriteFileBytes(other, EncodePng(MakeSolid(8, 8, 0, 0, 0)));
  EXPECT_EQ(loadCachedWatermarkLogo(other)->width, 8);
  const auto again = loadCachedWatermarkLogo(path);
  EXPECT_NE(again.get(), second.get());
  EXPECT_EQ(again->width, 12);
}

TEST(WatermarkLogo, DiagonalsLeaveAGapAroundTheLogo) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/logo.png";
  WriteFileBytes(path, EncodePng(MakeSolid(10, 5, 250, 250, 250)));
  const Image src = MakeSolid(100, 100, 90, 90, 90);
  WatermarkSettings s = LogoSettings(path);
  s.ShowDiagonals = true;
  const Image out = ApplyWatermark(src, s);
  EXPECT_NE(out.at(2, 2)[0], 90);  // a diagonal near the corner
  EXPECT_NE(out.at(97, 2)[0], 90);
  EXPECT_EQ(out.at(36, 36)[0], 90);  // inside the gap (0.58 x 26 rows around the middle)
  EXPECT_NE(out.at(30, 30)[0], 90);  // above the gap
}

}  // namespace
}  // namespace engine
