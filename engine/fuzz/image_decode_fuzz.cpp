// Outside bytes through every decoder of the registry, the header reader, the embedded-JPEG
// scan and the final steps of the loader.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/decode.h"
#include "engine/jpeg_scan.h"
#include "engine/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)engine::decodeImageConfig(bytes);
  const int minSide = size > 0 ? data[0] * 8 : 0;
  auto img = engine::DecodeImageBytes(bytes, {.minSide = minSide});
  if (img.ok() && !img->empty()) {
    const int orientation = size > 1 ? data[size - 1] % 10 : 1;
    engine::Image upright =
        engine::applyOrientationRGBA(engine::flattenWhiteRGBA(std::move(*img)), orientation);
    (void)upright;
  }
  (void)engine::findJpegStreamEnd(bytes, 0);
  (void)engine::findLargestEmbeddedJpegBytes(bytes, 160);
  return 0;
}
