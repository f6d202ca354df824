#pragma once
// The program's own lettering, drawn without any font file: the house-style mark in two
// stroke weights and a general set (A-Z, 0-9, space, the punctuation - . _ , : ' ’ · / ( ) & #;
// the Latin capitals with their accents, cedillas and strokes) for any other watermark text. Every letter is drawn into a coverage
// mask inside a box whose top-left is (x0, y0), of width w and height h, with stroke width sw.

#include <string>
#include <string_view>
#include <vector>

#include "engine/raster.h"

namespace engine {

// The house mark, its letters without blanks.
inline constexpr std::string_view kCanonicalMark = "TORCHNADGIRTH";

struct canonicalGlyph {
  std::string ch;
  double width = 0;
  bool isBold = false;
};

// The 13 letters of the house mark with their widths for cap height capH (I is swBold wide).
std::vector<canonicalGlyph> getCanonicalGlyphs(double capH, double swBold);

// One letter of the house style (A C D G H I L N O R T); any other text draws nothing.
void drawCanonicalGlyph(ByteMask& mask, std::string_view ch, double x0, double y0, double w,
                        double h, double sw);

// One character of the general set; an accented capital is its letter with the accent above
// (a cedilla or ogonek below), so the box may be inked up to 0.6 h above and 0.3 h below; a
// mark the set lacks is left out. Characters outside the set draw an inset box.
void drawCustomGlyph(ByteMask& mask, char32_t ch, double x0, double y0, double w, double h,
                     double sw);

// Advance width of a general-set character at cap height capH and stroke sw.
double customGlyphWidth(char32_t ch, double capH, double sw);

}  // namespace engine
