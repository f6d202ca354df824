/*
 * Checks glyph drawing by turning coverage masks into text art, so that a failed comparison prints
 * both shapes. The canonical capitals and the general set have separate drawing functions; their
 * output is compared with stored art, with each other, and with the box that stands for an unknown
 * character. Where the exact shape does not matter, the tests look at the inked rows and columns
 * or at the advance width instead. Each drawing gets its own new mask, which has to leave room for
 * strokes and marks outside the letter's box.
 */
#include "engine/lettering.h"

#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>

namespace engine {
namespace {

// One expected drawing: canonical picks which of the two drawing functions makes it, and art is in
// the format of Art, with a newline after every row.
struct Golden {
  char32_t ch;
  bool canonical;
  const char* art;
};

constexpr Golden kGolden[] = {
#include "engine/tests/lettering_golden.inc"
};

// The stored art depends on this height as well as on the stroke factors and margins in
// DrawGolden; changing one of them means making the art again.
constexpr double kCapH = 20;

std::string Art(const ByteMask& m) {
  std::string s;
  for (int y = 0; y < m.height; ++y) {
    // Any coverage above zero becomes '#', so two masks that differ only in how strongly an edge
    // pixel is covered compare as equal.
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
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(g.ch)
                                    << (g.canonical ? " canonical" : " general"));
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
    // Two blank masks would also compare as equal, so the canonical one must hold ink first.
    EXPECT_FALSE(IsEmpty(canon));
    EXPECT_EQ(Art(canon), Art(general));
  }
}

TEST(Lettering, CanonicalDrawsOnlyItsOwnSingleCapitals) {
  // Text that is not exactly one letter of the canonical set leaves the mask blank. There is no
  // fallback box here, unlike in drawCustomGlyph.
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
    // For the 20 x 20 box at (2, 2) the insets are 4 and 3, so the rectangle runs from (6, 5) to
    // (18, 19).
    fillRect(box, 2 + 4, 2 + 3, 22 - 4, 22 - 3);
    EXPECT_EQ(Art(m), Art(box));
  }
  ByteMask space(30, 30);
  drawCustomGlyph(space, U' ', 2, 2, 20, 20, 4);
  EXPECT_TRUE(IsEmpty(space));
}

// First and last rows and columns that hold any coverage: {top, bottom, left, right}.
std::array<int, 4> Ink(const ByteMask& m) {
  // The limits start inverted, so the first inked pixel sets all four, and a blank mask gives a
  // bottom and right of -1.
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
    // Equal top and bottom rows alone would also allow a circle, so the height must exceed the
    // width.
    EXPECT_GT(zero[1] - zero[0], zero[3] - zero[2]) << "an upright oval, not a round o";
  }
}

// A letter in a box at (4, 20) of height 20, with room above and below for its marks.
ByteMask DrawInRoom(char32_t ch) {
  ByteMask m(40, 60);
  drawCustomGlyph(m, ch, 4, 20, customGlyphWidth(ch, 20, 3.5), 20, 3.5);
  return m;
}

// The rows [from, to) of a mask.
std::string Rows(const ByteMask& m, int from, int to) {
  const std::string art = Art(m);
  // Each row of Art takes one character more than the width, for its newline. In a mask 40 wide,
  // row 20 starts at character 20 * 41 = 820.
  const size_t line = static_cast<size_t>(m.width) + 1;
  return art.substr(static_cast<size_t>(from) * line, static_cast<size_t>(to - from) * line);
}

