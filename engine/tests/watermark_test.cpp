/*
 * Tests the watermark from its settings down to single pixel steps. The first tests cover defaults
 * and JSON. The middle ones call ApplyWatermark on flat grey pictures, where a change stands out
 * against one known value, or render the band and diagonal planes directly and measure where
 * coverage lies. The last ones feed the step functions tiny inputs whose results can be worked out
 * by hand. Small helpers reduce pictures and planes to row and column positions, which are then
 * compared with the expected geometry.
 */
#include "engine/watermark.h"

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/watermark_steps.h"

namespace engine {
namespace {

Image Gray(int w, int h, std::uint8_t v) {
  Image img(w, h);
  // Fills the three colour bytes of each pixel; alpha stays as the Image constructor left it.
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = v;
  }
  return img;
}

// Rows in which any pixel differs between the two images: [first, last] or {-1, -1}.
std::pair<int, int> ChangedRows(const Image& a, const Image& b) {
  int first = -1, last = -1;
  for (int y = 0; y < a.height; ++y) {
    // Compares the whole row, alpha included. Height and stride come from a, so b needs the same
    // dimensions.
    if (!std::equal(a.row(y), a.row(y) + a.stride(), b.row(y))) {
      if (first < 0) first = y;
      last = y;
    }
  }
  return {first, last};
}

// First and last column holding any coverage, or {-1, -1}.
std::pair<int, int> InkColumns(const FloatPlane& p) {
  int first = -1, last = -1;
  for (int x = 0; x < p.width; ++x) {
    for (int y = 0; y < p.height; ++y) {
      if (p.at(x, y) > 0) {
        if (first < 0) first = x;
        last = x;
        // One covered pixel settles the column. Columns are visited from left to right, so last
        // ends on the rightmost one.
        break;
      }
    }
  }
  return {first, last};
}

// Coverage must be above zero to count, the same rule InkColumns uses.
bool HasInk(const FloatPlane& p) {
  for (float v : p.v) {
    if (v > 0) return true;
  }
  return false;
}

WatermarkSettings TextSettings(const std::string& text) {
  WatermarkSettings s = DefaultWatermarkSettings(text);
  return s;
}

TEST(WatermarkSettings, DefaultsForAText) {
  // The outer blanks and the tab are trimmed, while the blank between the words stays.
  const WatermarkSettings s = DefaultWatermarkSettings("  Foto Rossi \t");
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Text, "Foto Rossi");
  EXPECT_TRUE(s.ShowDashes);
  EXPECT_FALSE(s.ShowDiagonals);
  EXPECT_EQ(s.OpacityScale, 1);
  EXPECT_EQ(s.SizeScale, 1);
  EXPECT_EQ(s.LogoPngPath, "");
}

TEST(WatermarkSettings, JsonLeavesOutAnEmptyLogoAndIgnoresWrongTypes) {
  WatermarkSettings s = DefaultWatermarkSettings("ABC");
  // Compares the exact string, which also fixes the key order and the writing of the scales as 1
  // without decimals.
  EXPECT_EQ(base::WriteJson(WatermarkSettingsToJson(s)),
            R"({"enabled":true,"text":"ABC","showDiagonals":false,"showDashes":true,)"
            R"("opacityScale":1,"sizeScale":1})");
  s.LogoPngPath = "/tmp/logo.png";
  s.OpacityScale = 0.8;
  const base::Json j = WatermarkSettingsToJson(s);
  EXPECT_EQ(j["logoPngPath"], "/tmp/logo.png");
  // The fallback here is a default-built object, so the path and the opacity have to come from the
  // JSON.
  const WatermarkSettings back = WatermarkSettingsFromJson(j, WatermarkSettings{});
  EXPECT_EQ(back.LogoPngPath, s.LogoPngPath);
  EXPECT_EQ(back.OpacityScale, 0.8);
  EXPECT_TRUE(back.ShowDashes);

  const auto odd = base::ParseJson(R"({"enabled":"yes","text":7,"sizeScale":"big"})");
  ASSERT_TRUE(odd.has_value());
  // Wrongly typed values are replaced from s, the second argument, so the text stays ABC rather
  // than becoming 7.
  const WatermarkSettings kept = WatermarkSettingsFromJson(*odd, s);
  EXPECT_TRUE(kept.Enabled);
  EXPECT_EQ(kept.Text, "ABC");
  EXPECT_EQ(kept.SizeScale, 1);
}

