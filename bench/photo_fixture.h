#pragma once
// A 6000 x 4000 picture with gradients, edges and fine noise: a JPEG (quality 92, about 10 MB)
// with the size and decoding cost of a real 24 MP photo. Made once in TMPDIR under `name`.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/image.h"
#include "engine/jpeg_encode.h"

namespace bench {

inline std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp");
}

// The fixture's path, or "" when it could not be made.
inline std::string Large24MpJpeg(const std::string& name) {
  const std::string p = TempDir() + "/" + name;
  if (std::ifstream(p).good()) return p;
  engine::Image img(6000, 4000);
  std::uint32_t seed = 12345;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 27) - 16;
      std::uint8_t* px = img.at(x, y);
      const bool stripe = ((x / 97) + (y / 61)) % 2 == 0;
      px[0] = static_cast<std::uint8_t>(std::clamp(x * 200 / 6000 + 30 + noise, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(y * 180 / 4000 + 40 + noise, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp((stripe ? 150 : 70) + noise, 0, 255));
    }
  }
  auto jpeg = engine::encodeJpeg(img, 92);
  if (!jpeg.ok()) return std::string();
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()),
             static_cast<std::streamsize>(jpeg->size()));
  return p;
}

}  // namespace bench
