#pragma once
// The engine's one image type: 8-bit RGBA, opaque alpha, origin (0, 0), rows packed
// (stride = width * 4). Operations take a const Image& and return a new Image.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, R G B A

  Image() = default;
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  }

  bool empty() const { return width <= 0 || height <= 0; }
  size_t stride() const { return static_cast<size_t>(width) * 4; }
  std::uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
  const std::uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
  std::uint8_t* at(int x, int y) { return row(y) + static_cast<size_t>(x) * 4; }
  const std::uint8_t* at(int x, int y) const { return row(y) + static_cast<size_t>(x) * 4; }
};

}  // namespace engine