TEST(ApplyWatermark, DisabledGivesAnUnchangedCopy) {
  const Image src = Gray(120, 80, 90);
  WatermarkSettings s = TextSettings("PROVA");
  s.Enabled = false;
  // Diagonals are switched on as well, to show that a disabled watermark draws none of its parts.
  s.ShowDiagonals = true;
  const Image out = ApplyWatermark(src, s);
  EXPECT_EQ(out.width, 120);
  EXPECT_EQ(out.pixels, src.pixels);
  EXPECT_TRUE(ApplyWatermark(Image(), TextSettings("X")).empty());
}

TEST(ApplyWatermark, ClampsSizeAndOpacity) {
  const Image src = Gray(330, 220, 60);
  struct Case {
    double size, op, sameSize, sameOp;
  };
  // Each row pairs a raw size and opacity with the values that must give identical pixels. Size is
  // held between 0.4 and 1.8, opacity ends at 1.6, and a NaN size acts like the lower limit 0.4.
  const Case cases[] = {
      {5, 1, 1.8, 1},
      {0.1, 1, 0.4, 1},
      {1, 3, 1, 1.6},
      {std::numeric_limits<double>::quiet_NaN(), 1, 0.4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.op);
    WatermarkSettings a = TextSettings("GARA 2026");
    // With the diagonals on, the comparison covers the lines as well as the text.
    a.ShowDiagonals = true;
    WatermarkSettings b = a;
    a.SizeScale = c.size;
    a.OpacityScale = c.op;
    b.SizeScale = c.sameSize;
    b.OpacityScale = c.sameOp;
    EXPECT_EQ(ApplyWatermark(src, a).pixels, ApplyWatermark(src, b).pixels);
  }
  // Opacity below zero draws nothing visible.
  WatermarkSettings none = TextSettings("GARA 2026");
  none.ShowDiagonals = true;
  none.OpacityScale = -1;
  EXPECT_EQ(ApplyWatermark(src, none).pixels, src.pixels);
}

TEST(ApplyWatermark, TextBandCoversTheMiddleRowsOnly) {
  // 3000 x 2000 at size 1: span 1980, unit 6, cap height 114, half band 183 rows.
  const Image src = Gray(3000, 2000, 128);
  const TextBandMasks band = renderTextBandMasks(3000, 2000, "FINISH LINE", true, 1980);
  // The middle row is 1000, so the band runs from 1000 - 183 to 1000 + 183. Its bottom is
  // exclusive: the plane has 366 rows and the last row allowed to change is 1182.
  EXPECT_EQ(band.top, 817);
  EXPECT_EQ(band.bottom, 1183);
  EXPECT_EQ(band.bold.width, 3000);
  EXPECT_EQ(band.bold.height, 366);

  const Image out = ApplyWatermark(src, TextSettings("FINISH LINE"));
  const auto [first, last] = ChangedRows(src, out);
  EXPECT_GE(first, 817);
  EXPECT_LE(last, 1182);
  // Changes are needed on both sides of the middle, or a band drawn in one half would pass.
  EXPECT_LT(first, 1000);
  EXPECT_GT(last, 1000);
}

TEST(ApplyWatermark, DashesSpanTheTargetWidthCentred) {
  struct Case {
    int w, h;
    double span;  // targetSpanW at size 1
  };
  // Landscape spans are 0.66 of the width (3000 gives 1980) and portrait spans 0.78 (2000 gives
  // 1560).
  const Case cases[] = {{3000, 2000, 1980}, {2000, 3000, 1560}, {600, 400, 396}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // The house mark fills the available span exactly, so the dashes mark its ends.
    const TextBandMasks band = renderTextBandMasks(c.w, c.h, "TORCH NAD GIRTH", true, c.span);
    const auto [first, last] = InkColumns(band.dash);
    // For 3000 columns the dashes begin at 1500 - 990 = 510. The other end, 1500 + 990 = 2490, is
    // exclusive, so the last covered column is 2489.
    EXPECT_EQ(first, static_cast<int>(std::floor(c.w / 2.0 - c.span / 2)));
    EXPECT_EQ(last, static_cast<int>(std::ceil(c.w / 2.0 + c.span / 2)) - 1);
  }
  // The renderer picks the span by orientation: compare with a direct rendering.
  const Image portrait = Gray(400, 600, 50);
  const Image out = ApplyWatermark(portrait, TextSettings("TORCH NAD GIRTH"));
  // 0.78 x 400 = 312 wide: the first changed column is near 44.
  int firstCol = -1;
  // Stops at the leftmost column with a change. If nothing changed, firstCol stays -1 and the
  // lower bound below fails.
  for (int x = 0; x < 400 && firstCol < 0; ++x) {
    for (int y = 0; y < 600; ++y) {
      if (out.at(x, y)[0] != 50) {
        firstCol = x;
        break;
      }
    }
  }
  // (400 - 312) / 2 = 44, with one column of tolerance on each side.
  EXPECT_GE(firstCol, 43);
  EXPECT_LE(firstCol, 45);
}

