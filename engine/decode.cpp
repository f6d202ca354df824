/*
 * Recognises an image by its leading bytes and hands it to the matching decoder, either for the
 * header alone or for the pixels. Both ways look the format up with Sniff in one table, so a new
 * format needs a single row there with its two functions. Unrecognised content comes back as an
 * error, not an exception.
 */
#include "engine/decode.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "base/read_file.h"
#include "engine/decode_formats.h"

namespace engine {
namespace {

// A header that points past this is not a photo anyone shoots.
constexpr std::uint64_t kMaxConfigFileBytes = 512ull * 1024 * 1024;

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Format {
  std::string_view magic;  // '?' matches any byte
  base::Result<ImageConfig> (*config)(ByteSpan);
  base::Result<Image> (*decode)(ByteSpan, int minSide);
};

// The adapters give the decoders one signature for the table. Only this one passes minSide on; the
// others ignore it.
base::Result<Image> JpegAdapter(ByteSpan b, int minSide) {
  return decodeJpeg(b, minSide);
}
base::Result<Image> PngAdapter(ByteSpan b, int) {
  return decodePng(b);
}
base::Result<Image> GifAdapter(ByteSpan b, int) {
  return decodeGif(b);
}
base::Result<Image> BmpAdapter(ByteSpan b, int) {
  return decodeBmp(b);
}
base::Result<Image> TiffAdapter(ByteSpan b, int) {
  return decodeTiff(b);
}
base::Result<Image> WebpAdapter(ByteSpan b, int) {
  return decodeWebp(b);
}

using namespace std::string_view_literals;
// The sv suffix keeps zero bytes inside a magic; from a plain C string "II*\x00" would lose its
// last byte. In the BMP row the wildcards cover the file size, and the zeros after it make a match
// on mere "BM" text less likely.
const Format kFormats[] = {
    {"\xff\xd8"sv, jpegConfig, JpegAdapter},
    {"\x89PNG\r\n\x1a\n"sv, pngConfig, PngAdapter},
    {"GIF8?a"sv, gifConfig, GifAdapter},
    {"BM????\x00\x00\x00\x00"sv, bmpConfig, BmpAdapter},
    {"II*\x00"sv, tiffConfig, TiffAdapter},
    {"MM\x00*"sv, tiffConfig, TiffAdapter},
    {"RIFF????WEBPVP8"sv, webpConfig, WebpAdapter},
};

const Format* Sniff(ByteSpan bytes) {
  for (const Format& f : kFormats) {
    if (bytes.size() < f.magic.size()) continue;
    bool match = true;
    for (size_t i = 0; i < f.magic.size() && match; ++i) {
      // The cast matters where char is signed: there '\xff' is -1 and would never equal the byte
      // 255.
      match = f.magic[i] == '?' || static_cast<std::uint8_t>(f.magic[i]) == bytes[i];
    }
    if (match) return &f;
  }
  return nullptr;
}

}  // namespace

// The answer is the error text itself, so an empty string means the size is accepted.
std::string CheckDecodeSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return "dimensioni immagine non valide";
  if (width > static_cast<std::int64_t>(kMaxDecodePixels) ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxDecodePixels) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "immagine troppo grande (%lldx%lld pixel)",
                  static_cast<long long>(width), static_cast<long long>(height));
    return buf;
  }
  return "";
}

bool TryAllocImage(Image& img, int width, int height) {
  try {
    img = Image(width, height);
    return true;
  } catch (const std::bad_alloc&) {
    // A failed allocation leaves an empty image, never the caller's earlier one.
    img = Image();
    return false;
  } catch (const std::length_error&) {
    img = Image();
    return false;
  }
}

base::Result<ImageConfig> decodeImageConfig(std::span<const std::uint8_t> bytes) {
  const Format* f = Sniff(bytes);
  if (!f) return base::Error{std::string(kErrUnknownFormat)};
  return f->config(bytes);
}

base::Result<ImageConfig> decodeImageConfigFile(const std::string& path) {
  auto file = base::OpenForReading(path, kMaxConfigFileBytes);
  if (!file.ok()) return base::Error{file.error()};
  // Headers of every format of the registry fit well within this; TIFF and WebP headers
  // that point further are read whole.
  const std::string head = file->ReadAt(0, 64 * 1024);
  auto cfg = decodeImageConfig(AsBytes(head));
  // A shorter head was all the file had to give, so its error stands; a 40 KiB file isn't read
  // twice.
  if (!cfg.ok() && head.size() == 64 * 1024) {
    cfg = decodeImageConfig(AsBytes(file->ReadAt(0, file->size())));
  }
  return cfg;
}

base::Result<Image> DecodeImageBytes(std::span<const std::uint8_t> bytes, DecodeOptions options) {
  const Format* f = Sniff(bytes);
  if (!f) return base::Error{std::string(kErrUnknownFormat)};
  try {
    // A decoder running out of memory becomes an error result here; other exceptions pass through
    // to the caller.
    return f->decode(bytes, options.minSide);
  } catch (const std::bad_alloc&) {
    return base::Error{std::string(kErrOutOfMemory)};
  }
}

}  // namespace engine
