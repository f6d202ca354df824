#pragma once
// The steps of the watermark renderer, exposed for its tests.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/image.h"
#include "engine/raster.h"

namespace engine {

// Coverage 0..1 per pixel.
struct FloatPlane {
  int width = 0;
  int height = 0;
  std::vector<float> v;

  FloatPlane() = default;
  FloatPlane(int w, int h)
      : width(w), height(h), v(static_cast<size_t>(w) * static_cast<size_t>(h), 0.0f) {}
  float at(int x, int y) const {
    return v[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Averages factor x factor samples of a byte mask into one pixel of coverage.
FloatPlane downsampleMask(const ByteMask& mask, int factor);

// The mask moved by (dx, dy), then blurred with a 5-tap kernel along x and then y.
FloatPlane shiftedShadow(const FloatPlane& mask, int dx, int dy);

struct LineSeg {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The pieces of a segment that lie outside the rows bandTop..bandBottom.
std::vector<LineSeg> clipLineOutsideBand(const LineSeg& s, double bandTop, double bandBottom);

// The two corner-to-corner diagonals at 2x supersampling, cut around the middle rows
// h/2 - gapHalf .. h/2 + gapHalf when centreGap is set.
FloatPlane renderDiagonalsMask(int w, int h, bool centreGap, double lineWidth, double gapHalf);

// The text band across the middle: the rows it covers and its three coverage planes
// (w x (bottom - top)).
struct TextBandMasks {
  int top = 0;
  int bottom = 0;
  FloatPlane bold, light, dash;
};
TextBandMasks renderTextBandMasks(int w, int h, std::string_view text, bool showDashes,
                                  double targetSpanW);

// Blends grey into rows firstRow.. of img with alpha opacity x mask.
void compositeGrayBand(Image& img, int firstRow, const FloatPlane& mask, float grey, float opacity);

// Draws a non-premultiplied logo with its top-left at (x, y): a soft shadow, then the logo.
void compositeLogoNRGBA(Image& img, const Image* logo, int x, int y, double op);

// Rounds half away from zero and clamps to 0..255.
std::uint8_t clampByteF(float v);

}  // namespace engine