TEST(ApplyWatermark, RecognisesTheHouseMarkIgnoringCaseAndBlanks) {
  struct Case {
    const char* text;
    bool mark;
  };
  const Case cases[] = {
      {"TORCH NAD GIRTH", true},       {"torch nad girth", true},     {"  TorchNadGirth ", true},
      {"T O R C H  NAD GIRTH", true},  {"\tTORCH NAD GIRTH\n", true},  // trimmed first
      {"TORCH\tNAD GIRTH", false},  // only blanks are removed inside
      {"TORCH\u00a0NAD GIRTH", false}, {"TORCH NAD GIRTHS", false},   {"TORCH NAD", false},
      {"TORCH-NAD-GIRTH", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The span 653.4 is 0.66 x 990. Recognition shows in the light plane, which gets coverage for
    // the house mark alone; other texts are drawn in bold only.
    const TextBandMasks band = renderTextBandMasks(990, 660, c.text, false, 653.4);
    EXPECT_TRUE(HasInk(band.bold));
    EXPECT_EQ(HasInk(band.light), c.mark);
    if (c.mark) {
      // The light letters (N A D) sit between bold ones.
      const auto [lf, ll] = InkColumns(band.light);
      const auto [bf, bl] = InkColumns(band.bold);
      // The 100-column margins at both ends would catch light strokes among the first or last
      // letters.
      EXPECT_GT(lf, bf + 100);
      EXPECT_LT(ll, bl - 100);
    }
  }
}

TEST(ApplyWatermark, LowerCaseLettersOfAnyLatinAlphabetAreDrawnAsTheirCapitals) {
  struct Case {
    const char* lower;
    const char* upper;
  };
  const Case kCases[] = {
      {"citt\u00e0", "CITT\u00c0"},
      {"gara d'autunno", "GARA D'AUTUNNO"},
      {"\u00e8\u00e9\u00ec\u00f2\u00f9\u00e7\u00f1\u00e4\u00f6\u00fc", "\u00c8\u00c9\u00cc\u00d2\u00d9\u00c7\u00d1\u00c4\u00d6\u00dc"},
      {"\u0142\u00f8\u0161\u017e\u0151", "\u0141\u00d8\u0160\u017d\u0150"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lower);
    const TextBandMasks lower = renderTextBandMasks(990, 660, c.lower, true, 653.4);
    const TextBandMasks upper = renderTextBandMasks(990, 660, c.upper, true, 653.4);
    EXPECT_EQ(lower.bold.v, upper.bold.v);
    // Two blank planes would also be equal, so coverage is checked separately.
    EXPECT_TRUE(HasInk(lower.bold));
  }
  // And not as the box of an unknown character: "\u00e0" is the A with its grave above it,
  // inside the band.
  const TextBandMasks a = renderTextBandMasks(990, 660, "A", false, 653.4);
  const TextBandMasks grave = renderTextBandMasks(990, 660, "\u00e0", false, 653.4);
  const TextBandMasks acute = renderTextBandMasks(990, 660, "\u00e1", false, 653.4);
  // Rows of the two planes are compared by index below, which needs equal heights.
  ASSERT_EQ(a.bold.height, grave.bold.height);
  // A replacement box would look the same for both characters, so a difference shows that each
  // accent is really drawn.
  EXPECT_NE(grave.bold.v, acute.bold.v);
  // letterTop is the first covered row of the plain A; markTop and markBottom enclose the rows in
  // which the accent makes a difference.
  int letterTop = -1, markTop = -1, markBottom = -1;
  for (int y = 0; y < a.bold.height; ++y) {
    bool inLetter = false, differs = false;
    for (int x = 0; x < a.bold.width; ++x) {
      inLetter = inLetter || a.bold.at(x, y) > 0;
      differs = differs || a.bold.at(x, y) != grave.bold.at(x, y);
    }
    if (inLetter && letterTop < 0) letterTop = y;
    if (differs) {
      if (markTop < 0) markTop = y;
      markBottom = y;
    }
  }
  ASSERT_GE(markTop, 0) << "the grave is drawn";
  // A mark touching row 0 could have been cut by the band's upper edge, so one free row is
  // required.
  EXPECT_GT(markTop, 0) << "the grave stays inside the band";
  // The mark may reach one row below the top row of the letter, but no further.
  EXPECT_LE(markBottom, letterTop + 1) << "the grave sits above the letter";
}

TEST(ApplyWatermark, LongTextShrinksToStayInsideItsSpan) {
  const TextBandMasks band =
      renderTextBandMasks(600, 400, "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789", true, 396);
  // The span covers columns (600 - 396) / 2 = 102 to 102 + 396 - 1 = 497, and the shrunken letters
  // must lie within them.
  const auto [first, last] = InkColumns(band.bold);
  ASSERT_GE(first, 0);
  EXPECT_GE(first, 102);  // the dashes and their gaps take the ends of the 396-pixel span
  EXPECT_LE(last, 497);
  // A short text keeps its letters no further apart than 0.55 of the cap height.
  const TextBandMasks shortBand = renderTextBandMasks(600, 400, "AB", false, 396);
  const auto [sf, sl] = InkColumns(shortBand.bold);
  // The cap height is 22.8 for 400 rows, as 114 is for 2000. Two letters of 0.76 cap heights take
  // 34.7 columns and the widest gap 12.5 more; with 2 columns of slack the distance must lie
  // between 32.7 and 49.2.
  EXPECT_LT(sl - sf, 2 * 0.76 * 22.8 + 0.55 * 22.8 + 2);
  EXPECT_GT(sl - sf, 2 * 0.76 * 22.8 - 2);
}

TEST(ApplyWatermark, BlankTextDrawsNoBandButDiagonalsWithoutGap) {
  const Image src = Gray(300, 200, 40);
  WatermarkSettings s = TextSettings("   ");
  // Dashes are part of the text band, so asking for them without a text must still draw nothing.
  s.ShowDashes = true;
  EXPECT_EQ(ApplyWatermark(src, s).pixels, src.pixels);

  s.ShowDiagonals = true;
  const Image out = ApplyWatermark(src, s);
  EXPECT_NE(out.at(150, 100)[0], 40);  // the diagonals cross in the middle
  EXPECT_NE(out.at(3, 2)[0], 40);
  // At row 20 the corner-to-corner diagonals pass near columns 30 and 270, far from this pixel.
  EXPECT_EQ(out.at(150, 20)[0], 40);

  const FloatPlane gap = renderDiagonalsMask(300, 200, true, 1.3, 20);
  const FloatPlane full = renderDiagonalsMask(300, 200, false, 1.3, 20);
  EXPECT_EQ(gap.at(150, 100), 0);
  EXPECT_GT(full.at(150, 100), 0);
  // The gap reaches 20 rows either side of row 100. The loop checks rows 81 to 118 and leaves out
  // the rows at its borders.
  for (int y = 81; y < 119; ++y) {
    for (int x = 0; x < 300; ++x) ASSERT_EQ(gap.at(x, y), 0) << x << "," << y;
  }
  // Both points lie on the falling diagonal, one above the gap and one below it, so the line must
  // continue on each side.
  EXPECT_GT(gap.at(60, 40), 0);
  EXPECT_GT(gap.at(240, 160), 0);
}

TEST(ApplyWatermark, ManyThreadsGetTheSameResult) {
  const Image src = Gray(400, 300, 100);
  WatermarkSettings s = TextSettings("TORCH NAD GIRTH");
  s.ShowDiagonals = true;
  const Image want = ApplyWatermark(src, s);
  std::vector<Image> got(4);
  {
    // A jthread joins when it is destroyed, so leaving this block waits for all four results
    // before they are compared. Each thread writes its own element of got, which is sized
    // beforehand and keeps its addresses.
    std::vector<std::jthread> threads;
    for (auto& g : got) threads.emplace_back([&] { g = ApplyWatermark(src, s); });
  }
  for (const Image& g : got) EXPECT_EQ(g.pixels, want.pixels);
}

TEST(WatermarkSteps, ClipLineOutsideBand) {
  struct Case {
    LineSeg in;
    std::vector<LineSeg> want;
  };
  // The band is 40 to 60. The first line enters it at (40, 40) and leaves at (60, 60), so two
  // pieces remain, in the direction of the line. The last line enters at x = 80 and ends inside,
  // so a single piece remains.
  const Case cases[] = {
      {{0, 0, 100, 100}, {{0, 0, 40, 40}, {0 + 60, 60, 100, 100}}},
      {{100, 0, 0, 100}, {{100, 0, 60, 40}, {40, 60, 0, 100}}},
      {{0, 50, 100, 50}, {{0, 50, 100, 50}}},  // level: kept whole
      {{0, 45, 10, 55}, {}},                   // inside the band
      {{0, 0, 10, 10}, {{0, 0, 10, 10}}},      // above the band: unchanged
      {{0, 90, 10, 100}, {{0, 90, 10, 100}}},  // below the band
      {{0, 0, 100, 50}, {{0, 0, 80, 40}}},     // ends inside the band
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.in.x0 << "," << c.in.y0 << "-" << c.in.x1 << "," << c.in.y1);
    const auto got = clipLineOutsideBand(c.in, 40, 60);
    // Must stop the test on a mismatch, because the loop indexes both lists by the size of got.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x0, c.want[i].x0, 1e-9);
      EXPECT_NEAR(got[i].y0, c.want[i].y0, 1e-9);
      EXPECT_NEAR(got[i].x1, c.want[i].x1, 1e-9);
      EXPECT_NEAR(got[i].y1, c.want[i].y1, 1e-9);
    }
  }
}

