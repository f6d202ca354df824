// WebP decoding with libwebp: straight RGBA, still images only.

#include <string>

#include <webp/decode.h>

#include "engine/decode_formats.h"

namespace engine {
namespace {

// Reads the WebP header with libwebp, then either reports it or decodes the pixels straight into
// the image's own buffer.
constexpr std::string_view kErrWebp = "webp non valido";

}  // namespace

base::Result<ImageConfig> webpConfig(ByteSpan bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) {
    return base::Error{std::string(kErrWebp)};
  }
  ImageConfig cfg;
  cfg.width = f.width;
  cfg.height = f.height;
  // Taken from the header's alpha flag; no pixels are decoded here.
  cfg.colorModel = f.has_alpha ? "rgba" : "rgb";
  cfg.format = "webp";
  return cfg;
}

base::Result<Image> decodeWebp(ByteSpan bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) {
    return base::Error{std::string(kErrWebp)};
  }
  // Refused before allocation; webpConfig has no such test and still reports a size for animated
  // files.
  if (f.has_animation) return base::Error{std::string(kErrWebp) + ": animazione non supportata"};
  if (std::string err = CheckDecodeSize(f.width, f.height); !err.empty()) return base::Error{err};
  Image img;
  if (!TryAllocImage(img, f.width, f.height)) return base::Error{std::string(kErrOutOfMemory)};
  // Passing the buffer size and stride lets libwebp fail with null rather than write past the end.
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.pixels.data(), img.pixels.size(),
                          static_cast<int>(img.stride()))) {
    return base::Error{std::string(kErrWebp) + ": dati non decodificabili"};
  }
  return img;
}

}  // namespace engine
