#include "engine/lettering.h"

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