TEST(WatermarkSteps, ShiftedShadowMovesAndBlursWithoutRenormalising) {
  FloatPlane p(7, 7);
  // Planes are stored row by row, so the index is y x width + x.
  p.v[2 * 7 + 2] = 1;  // (2, 2)
  const FloatPlane s = shiftedShadow(p, 1, 1);
  // The five weights add up to 1 and are applied across and then down as a product: the centre
  // keeps 0.552 x 0.552 = 0.305 of the point.
  const float k[5] = {0.017f, 0.207f, 0.552f, 0.207f, 0.017f};
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      // The shift by (1, 1) moves the point to (3, 3), so distances are counted from there; more
      // than two steps away nothing arrives.
      const int dx = x - 3, dy = y - 3;
      const float want = (std::abs(dx) <= 2 && std::abs(dy) <= 2) ? k[dy + 2] * k[dx + 2] : 0;
      EXPECT_NEAR(s.at(x, y), want, 1e-6) << x << "," << y;
    }
  }
  // At the edge the missing taps are simply left out.
  FloatPlane ones(3, 1);
  ones.v = {1, 1, 1};
  const FloatPlane e = shiftedShadow(ones, 0, 0);
  // With a single row only the middle vertical weight, 0.552, finds a source. Across, column 0
  // finds three of the five, 0.776 in sum, giving 0.428; rescaling the weights would give 1
  // instead.
  EXPECT_NEAR(e.at(0, 0), 0.552f * (0.552f + 0.207f + 0.017f), 1e-6);
  EXPECT_NEAR(e.at(1, 0), 0.552f * (0.207f + 0.552f + 0.207f), 1e-6);
  // Shifted out entirely.
  const FloatPlane gone = shiftedShadow(ones, 5, 0);
  // Even the last column, 2, reads sources no further right than 2 - 5 + 2 = -1, which is outside
  // the plane.
  for (float v : gone.v) EXPECT_EQ(v, 0);
}

