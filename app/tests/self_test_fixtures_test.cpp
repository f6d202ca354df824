/*
 * Checks the self-test's generated inputs: the synthetic arena photo, the luminance measurement
 * over it and the minimal workbook. Photo tests draw the image at a fixed size, then compare
 * single pixels or area means with known colours, so changing the drawing's proportions or colours
 * means changing the tables here too. The workbook test writes to a scratch folder and reads back
 * through the session's own loader, so writer and reader are held to agree.
 */
#include "app/self_test_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session/excel_reader.h"

namespace app {
namespace {

double Lum(Rgb8 c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

TEST(ArenaPhoto, AreasHoldTheirColours) {
  // 2600 x 1733 as the self-test makes it: each point lies inside exactly one area.
  const engine::Image img = makeArenaTestPhoto(2600, 1733);
  ASSERT_EQ(img.width, 2600);
  ASSERT_EQ(img.height, 1733);
  struct Case {
    const char* area;
    int x, y;
    Rgb8 want;
  };
  // Points sit on either side of edges: x = 48 is still bar and x = 49 is sky, so a bar one column
  // wider or narrower fails. The second bar starts at 35 + 2600/10 = 295.
  const Case kCases[] = {
      {"sky", 10, 10, {248, 250, 252}},
      {"first bar", 35, 10, {24, 24, 28}},
      {"last column of the first bar", 48, 400, {24, 24, 28}},
      {"just after the first bar", 49, 10, {248, 250, 252}},
      {"second bar (35 + width/10)", 295, 430, {24, 24, 28}},
      {"background under the bars", 10, 500, {42, 38, 34}},
      {"ground", 100, 1700, {56, 44, 31}},
      {"dark subject", 700, 800, {42, 26, 18}},
      {"bright patch", 2000, 900, {242, 242, 242}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.area);
    const std::uint8_t* p = img.at(c.x, c.y);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Rgb8{p[0], p[1], p[2]}), c.want);
    EXPECT_EQ(p[3], 255);
  }
}

TEST(ArenaPhoto, RectanglesAreClippedAndTinyImagesWork) {
  engine::Image img(4, 3);
  // Right and bottom bounds are exclusive: after clipping, columns 0 and 1 of all three rows are
  // painted and column 2 stays 0.
  fillTestRect(img, -5, -5, 2, 100, {9, 8, 7});
  EXPECT_EQ(img.at(1, 2)[0], 9);
  EXPECT_EQ(img.at(2, 0)[0], 0);
  // Narrower than ten pixels: the bar step is 0 and must not loop forever.
  const engine::Image tiny = makeArenaTestPhoto(7, 5);
  EXPECT_EQ(tiny.width, 7);
}

TEST(ArenaPhoto, MeanLuminanceOfKnownAreas) {
  const engine::Image img = makeArenaTestPhoto(2600, 1733);
  const int w = 2600, h = 1733;
  struct Case {
    const char* area;
    int x0, y0, x1, y1;
    double want;
  };
  // Integer division places the edges: the subject spans x 520 to 1300 and y 577 to 1247. Areas
  // without pixels must give 0.
  const Case kCases[] = {
      {"dark subject", w / 5, h / 3, w / 2, h * 72 / 100, Lum({42, 26, 18})},
      {"bright patch", w * 68 / 100, h * 42 / 100, w * 92 / 100, h * 64 / 100,
       Lum({242, 242, 242})},
      // Below the subject, which reaches into the ground down to 72% of the height.
      {"ground, clipped to the image", -50, h * 72 / 100, w + 50, h + 500, Lum({56, 44, 31})},
      {"empty", 10, 10, 10, 20, 0},
      {"inverted", 20, 20, 10, 10, 0},
      {"outside", w + 5, 0, w + 50, 10, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.area);
    EXPECT_NEAR(measureMeanLum(img, c.x0, c.y0, c.x1, c.y1), c.want, 1e-9);
  }
  // Half sky, half background: the mean of the two.
  engine::Image two(2, 1);
  fillTestRect(two, 0, 0, 1, 1, {248, 250, 252});
  fillTestRect(two, 1, 0, 2, 1, {42, 38, 34});
  EXPECT_NEAR(measureMeanLum(two, 0, 0, 2, 1), (Lum({248, 250, 252}) + Lum({42, 38, 34})) / 2,
              1e-9);
}

TEST(MinimalXlsx, ReadsBackAsOneCompetitorWithTheJoinedLabel) {
  std::string dir = std::string(std::getenv("TMPDIR")) + "/xlsx.XXXXXX";
  // mkdtemp replaces the X's in place, so dir then holds the real folder name.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/gara.xlsx";
  // Twice: the second write truncates the first.
  ASSERT_TRUE(createMinimalXlsx(path).ok());
  ASSERT_TRUE(createMinimalXlsx(path).ok());
  auto table = session::LoadCompetitorsTable(path);
  ASSERT_TRUE(table.ok()) << table.error();
  ASSERT_EQ(table->Rows.size(), 1u);
  EXPECT_EQ(table->Rows[0].Label, std::string("104 | ") + kSampleRider + " | " + kSampleHorse);
  // A missing parent folder is reported as an error.
  EXPECT_FALSE(createMinimalXlsx(dir + "/missing/gara.xlsx").ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app
