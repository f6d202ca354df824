#pragma once
// Softening used by the byte-budget encoder's last resort.

#include "engine/image.h"

namespace engine {

// One 3x3 pass with weights 1 2 1 / 2 4 2 / 1 2 1, divided by 16 with truncation; edges
// repeat the nearest pixel; alpha of the result is 255.
Image gaussianBlurPass(const Image& src);

}  // namespace engine
