// GIF decoding with giflib: the first frame, at its own size, transparent index as alpha 0.

#include <cstring>
#include <string>

#include <gif_lib.h>

#include "engine/decode_formats.h"

namespace engine {
namespace {

// Reads a GIF from memory through a giflib callback and converts its first frame to RGBA.
// GifReader ties the read position to the library handle for the length of one call. decodeGif
// walks the records in file order, remembering the transparent index from a graphics control
// extension, until an image descriptor arrives; it then decodes that frame and returns without
// reading later ones.
constexpr std::string_view kErrGif = "gif non valido: ";

struct MemSource {
  ByteSpan bytes;
  size_t pos = 0;
};

// Copies at most what is left and returns that count, so at the end of the data giflib sees a
// short read and reports an error.
int ReadMem(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<MemSource*>(gif->UserData);
  const size_t left = src->bytes.size() - src->pos;
  const size_t n = len < 0 ? 0 : std::min(left, static_cast<size_t>(len));
  std::memcpy(buf, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

std::string GifError(int code) {
  const char* msg = GifErrorString(code);
  return std::string(kErrGif) + (msg ? msg : "errore sconosciuto");
}

// Owns the giflib handle.
class GifReader {
 public:
  explicit GifReader(ByteSpan bytes) : src_{bytes} { gif_ = DGifOpen(&src_, ReadMem, &error_); }
  ~GifReader() {
    int ignored = 0;
    if (gif_) DGifCloseFile(gif_, &ignored);
  }
  // The giflib handle holds a pointer to src_, so a copy would point into another object and close
  // the handle twice.
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;
  GifFileType* get() const { return gif_; }
  // When opening fails there is no handle to ask, and the code is in error_ instead.
  int error() const { return gif_ ? gif_->Error : error_; }

 private:
  MemSource src_;
  int error_ = 0;
  GifFileType* gif_ = nullptr;
};

}  // namespace

base::Result<ImageConfig> gifConfig(ByteSpan bytes) {
  GifReader r(bytes);
  if (!r.get()) return base::Error{GifError(r.error())};
  ImageConfig cfg;
  // This is the logical screen size; decodeGif takes its size from the frame descriptor, which may
  // differ.
  cfg.width = r.get()->SWidth;
  cfg.height = r.get()->SHeight;
  cfg.colorModel = "paletted";
  cfg.format = "gif";
  return cfg;
}

base::Result<Image> decodeGif(ByteSpan bytes) {
  GifReader r(bytes);
  GifFileType* gif = r.get();
  if (!gif) return base::Error{GifError(r.error())};
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return base::Error{GifError(r.error())};
    if (type == TERMINATE_RECORD_TYPE)
      return base::Error{std::string(kErrGif) + "nessuna immagine"};
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return base::Error{GifError(r.error())};
      // ext[0] is the block's length byte and the data follows it, hence ext + 1 below.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be consumed until giflib sets ext to null, or the next
      // record type would be read from the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return base::Error{GifError(r.error())};
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return base::Error{GifError(r.error())};
    const GifImageDesc& desc = gif->Image;
    if (std::string err = CheckDecodeSize(desc.Width, desc.Height); !err.empty()) {
      return base::Error{err};
    }
    // A frame's own colour map takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return base::Error{std::string(kErrGif) + "tavolozza mancante"};
    Image img;
    if (!TryAllocImage(img, desc.Width, desc.Height)) {
      return base::Error{std::string(kErrOutOfMemory)};
    }
    std::string line(static_cast<size_t>(desc.Width), '\0');
    auto* px = reinterpret_cast<GifPixelType*>(line.data());
    // Interlaced frames store rows in four passes.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    // A frame of 10 rows arrives as 0 8, then 4, then 2 6, then 1 3 5 7 9.
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p) {
      const int start = desc.Interlace ? kStart[p] : 0;
      const int step = desc.Interlace ? kStep[p] : 1;
      for (int y = start; y < desc.Height; y += step) {
        if (DGifGetLine(gif, px, desc.Width) == GIF_ERROR) return base::Error{GifError(r.error())};
        std::uint8_t* out = img.row(y);
        for (int x = 0; x < desc.Width; ++x) {
          const int idx = px[x];
          // Tested before the map bound, so a transparent index outside the map still gives alpha
          // 0. The initial -1 matches no pixel.
          if (idx == transparent) {
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = 0;
            out[4 * x + 3] = 0;
          } else if (idx < map->ColorCount) {
            out[4 * x] = map->Colors[idx].Red;
            out[4 * x + 1] = map->Colors[idx].Green;
            out[4 * x + 2] = map->Colors[idx].Blue;
            out[4 * x + 3] = 255;
          } else {
            // An index beyond the colour map becomes opaque black instead of reading past Colors.
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = 0;
            out[4 * x + 3] = 255;
          }
        }
      }
    }
    return img;
  }
}

}  // namespace engine
