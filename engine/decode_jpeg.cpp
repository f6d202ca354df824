// JPEG decoding with libjpeg-turbo: straight to RGBA, optionally at a reduced DCT scale.

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

#include <jerror.h>
#include "engine/jpeg_error.h"

#include "engine/decode_formats.h"
#include "engine/resize.h"

namespace engine {
namespace {

// Decompresses a JPEG from memory, or reads only its header, turning libjpeg's long-jump errors
// into returned ones. Both entry points read the header through a Decompressor first. decodeJpeg
// then fixes the colour space and scale before starting decompression, allocates from the
// resulting output size, and reads rows straight into the image. CMYK data goes through the same
// four-byte pixels and is converted in place at the end.
constexpr std::string_view kErrJpeg = "jpeg non valido: ";

// Warnings are ignored except a premature end of data: a truncated file is an error, not a
// picture padded with grey.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(cinfo);
}

// Owns one decompressor; every libjpeg call that can fail runs inside Run, which catches the
// error's long jump. Run's frame holds no object with a destructor.
class Decompressor {
 public:
  explicit Decompressor(ByteSpan bytes) {
    // jpeg_std_error fills in the default handlers, so the two overrides must follow it, and the
    // error manager must be set before the decompressor is created.
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = JpegErrorExit;
    err_.pub.emit_message = OnMessage;
    err_.message[0] = '\0';
    jpeg_create_decompress(&cinfo_);
    jpeg_mem_src(&cinfo_, bytes.data(), static_cast<unsigned long>(bytes.size()));
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  template <class Fn>
  bool Run(Fn&& fn) {
    // A failing call in fn lands here a second time with a nonzero value. The jump skips fn's
    // frame too, so fn must not own objects that need destruction.
    if (setjmp(err_.jump)) return false;
    fn(cinfo_);
    return true;
  }
  std::string Error() const { return std::string(kErrJpeg) + err_.message; }
  jpeg_decompress_struct& info() { return cinfo_; }

 private:
  jpeg_decompress_struct cinfo_{};
  JpegErrorMgr err_{};
};

bool IsCmyk(const jpeg_decompress_struct& c) {
  return c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
}

}  // namespace

int chooseJpegScaleDenom(int width, int height, int minSide) {
  // A reduction of 1 is also the answer when the final resize would leave the size unchanged.
  if (minSide <= 0 || width <= 0 || height <= 0) return 1;
  const auto want = ResizeMaxSideDims(width, height, minSide);
  if (want.first == width && want.second == height) return 1;
  for (int denom : {8, 4, 2}) {
    // Rounded up as libjpeg does: 1001 pixels at 1/8 give 126. For 4000x3000 with a wanted
    // 1000x750, 1/8 gives 500x375 and is skipped, while 1/4 gives 1000x750 and covers it.
    const int w = (width + denom - 1) / denom;
    const int h = (height + denom - 1) / denom;
    if (w < want.first || h < want.second) continue;
    // Rounding in the reduced size can shift the aspect ratio, so the final size is recomputed and
    // compared.
    if (ResizeMaxSideDims(w, h, minSide) == want) return denom;
  }
  return 1;
}

base::Result<ImageConfig> jpegConfig(ByteSpan bytes) {
  Decompressor d(bytes);
  if (!d.Run([](jpeg_decompress_struct& c) { jpeg_read_header(&c, TRUE); })) {
    return base::Error{d.Error()};
  }
  const auto& c = d.info();
  ImageConfig cfg;
  cfg.width = static_cast<int>(c.image_width);
  cfg.height = static_cast<int>(c.image_height);
  cfg.colorModel = c.jpeg_color_space == JCS_GRAYSCALE ? "gray" : IsCmyk(c) ? "cmyk" : "rgb";
  cfg.format = "jpeg";
  return cfg;
}

base::Result<Image> decodeJpeg(ByteSpan bytes, int minSide) {
  Decompressor d(bytes);
  if (!d.Run([](jpeg_decompress_struct& c) { jpeg_read_header(&c, TRUE); })) {
    return base::Error{d.Error()};
  }
  auto& c = d.info();
  if (std::string err = CheckDecodeSize(c.image_width, c.image_height); !err.empty()) {
    return base::Error{err};
  }
  const bool cmyk = IsCmyk(c);
  // libjpeg converts YCCK to CMYK but neither to RGB, so these files are finished by hand below.
  c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  c.scale_num = 1;
  c.scale_denom = static_cast<unsigned>(chooseJpegScaleDenom(
      static_cast<int>(c.image_width), static_cast<int>(c.image_height), minSide));
  if (!d.Run([](jpeg_decompress_struct& cc) { jpeg_start_decompress(&cc); })) {
    return base::Error{d.Error()};
  }
  Image img;
  if (!TryAllocImage(img, static_cast<int>(c.output_width), static_cast<int>(c.output_height))) {
    return base::Error{std::string(kErrOutOfMemory)};
  }
  const bool ok = d.Run([&img](jpeg_decompress_struct& cc) {
    JSAMPROW rows[8];
    while (cc.output_scanline < cc.output_height) {
      // A call may deliver fewer rows than asked for, so the position is taken from
      // output_scanline each time.
      const int first = static_cast<int>(cc.output_scanline);
      int n = 0;
      for (; n < 8 && first + n < img.height; ++n) rows[n] = img.row(first + n);
      jpeg_read_scanlines(&cc, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_decompress(&cc);
  });
  if (!ok) return base::Error{d.Error()};
  if (cmyk) {
    // Files with an Adobe marker store CMYK inverted (the common Photoshop convention).
    const bool inverted = c.saw_Adobe_marker;
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
      unsigned cc[4];
      for (int k = 0; k < 4; ++k) {
        cc[k] = inverted ? img.pixels[i + k] : 255u - img.pixels[i + k];
      }
      for (int k = 0; k < 3; ++k) {
        // Here 255 means no ink, and each colour is dimmed by the black channel: 200 with 128
        // gives (25600 + 127) / 255 = 100.
        img.pixels[i + k] = static_cast<std::uint8_t>((cc[k] * cc[3] + 127) / 255);
      }
      img.pixels[i + 3] = 255;
    }
  }
  return img;
}

}  // namespace engine
