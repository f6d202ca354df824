#pragma once
// The made-up material the self-test works on: a synthetic race photo with known areas, its
// mean luminance per rectangle, and a minimal competitor workbook.

#include <array>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "engine/image.h"

namespace app {

using Rgb8 = std::array<std::uint8_t, 3>;

// Fills x0 <= x < x1, y0 <= y < y1, clipped to the image.
void fillTestRect(engine::Image& image, int x0, int y0, int x1, int y1, Rgb8 colour);

// Sky, starting-gate bars, ground, a dark subject and a bright patch, all opaque.
engine::Image makeArenaTestPhoto(int width, int height);

// Mean of 0.2126 R + 0.7152 G + 0.0722 B over the rectangle (clipped); 0 when empty.
double measureMeanLum(const engine::Image& image, int x0, int y0, int x1, int y1);

// The competitor sample: header and one row with bib 104.
inline constexpr const char* kSampleHeader[3] = {"Pettorale", "Cavaliere", "Cavallo"};
inline constexpr const char* kSampleRider = "Giulia Ferri";
inline constexpr const char* kSampleHorse = "Vento del Nord";

// Writes the one-sheet workbook ("Gara") holding the sample, created or truncated.
base::Status createMinimalXlsx(const std::string& path);

}  // namespace app
