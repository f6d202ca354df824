/*
 * Softens an image by reading one picture and writing another: the source is never changed, so
 * bands of rows can run in parallel and each pixel sees unblurred neighbours.
 */
#include "engine/gaussian_blur.h"

#include <algorithm>

#include "engine/parallel.h"

namespace engine {

Image gaussianBlurPass(const Image& src) {
  if (src.empty()) return Image();
  Image dst(src.width, src.height);
  const int w = src.width;
  const int h = src.height;
  ParallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* rows[3] = {src.row(std::max(y - 1, 0)), src.row(y),
                                     src.row(std::min(y + 1, h - 1))};
      std::uint8_t* out = dst.row(y);
      for (int x = 0; x < w; ++x) {
        const int xs[3] = {std::max(x - 1, 0) * 4, x * 4, std::min(x + 1, w - 1) * 4};
        for (int c = 0; c < 3; ++c) {
          unsigned sum = 0;
          for (int j = 0; j < 3; ++j) {
            // The weights add up to 16, so a white area sums to 255 * 16 = 4080 and shifts back to
            // exactly 255; no clamp is needed.
            const unsigned wy = j == 1 ? 2 : 1;
            sum += wy * (rows[j][xs[0] + c] + 2u * rows[j][xs[1] + c] + rows[j][xs[2] + c]);
          }
          out[x * 4 + c] = static_cast<std::uint8_t>(sum >> 4);
        }
        out[x * 4 + 3] = 255;
      }
    }
  });
  return dst;
}

}  // namespace engine
