#pragma once
// In-memory decoders for the ordinary photo formats (JPEG, PNG, GIF, BMP, TIFF, WebP), chosen by
// the leading bytes. Decoders never apply an orientation; the loader does that once. The image
// they return carries straight (not premultiplied) alpha: flattenWhiteRGBA makes it opaque.
// Every decoder reads the header first and refuses images above the pixel cap before
// allocating; allocation failures come back as errors.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/image.h"

namespace engine {

// Largest image any decoder will allocate (about 150 megapixels: every current camera fits).
inline constexpr std::uint64_t kMaxDecodePixels = 150'000'000;

// Header facts of an image: width, height, the colour model ("rgb", "rgba", "gray", "cmyk",
// "paletted") and the registry's format name ("jpeg", "png", "gif", "bmp", "tiff", "webp").
struct ImageConfig {
  int width = 0;
  int height = 0;
  std::string colorModel;
  std::string format;
};

struct DecodeOptions {
  // When > 0 the caller scales the result with ResizeMaxSide(minSide) right away: a JPEG may
  // then be decoded at a reduced DCT scale that leaves that result's size unchanged.
  int minSide = 0;
};

// Decodes only the header of a format of the registry.
base::Result<ImageConfig> decodeImageConfig(std::span<const std::uint8_t> bytes);
// Opens the file and decodes only its header.
base::Result<ImageConfig> decodeImageConfigFile(const std::string& path);

// Decodes a whole image of a format of the registry.
base::Result<Image> DecodeImageBytes(std::span<const std::uint8_t> bytes,
                                     DecodeOptions options = {});

// Error text for a header claiming more pixels than kMaxDecodePixels or a non-positive size;
// empty when the size is acceptable. Shared by every decoder.
std::string CheckDecodeSize(std::int64_t width, std::int64_t height);

// The user texts of the decoders.
inline constexpr std::string_view kErrUnknownFormat = "formato immagine non riconosciuto";
inline constexpr std::string_view kErrOutOfMemory =
    "memoria insufficiente per decodificare l'immagine";

}  // namespace engine
