#pragma once
// Catmull-Rom resizing. The resizers never enlarge; every function returns a new image and
// leaves its input unchanged. Rows are split across the shared pixel pool.

#include <string_view>
#include <utility>

#include "engine/image.h"

namespace engine {

// A private copy at origin (0, 0). The engine has one image type, so both are plain copies;
// an empty source gives an empty result.
Image cloneRGBA(const Image& src);
Image toRGBA(const Image& src);

// The size ResizeMaxSide gives a width x height source (the source size when it would not
// shrink).
std::pair<int, int> ResizeMaxSideDims(int width, int height, int maxSide);

// Scales so the longer side is max(maxSide, 16); a copy when the source already fits.
Image ResizeMaxSide(const Image& src, int maxSide);

// Proof sizing: resizeMode "width" or "height" (trimmed, any case) fixes that side to
// max(targetPx, 64); anything else scales the longer side like ResizeMaxSide.
Image ResizeProvino(const Image& src, int targetPx, std::string_view resizeMode);

// Scales the whole source to exactly width x height (both >= 1) with a Catmull-Rom kernel
// widened by the reduction factor, so large reductions do not alias.
Image ScaleCatmullRom(const Image& src, int width, int height);

}  // namespace engine
