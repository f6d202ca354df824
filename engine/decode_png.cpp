// PNG decoding with libpng's simplified reader: 8-bit straight RGBA whatever the source.

#include <string>

#include <png.h>

#include "engine/decode_formats.h"

namespace engine {
namespace {

// Reads a PNG from memory in libpng's two steps: beginning parses the header and fills in size and
// format, finishing converts the pixels. pngConfig stops after the first step, while decodePng
// checks the size, requests RGBA and lets the second step write directly into the image.
constexpr std::string_view kErrPng = "png non valido: ";

// The reader's state; png_image_free runs on every path.
struct PngReader {
  png_image image{};
  // libpng checks the version when reading begins, so it is set on construction.
  PngReader() { image.version = PNG_IMAGE_VERSION; }
  ~PngReader() { png_image_free(&image); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  bool Begin(ByteSpan bytes) {
    return png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
  }
  std::string Error() const { return std::string(kErrPng) + image.message; }
};

}  // namespace

base::Result<ImageConfig> pngConfig(ByteSpan bytes) {
  PngReader r;
  if (!r.Begin(bytes)) return base::Error{r.Error()};
  ImageConfig cfg;
  cfg.width = static_cast<int>(r.image.width);
  cfg.height = static_cast<int>(r.image.height);
  const auto f = r.image.format;
  // Palette is tested first because such images carry the colour flag as well. Alpha counts only
  // for colour images, so grey with alpha is still "gray".
  cfg.colorModel = (f & PNG_FORMAT_FLAG_COLORMAP) ? "paletted"
                   : (f & PNG_FORMAT_FLAG_COLOR)  ? ((f & PNG_FORMAT_FLAG_ALPHA) ? "rgba" : "rgb")
                                                  : "gray";
  cfg.format = "png";
  return cfg;
}

base::Result<Image> decodePng(ByteSpan bytes) {
  PngReader r;
  if (!r.Begin(bytes)) return base::Error{r.Error()};
  if (std::string err = CheckDecodeSize(r.image.width, r.image.height); !err.empty()) {
    return base::Error{err};
  }
  // Until now format described the file; overwriting it selects the output layout, so it must
  // happen between the two steps.
  r.image.format = PNG_FORMAT_RGBA;
  Image img;
  if (!TryAllocImage(img, static_cast<int>(r.image.width), static_cast<int>(r.image.height))) {
    return base::Error{std::string(kErrOutOfMemory)};
  }
  // No background is needed because alpha is kept, and no colour map because the output is not
  // paletted.
  if (!png_image_finish_read(&r.image, nullptr, img.pixels.data(),
                             static_cast<png_int_32>(img.stride()), nullptr)) {
    return base::Error{r.Error()};
  }
  return img;
}

}  // namespace engine