TEST(Lettering, AccentedCapitalsAreTheirLetterWithTheMarkAboveOrBelow) {
  enum Where { kAbove, kBelow, kThrough };
  struct Case {
    char32_t accented, letter;
    Where where;
  };
  const Case kCases[] = {
      {U'\u00C0', U'A', kAbove}, {U'\u00C8', U'E', kAbove},   {U'\u00C9', U'E', kAbove},
      {U'\u00CC', U'I', kAbove}, {U'\u00D2', U'O', kAbove},   {U'\u00D9', U'U', kAbove},
      {U'\u00D1', U'N', kAbove}, {U'\u00C4', U'A', kAbove},   {U'\u00CE', U'I', kAbove},
      {U'\u00D5', U'O', kAbove}, {U'\u00C5', U'A', kAbove},   {U'\u017D', U'Z', kAbove},
      {U'\u01D5', U'U', kAbove}, {U'\u0150', U'O', kAbove},   {U'\u00DD', U'Y', kAbove},
      {U'\u0100', U'A', kAbove}, {U'\u0102', U'A', kAbove},   {U'\u017B', U'Z', kAbove},
      {U'\u00C7', U'C', kBelow}, {U'\u015E', U'S', kBelow},   {U'\u0104', U'A', kBelow},
      {U'\u0218', U'S', kBelow}, {U'\u021A', U'T', kBelow},
      {U'\u00D8', U'O', kThrough}, {U'\u0141', U'L', kThrough}, {U'\u0110', U'D', kThrough},
      {U'\u0126', U'H', kThrough}, {U'\u0166', U'T', kThrough},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c.accented));
    // A mark adds nothing to the advance width, so accented and plain text take the same space.
    EXPECT_EQ(customGlyphWidth(c.accented, 100, 17.5), customGlyphWidth(c.letter, 100, 17.5));
    const ByteMask accented = DrawInRoom(c.accented);
    const ByteMask letter = DrawInRoom(c.letter);
    // Above the letter's own top (A and N reach a little over the cap line) and below its foot.
    const int top = Ink(letter)[0], bottom = Ink(letter)[1] + 1;
    // The plain letter has no ink above its own top row, so a difference there can only be the
    // mark. The same holds below its foot.
    const bool above = Rows(accented, 0, top) != Rows(letter, 0, top);
    const bool below = Rows(accented, bottom, 60) != Rows(letter, bottom, 60);
    if (c.where == kThrough) {
      // A stroke may cross the letter's outline a little (the slash of the O).
      EXPECT_NE(Rows(accented, top, bottom), Rows(letter, top, bottom));
    } else {
      EXPECT_EQ(above, c.where == kAbove);
      EXPECT_EQ(below, c.where == kBelow);
      EXPECT_EQ(Rows(accented, top, bottom), Rows(letter, top, bottom)) << "the letter itself";
    }
    // Marks stay within 0.6 of the height above the box and 0.3 below it.
    const auto ink = Ink(accented);
    EXPECT_GE(ink[0], 20 - 12);
    EXPECT_LE(ink[1], 40 + 6);
  }

  // Each mark is its own: letters that differ only by their marks are drawn apart.
  const char32_t kApart[][2] = {
      {U'\u00C0', U'\u00C1'}, {U'\u00C2', U'\u01CD'}, {U'\u00C4', U'\u00C3'}, {U'\u00C5', U'\u0100'},
      {U'\u0102', U'\u00C2'}, {U'\u00D3', U'\u0150'}, {U'\u017B', U'\u017D'}, {U'\u00C4', U'\u00C2'},
      {U'\u0218', U'\u015E'},
  };
  for (const auto& pair : kApart) {
    SCOPED_TRACE(static_cast<unsigned>(pair[0]));
    EXPECT_NE(Art(DrawInRoom(pair[0])), Art(DrawInRoom(pair[1])));
  }

  // Characters without a Latin capital under them stay the box.
  ByteMask box(30, 30);
  fillRect(box, 2 + 4, 2 + 3, 22 - 4, 22 - 3);
  // Accents are resolved for capitals only: U+00E8 gets the box, although its capital U+00C8 is
  // drawn as an E with a mark.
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
    // The unknown-character box scales with the glyph's own width. For the slash, w is 10, so the
    // box would run from column 8 to 14 and from row 9 to 23.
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
  // The glyph box covers rows 6 to 26, so row 16 is its middle: the apostrophes end above it, the
  // comma starts below it, and the dot stays within rows 13 to 19.
  EXPECT_LT(inkOf(U'\'')[1], 16);
  EXPECT_LT(inkOf(U'\u2019')[1], 16);
  EXPECT_GT(inkOf(U',')[0], 16);
  EXPECT_GT(inkOf(U'\u00B7')[0], 12);
  EXPECT_LT(inkOf(U'\u00B7')[1], 20);
}

TEST(Lettering, CanonicalMarkWidthsAndWeights) {
  // 18.4 is the canonical stroke, 0.184 of the height, and it comes back as the width of the I.
  const auto glyphs = getCanonicalGlyphs(100, 18.4);
  ASSERT_EQ(glyphs.size(), 13u);
  const double widths[] = {65, 100, 68, 88, 74, 78, 82, 74, 98, 18.4, 68, 65, 74};
  std::string letters;
  double sum = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(glyphs[i].width, widths[i], 1e-9);
    // Positions 5 to 7 are the light letters; the five before and the five after them are bold.
    EXPECT_EQ(glyphs[i].isBold, i < 5 || i > 7);
    letters += glyphs[i].ch;
    sum += glyphs[i].width;
  }
  EXPECT_EQ(letters, kCanonicalMark);
  // The total holds glyph widths only, with no spacing between letters.
  EXPECT_NEAR(sum, 952.4, 1e-9);
}

TEST(Lettering, AdvanceWidthsOfTheGeneralSet) {
  struct Case {
    char32_t ch;
    double want;  // at cap height 100, stroke 17.5
  };
  // The last two entries are characters outside the set. They still advance by 76, like A and K,
  // so text with unknown characters keeps its layout.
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
    // The box runs from -50 to 150 around a mask of 8 x 8, so nearly all of the drawing falls
    // outside and has to be clipped.
    drawCanonicalGlyph(m, std::string(1, c), -50, -50, 200, 200, 30);
  }
  for (char c : std::string(" -._0123456789BEFJKMPQSUVWXYZ?")) {
    ByteMask m(8, 8);
    // With no width or height, the stroke of 2 is larger than the box it is drawn in.
    drawCustomGlyph(m, static_cast<char32_t>(c), 2, 2, 0, 0, 2);
    drawCustomGlyph(m, static_cast<char32_t>(c), -50, -50, 200, 200, 30);
  }
}

}  // namespace
}  // namespace engine
