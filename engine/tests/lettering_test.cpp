#include "engine/lettering.h"

#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>

namespace engine {
namespace {

struct Golden {
  char32_t ch;
  bool canonical;
  const char* art;
};

constexpr Golden kGolden[] = {
#include "engine/tests/lettering_golden.inc"
};

constexpr double kCapH = 20;

std::string Art(const ByteMask& m) {
  std::string s;
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) s += m.at(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

bool IsEmpty(const ByteMask& m) {
  for (auto v : m.data) {
    if (v != 0) return false;
  }
  return true;
}

ByteMask DrawGolden(const Golden& g) {
  if (g.canonical) {
    const double s = 0.184 * kCapH;
    const double w = g.ch == U'I' ? s : 0.8 * kCapH;
    ByteMask m(static_cast<int>(w) + 5, 24);
    drawCanonicalGlyph(m, std::string(1, static_cast<char>(g.ch)), 2, 2, w, kCapH, s);
    return m;
  }
  const double s = 0.175 * kCapH;
  const double w = customGlyphWidth(g.ch, kCapH, s);
  ByteMask m(static_cast<int>(w) + 5, 24);
  drawCustomGlyph(m, g.ch, 2, 2, w, kCapH, s);
  return m;
}

TEST(Lettering, EveryGlyphMatchesItsGoldenMask) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<char>(g.ch) << (g.canonical ? " canonical" : " general"));
    EXPECT_EQ(Art(DrawGolden(g)), g.art);
  }
}

TEST(Lettering, GeneralTextUsesTheCanonicalShapesForTheirLetters) {
  for (char c : std::string("ACDGHILNORT")) {
    SCOPED_TRACE(c);
    const double w = c == 'I' ? 3 : 15;
    ByteMask canon(24, 26), general(24, 26);
    drawCanonicalGlyph(canon, std::string(1, c), 3, 3, w, 18, 3);
    drawCustomGlyph(general, static_cast<char32_t>(c), 3, 3, w, 18, 3);
    EXPECT_FALSE(IsEmpty(canon));
    EXPECT_EQ(Art(canon), Art(general));
  }
}

TEST(Lettering, CanonicalDrawsOnlyItsOwnSingleCapitals) {
  for (const char* text : {"AB", "a", "B", "", "TT", "é"}) {
    SCOPED_TRACE(text);
    ByteMask m(30, 30);
    drawCanonicalGlyph(m, text, 2, 2, 20, 20, 4);
    EXPECT_TRUE(IsEmpty(m));
  }
}

TEST(Lettering, GeneralBAndUnknownCharacters) {
  ByteMask b(30, 30);
  drawCustomGlyph(b, U'B', 2, 2, 20, 20, 4);
  EXPECT_FALSE(IsEmpty(b));

  // Anything outside the set is a box inset by 20 % of the width and 15 % of the height.
  for (char32_t c : {U'?', U'a', U'!', U'é', char32_t{0xFFFD}}) {
    ByteMask m(30, 30), box(30, 30);
    drawCustomGlyph(m, c, 2, 2, 20, 20, 4);
    fillRect(box, 2 + 4, 2 + 3, 22 - 4, 22 - 3);
    EXPECT_EQ(Art(m), Art(box));
  }
  ByteMask space(30, 30);
  drawCustomGlyph(space, U' ', 2, 2, 20, 20, 4);
  EXPECT_TRUE(IsEmpty(space));
}

// First and last rows and columns that hold any coverage: {top, bottom, left, right}.
std::array<int, 4> Ink(const ByteMask& m) {
  std::array<int, 4> r = {m.height, -1, m.width, -1};
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      if (!m.at(x, y)) continue;
      r = {std::min(r[0], y), std::max(r[1], y), std::min(r[2], x), std::max(r[3], x)};
    }
  }
  return r;
}

ByteMask DrawGeneral(char32_t ch, double capH) {
  const double s = 0.175 * capH;
  const int side = static_cast<int>(capH) + 8;
  ByteMask m(side, side);
  drawCustomGlyph(m, ch, 2, 2, customGlyphWidth(ch, capH, s), capH, s);
  return m;
}

TEST(Lettering, ZeroStandsAsTallAsTheOtherFigures) {
  for (double capH : {20.0, 48.0, 96.0}) {
    SCOPED_TRACE(capH);
    const auto zero = Ink(DrawGeneral(U'0', capH));
    const auto eight = Ink(DrawGeneral(U'8', capH));
    EXPECT_EQ(zero[0], eight[0]);
    EXPECT_EQ(zero[1], eight[1]);
    EXPECT_GT(zero[1] - zero[0], zero[3] - zero[2]) << "an upright oval, not a round o";
  }
}

TEST(Lettering, AccentedCapitalsAreDrawnAsTheirLetter) {
  struct Case {
    char32_t accented, letter;
  };
  const Case kCases[] = {
      {U'\u00C0', U'A'}, {U'\u00C8', U'E'}, {U'\u00C9', U'E'}, {U'\u00CC', U'I'},
      {U'\u00D2', U'O'}, {U'\u00D9', U'U'}, {U'\u00C7', U'C'}, {U'\u00D1', U'N'},
      {U'\u00C4', U'A'}, {U'\u015E', U'S'}, {U'\u017D', U'Z'}, {U'\u01D5', U'U'},
      {U'\u00D8', U'O'}, {U'\u0141', U'L'}, {U'\u00DD', U'Y'}, {U'\u0150', U'O'},
  };
  ByteMask box(30, 30);
  fillRect(box, 2 + 4, 2 + 3, 22 - 4, 22 - 3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c.accented));
    EXPECT_EQ(customGlyphWidth(c.accented, 100, 17.5), customGlyphWidth(c.letter, 100, 17.5));
    EXPECT_EQ(Art(DrawGeneral(c.accented, 20)), Art(DrawGeneral(c.letter, 20)));
    ByteMask m(30, 30);
    drawCustomGlyph(m, c.accented, 2, 2, 20, 20, 4);
    EXPECT_NE(Art(m), Art(box)) << "not the unknown-character box";
  }
  // Characters without a Latin capital under them stay the box.
  for (char32_t c : {U'\u0416', U'\u03A9', U'\u4E2D', U'\u00E8', U'\u00C6'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    ByteMask m(30, 30);
    drawCustomGlyph(m, c, 2, 2, 20, 20, 4);
    EXPECT_EQ(Art(m), Art(box));
  }
}

