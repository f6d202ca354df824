// TIFF decoding with libtiff's RGBA reader over bytes in memory: the first directory, rows in
// stored order (the reader's own orientation handling is turned off), alpha made straight.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>

#include "engine/decode_formats.h"

namespace engine {
namespace {

// Serves TIFF bytes to libtiff through callbacks, either to report size and colour model or to
// decode pixels. Both entry points open a TiffReader, whose MemFile holds the bytes and the read
// position the callbacks share. Messages from libtiff land in a per-thread string that is cleared
// on each open and that TiffReader::Error turns into the returned error. Decoding checks the
// format, then the size, and allocates before any pixels are read.
constexpr std::string_view kErrTiff = "tiff non valido: ";

// libtiff reports through process-wide handlers; each thread keeps its own last message.
thread_local std::string tLastTiffError;

void OnTiffError(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // A later message replaces an earlier one; text beyond 511 characters is cut by the buffer.
  tLastTiffError = buf;
  (void)module;
}
void OnTiffWarning(const char*, const char*, va_list) {}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(OnTiffWarning);
  });
}

struct MemFile {
  ByteSpan bytes;
  toff_t pos = 0;
};

// Returns a short count at the end of the data: with 100 bytes and pos 90, a request for 20 gives
// 10, and the next gives 0.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<MemFile*>(h);
  // The position test also keeps the subtraction below from wrapping when a seek has gone past the
  // end.
  if (size <= 0 || m->pos >= m->bytes.size()) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return -1;
}
// The position is not limited to the data size, since ReadProc answers 0 beyond the end.
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
  m->pos = base + off;
  return m->pos;
}
int CloseProc(thandle_t) {
  return 0;
}
toff_t SizeProc(thandle_t h) {
  return static_cast<MemFile*>(h)->bytes.size();
}
// Zero tells libtiff that no mapping is available, so it goes through ReadProc.
int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

class TiffReader {
 public:
  explicit TiffReader(ByteSpan bytes) : mem_{bytes} {
    InstallHandlers();
    // Without this, a message left by an earlier file on the same thread could be reported for
    // this one.
    tLastTiffError.clear();
    // "m": no memory mapping (our procs serve the bytes).
    tif_ = TIFFClientOpen("memory", "rm", &mem_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                          MapProc, UnmapProc);
  }
  ~TiffReader() {
    if (tif_) TIFFClose(tif_);
  }
  // libtiff keeps the address of mem_, and a copy would close the same handle twice.
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;
  TIFF* get() const { return tif_; }
  static base::Error Error(std::string_view fallback) {
    return base::Error{std::string(kErrTiff) +
                       (tLastTiffError.empty() ? std::string(fallback) : tLastTiffError)};
  }

 private:
  MemFile mem_;
  TIFF* tif_ = nullptr;
};

}  // namespace

base::Result<ImageConfig> tiffConfig(ByteSpan bytes) {
  TiffReader r(bytes);
  if (!r.get()) return TiffReader::Error("intestazione non leggibile");
  // Both stay 0 when the file lacks the tag.
  std::uint32_t w = 0, h = 0;
  std::uint16_t photometric = PHOTOMETRIC_RGB, extra = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetField(r.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(r.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(r.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(r.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  ImageConfig cfg;
  // Limited before the cast so that a huge unsigned size cannot turn negative: 4294967295 becomes
  // 2147483647.
  cfg.width = static_cast<int>(std::min<std::uint32_t>(w, INT32_MAX));
  cfg.height = static_cast<int>(std::min<std::uint32_t>(h, INT32_MAX));
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      cfg.colorModel = "gray";
      break;
    case PHOTOMETRIC_PALETTE:
      cfg.colorModel = "paletted";
      break;
    case PHOTOMETRIC_SEPARATED:
      cfg.colorModel = "cmyk";
      break;
    default:
      cfg.colorModel = extra > 0 ? "rgba" : "rgb";
  }
  cfg.format = "tiff";
  return cfg;
}

base::Result<Image> decodeTiff(ByteSpan bytes) {
  TiffReader r(bytes);
  if (!r.get()) return TiffReader::Error("intestazione non leggibile");
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(r.get(), emsg)) return base::Error{std::string(kErrTiff) + emsg};
  TIFFRGBAImage rgba{};
  // The 1 asks libtiff to stop at the first read error, so damaged data fails instead of giving a
  // partial picture.
  if (!TIFFRGBAImageBegin(&rgba, r.get(), 1, emsg))
    return base::Error{std::string(kErrTiff) + emsg};
  // Declared after the reader, so it is destroyed first: the RGBA state is released while the TIFF
  // handle is still open.
  struct End {
    TIFFRGBAImage* img;
    ~End() { TIFFRGBAImageEnd(img); }
  } end{&rgba};
  if (std::string err = CheckDecodeSize(rgba.width, rgba.height); !err.empty()) {
    return base::Error{err};
  }
  // Asking for the file's own orientation keeps the rows as stored; the loader turns them.
  rgba.req_orientation = rgba.orientation;
  Image img;
  if (!TryAllocImage(img, static_cast<int>(rgba.width), static_cast<int>(rgba.height))) {
    return base::Error{std::string(kErrOutOfMemory)};
  }
  // The raster is 32-bit ABGR words, i.e. R G B A bytes on a little-endian machine.
  if (!TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(img.pixels.data()), rgba.width,
                        rgba.height)) {
    return TiffReader::Error("dati dei pixel non leggibili");
  }
  // The reader premultiplies alpha; the rest of the chain expects straight alpha.
  if (rgba.alpha != 0) {
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
      const unsigned a = img.pixels[i + 3];
      // Zero alpha would divide by zero, and full alpha leaves the colour unchanged.
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap covers a colour larger than its alpha, such as 200 at alpha 100, which would
        // give 510.
        img.pixels[i + c] =
            static_cast<std::uint8_t>(std::min(255u, (img.pixels[i + c] * 255u + a / 2) / a));
      }
    }
  }
  return img;
}

}  // namespace engine