TEST(WatermarkSteps, DownsampleAveragesBlocks) {
  ByteMask m(8, 4);
  fillRect(m, 0, 0, 2, 4);  // half of the first 4 x 4 block
  fillRect(m, 4, 0, 8, 4);  // all of the second
  const FloatPlane p = downsampleMask(m, 4);
  ASSERT_EQ(p.width, 2);
  ASSERT_EQ(p.height, 1);
  EXPECT_FLOAT_EQ(p.at(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(p.at(1, 0), 1.0f);
  // In 2 x 2 blocks, columns 0 and 1 form a full block and columns 2 and 3 an empty one, so the
  // former 0.5 splits into 1 and 0.
  const FloatPlane q = downsampleMask(m, 2);
  EXPECT_FLOAT_EQ(q.at(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(q.at(1, 0), 0.0f);
}

TEST(WatermarkSteps, CompositeGrayBlendsWithinTheBand) {
  Image img = Gray(3, 4, 100);
  FloatPlane m(3, 2);
  m.v = {0.5f, 1.0f, 0.0f, 0.25f, -1.0f, 1.0f};
  // Plane row 0 lands on picture row 1. The rows above and below the band stay at 100, and the
  // coverage of -1 must act like 0.
  compositeGrayBand(img, 1, m, 242, 1.0f);
  EXPECT_EQ(img.at(0, 1)[0], 171);  // 242 x 0.5 + 100 x 0.5
  EXPECT_EQ(img.at(1, 1)[1], 242);
  EXPECT_EQ(img.at(2, 1)[2], 100);
  EXPECT_EQ(img.at(0, 2)[0], 136);  // 60.5 + 75 = 135.5, halves away from zero
  EXPECT_EQ(img.at(1, 2)[0], 100);
  EXPECT_EQ(img.at(0, 0)[0], 100);
  EXPECT_EQ(img.at(0, 3)[0], 100);
  // Opacity above 1 saturates at full cover.
  Image again = Gray(3, 4, 100);
  compositeGrayBand(again, 0, m, 0, 1.6f);
  EXPECT_EQ(again.at(1, 0)[0], 0);
  EXPECT_EQ(again.at(0, 0)[0], 20);  // a = 0.8
  // A band running past the bottom is cut.
  compositeGrayBand(again, 3, m, 0, 1.0f);
  // Starting at row 3, only the first of the two plane rows fits; its coverage of 1 at column 1
  // turns that pixel black.
  EXPECT_EQ(again.at(1, 3)[0], 0);
}

TEST(WatermarkSteps, ClampByte) {
  // Fixes rounding to the nearest value with halves going up, the limits 0 and 255, and NaN giving
  // 0.
  const std::pair<float, int> cases[] = {
      {-3, 0},
      {0, 0},
      {0.49f, 0},
      {std::nextafter(0.5f, 0.0f), 0},  // adding 0.5f would round this sum up to 1
      {0.5f, 1},
      {1.49f, 1},
      {std::nextafter(2.5f, 0.0f), 2},
      {254.5f, 255},
      {300, 255},
      {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(clampByteF(in), want);
  }
}

TEST(WatermarkSteps, LogoCompositeShadowsAndBlendsInsideItsRectangle) {
  Image img = Gray(10, 10, 200);
  Image logo(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = logo.at(x, y);
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  }
  compositeLogoNRGBA(img, &logo, 3, 3, 1);
  // Outside the logo's rectangle nothing changes, shadow included.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      if (x >= 3 && x < 7 && y >= 3 && y < 7) continue;
      ASSERT_EQ(img.at(x, y)[0], 200) << x << "," << y;
    }
  }
  // Inside: darkened by the shadow, then 72 % of the logo colour.
  const std::uint8_t* p = img.at(5, 5);
  EXPECT_GT(p[0], 200);
  // Without a shadow, green would be 0.28 x 200 = 56, so a lower value shows that the shadow
  // darkened the picture before the logo was blended.
  EXPECT_LT(p[1], 56);
  EXPECT_EQ(p[3], 255);

  Image untouched = Gray(10, 10, 200);
  compositeLogoNRGBA(untouched, &logo, 3, 3, 0);
  compositeLogoNRGBA(untouched, nullptr, 3, 3, 1);
  compositeLogoNRGBA(untouched, &logo, 20, -20, 1);
  // Zero opacity, a null logo and a position wholly outside the picture must each leave every byte
  // alone.
  EXPECT_EQ(untouched.pixels, Gray(10, 10, 200).pixels);
  // Partly outside the picture.
  compositeLogoNRGBA(untouched, &logo, -2, 8, 1);
  // At (-2, 8) the 4 x 4 logo overlaps the picture in columns 0 and 1 of rows 8 and 9, so this
  // pixel must change.
  EXPECT_NE(untouched.at(0, 9)[1], 200);

  // A fully transparent logo leaves the picture alone.
  Image clear(4, 4);
  for (size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 0;
  Image img2 = Gray(10, 10, 200);
  // An opacity above 1 must not bring out a logo, or its shadow, whose alpha is zero.
  compositeLogoNRGBA(img2, &clear, 3, 3, 1.6);
  EXPECT_EQ(img2.pixels, Gray(10, 10, 200).pixels);
}

}  // namespace
}  // namespace engine