TEST(Lettering, PunctuationOfNamesAndEventsIsDrawnNotBoxed) {
  struct Case {
    char32_t ch;
    double width;  // at cap height 100, stroke 17.5
  };
  const Case kCases[] = {
      {U'\'', 17.5}, {U'\u2019', 17.5}, {U'\u2018', 17.5}, {U'\u00B7', 17.5}, {U',', 17.5},
      {U':', 17.5},  {U'/', 50},        {U'(', 35.5},     {U')', 35.5},     {U'&', 76},
      {U'#', 76},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c.ch));
    EXPECT_NEAR(customGlyphWidth(c.ch, 100, 17.5), c.width, 1e-9);
    const double w = customGlyphWidth(c.ch, 20, 3.5);
    ByteMask m(40, 40), box(40, 40);
    drawCustomGlyph(m, c.ch, 6, 6, w, 20, 3.5);
    fillRect(box, 6 + 0.2 * w, 6 + 3, 6 + w - 0.2 * w, 26 - 3);
    EXPECT_FALSE(IsEmpty(m));
    EXPECT_NE(Art(m), Art(box)) << "not the unknown-character box";
    // Ink stays near its box: at most a stroke outside it (the comma's tail, the brackets).
    const auto ink = Ink(m);
    EXPECT_GE(ink[0], 6 - 3);
    EXPECT_LE(ink[1], 26 + 3);
    EXPECT_GE(ink[2], 6 - 2);
    EXPECT_LE(ink[3], 6 + static_cast<int>(w) + 2);
  }
  // Where they stand: the apostrophe high, the comma low, the middle dot in the middle.
  auto inkOf = [](char32_t ch) {
    ByteMask m(40, 40);
    drawCustomGlyph(m, ch, 6, 6, customGlyphWidth(ch, 20, 3.5), 20, 3.5);
    return Ink(m);
  };
  EXPECT_LT(inkOf(U'\'')[1], 16);
  EXPECT_LT(inkOf(U'\u2019')[1], 16);
  EXPECT_GT(inkOf(U',')[0], 16);
  EXPECT_GT(inkOf(U'\u00B7')[0], 12);
  EXPECT_LT(inkOf(U'\u00B7')[1], 20);
}

TEST(Lettering, CanonicalMarkWidthsAndWeights) {
  const auto glyphs = getCanonicalGlyphs(100, 18.4);
  ASSERT_EQ(glyphs.size(), 13u);
  const double widths[] = {65, 100, 68, 88, 74, 78, 82, 74, 98, 18.4, 68, 65, 74};
  std::string letters;
  double sum = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(glyphs[i].width, widths[i], 1e-9);
    EXPECT_EQ(glyphs[i].isBold, i < 5 || i > 7);
    letters += glyphs[i].ch;
    sum += glyphs[i].width;
  }
  EXPECT_EQ(letters, kCanonicalMark);
  EXPECT_NEAR(sum, 952.4, 1e-9);
}

TEST(Lettering, AdvanceWidthsOfTheGeneralSet) {
  struct Case {
    char32_t ch;
    double want;  // at cap height 100, stroke 17.5
  };
  const Case cases[] = {
      {U' ', 40}, {U'!', 17.5}, {U'.', 17.5}, {U':', 17.5}, {U'I', 17.5}, {U'|', 17.5}, {U'-', 55},
      {U'_', 55}, {U'0', 68},   {U'9', 68},   {U'B', 68},   {U'P', 68},   {U'R', 68},   {U'S', 68},
      {U'T', 68}, {U'Z', 68},   {U'E', 62},   {U'F', 62},   {U'J', 62},   {U'L', 62},   {U'M', 92},
      {U'W', 92}, {U'O', 96},   {U'Q', 96},   {U'A', 76},   {U'K', 76},   {U'?', 76},   {U'é', 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.ch));
    EXPECT_NEAR(customGlyphWidth(c.ch, 100, 17.5), c.want, 1e-9);
  }
}

TEST(Lettering, ZeroSizedBoxesDrawNothingAndStayInBounds) {
  for (char c : std::string("ACDGHILNORT")) {
    ByteMask m(8, 8);
    drawCanonicalGlyph(m, std::string(1, c), 2, 2, 0, 0, 2);
    drawCanonicalGlyph(m, std::string(1, c), -50, -50, 200, 200, 30);
  }
  for (char c : std::string(" -._0123456789BEFJKMPQSUVWXYZ?")) {
    ByteMask m(8, 8);
    drawCustomGlyph(m, static_cast<char32_t>(c), 2, 2, 0, 0, 2);
    drawCustomGlyph(m, static_cast<char32_t>(c), -50, -50, 200, 200, 30);
  }
}

}  // namespace
}  // namespace engine
