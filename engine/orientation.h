#pragma once
// The last steps of every decoding path: compositing over white and turning the picture
// upright by its EXIF orientation.

#include "engine/image.h"

namespace engine {

// EXIF orientations 2-8 (mirror, turn, transpose...); any other value gives the input back
// unchanged. 5-8 swap width and height. Alpha of the result is 255.
Image applyOrientationRGBA(Image src, int orientation);

// Composites straight-alpha pixels over opaque white; the result is fully opaque.
Image flattenWhiteRGBA(Image src);

}  // namespace engine
