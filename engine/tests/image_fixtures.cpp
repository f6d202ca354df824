/*
 * Makes small images with known pixels and encodes them as PNG, WebP, TIFF, BMP and GIF bytes, so
 * tests need no stored sample files. Images hold four bytes per pixel in RGBA order, which the
 * encoders pass on as it is, except that BMP reorders it and GIF draws its own picture. TIFF goes
 * through a file in a fresh temporary folder, while the others are built in memory.
 */
#include "engine/tests/image_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "engine/tests/tiff_fixture.h"

namespace engine::testing {

Image MakePattern(int width, int height) {
  Image img(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = img.at(x, y);
      // The divisor is at least 1, so an image one pixel wide or high gives 0 here instead of
      // dividing by zero.
      const double fx = static_cast<double>(x) / std::max(1, width - 1);
      const double fy = static_cast<double>(y) / std::max(1, height - 1);
      // Red spans 20 to 220, green 30 to 210 and blue 28 to 228, so the casts to a byte never
      // wrap.
      p[0] = static_cast<std::uint8_t>(20 + 200 * fx);
      p[1] = static_cast<std::uint8_t>(30 + 180 * fy);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(6.0 * fx + 3.0 * fy * fy));
      p[3] = 255;
    }
  }
  return img;
}

Image MakeSolid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                std::uint8_t a) {
  Image img(width, height);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = a;
  }
  return img;
}

// Averages over the three colour channels and leaves alpha out: two 2x1 images that differ by 6 in
// a single red value give 6 / (2 * 1 * 3) = 1. Images of different size, or empty ones, give -1,
// which no real difference can.
double MeanAbsDiff(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  }
  return sum / (static_cast<double>(a.width) * a.height * 3);
}

std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/imgtest.XXXXXX";
  // mkdtemp fills in the X's within tmpl itself and returns a pointer into it, so the result is
  // copied before tmpl goes away.
  char* made = mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string();
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListFilesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads make a missing folder an empty list instead of an exception. A failed
  // step ends the walk and keeps what was found so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path().lexically_relative(dir).string());
  }
  // Directory order is unspecified, so sorting lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> EncodePng(const Image& img) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = static_cast<png_uint_32>(img.width);
  p.height = static_cast<png_uint_32>(img.height);
  p.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only computes the size needed; the second one writes the bytes
  // and sets size to the length actually used.
  png_image_write_to_memory(&p, nullptr, &size, 0, img.pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&p, out.data(), &size, 0, img.pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> EncodeWebpLossless(const Image& img) {
  std::uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGBA(img.pixels.data(), img.width, img.height,
                                    static_cast<int>(img.stride()), &out);
  // The library allocated the buffer, so its bytes are copied out before WebPFree releases it.
  std::vector<std::uint8_t> bytes(out, out + n);
  WebPFree(out);
  return bytes;
}

std::vector<std::uint8_t> EncodeTiff(const Image& img, int orientation) {
  const std::string path = MakeTempDir() + "/fixture.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Only the tag is set; the pixels stay in the order given, so turning the picture is left to the
  // reader.
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  // Declares the fourth sample as alpha that is not premultiplied into the colours.
  std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  for (int y = 0; y < img.height; ++y) {
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(img.row(y)), static_cast<std::uint32_t>(y), 0);
  }
  // Closing writes out the last strip and the directory, so the file can be read back only after
  // this.
  TIFFClose(t);
  return ReadFileBytes(path);
}

std::vector<std::uint8_t> EncodeBmp24(const Image& img) {
  // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12.
  const std::uint32_t stride = (static_cast<std::uint32_t>(img.width) * 3 + 3) & ~3u;
  const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(img.height);
  std::vector<std::uint8_t> b(54 + dataSize, 0);
  auto put32 = [&b](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<std::uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(img.width));
  put32(22, static_cast<std::uint32_t>(img.height));
  b[26] = 1;
  b[28] = 24;
  put32(34, dataSize);
  for (int y = 0; y < img.height; ++y) {
    // A positive height means rows are stored bottom up, so with a height of 4 the top row of the
    // image lands in row 3 of the file.
    std::uint8_t* row = b.data() + 54 + stride * static_cast<std::uint32_t>(img.height - 1 - y);
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.at(x, y);
      row[3 * x] = p[2];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[0];
    }
  }
  return b;
}

namespace {
// Write callback for giflib: UserData is the vector given to EGifOpen, and returning len reports
// that the whole piece was taken.
int AppendGif(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}
}  // namespace

std::vector<std::uint8_t> EncodeGifTwoColours() {
  std::vector<std::uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  GifColorType colors[2] = {{255, 0, 0}, {0, 255, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 6, 4, 1, 0, map);
  GraphicsControlBlock gcb{};
  // Index 1, the green, becomes transparent, so the picture alternates opaque red and clear
  // pixels, with red at the top left.
  gcb.TransparentColor = 1;
  GifByteType ext[4];
  size_t n = EGifGCBToExtension(&gcb, ext);
  // A graphics control block applies to the image that follows it, so it has to come before the
  // image descriptor.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  EGifPutImageDesc(gif, 0, 0, 6, 4, false, nullptr);
  for (int y = 0; y < 4; ++y) {
    GifPixelType line[6];
    for (int x = 0; x < 6; ++x) line[x] = static_cast<GifPixelType>((x + y) % 2);
    EGifPutLine(gif, line, 6);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// The offset 8 counts from the "II" byte-order mark, not from the "Exif" prefix. Numbers are
// little-endian, so 0x12, 0x01 reads as 0x0112, which is 274. A SHORT fits in the entry's four
// value bytes, so the orientation sits there directly, padded with zeros.
std::vector<std::uint8_t> ExifWithOrientation(int orientation) {
  std::vector<std::uint8_t> p = {'E', 'x', 'i', 'f', 0, 0,
                                 // TIFF header, IFD0 at 8
                                 'I', 'I', 42, 0, 8, 0, 0, 0,
                                 // one entry: 274 SHORT 1 value
                                 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                 static_cast<std::uint8_t>(orientation), 0, 0, 0,
                                 // no next IFD
                                 0, 0, 0, 0};
  return p;
}

}  // namespace engine::testing
