// BMP decoding (ours): uncompressed 1/4/8-bit palette, 16/24/32-bit direct colour with or
// without bit-field masks, bottom-up or top-down rows. Every read is bounds-checked.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/decode_formats.h"

namespace engine {
namespace {

// Turns an uncompressed bitmap held in memory into straight RGBA, or into its header facts alone.
// ParseHeader reads the fields both entry points share and settles the two header layouts.
// decodeBmp then checks size, depth and pixel extent, loads a palette or sets up channel masks,
// and only after that allocates and converts row by row. Palette entries and pixels travel as one
// integer with red in the low byte, which the end of the pixel loop splits into output bytes.
constexpr std::string_view kErrBmp = "bmp non valido: ";

base::Error BmpError(std::string_view what) {
  return base::Error{std::string(kErrBmp) + std::string(what)};
}

// Little-endian read; running past the end gives nullopt, which the caller must test before use.
// The 64-bit offset keeps at + 4 from wrapping for offsets built from 32-bit header fields.
std::optional<std::uint32_t> U32(ByteSpan b, std::uint64_t at) {
  if (at + 4 > b.size()) return std::nullopt;
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::optional<std::uint16_t> U16(ByteSpan b, std::uint64_t at) {
  if (at + 2 > b.size()) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// One colour channel described by a bit mask, scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    // The largest value the masked bits can hold: 0x7C00 gives shift 10 and max 31.
    max = m >> shift;
  }
  std::uint8_t get(std::uint32_t v) const {
    // An absent channel reads as 0, which also keeps a zero max out of the division.
    if (!mask) return 0;
    const std::uint64_t x = (v & mask) >> shift;
    // Adding max / 2 rounds to the nearest value: with max 31, a field of 16 becomes (4080 + 15) /
    // 31 = 132. The 64-bit product leaves room for a mask of all 32 bits.
    return static_cast<std::uint8_t>((x * 255u + max / 2) / max);
  }
};

struct Header {
  std::uint32_t pixelOffset = 0;
  std::uint32_t dibSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // positive; topDown tells the row order
  bool topDown = false;
  int bpp = 0;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool haveMasks = false;
};

base::Result<Header> ParseHeader(ByteSpan b) {
  Header h;
  auto off = U32(b, 10);
  auto dib = U32(b, 14);
  if (!off || !dib) return BmpError("intestazione troncata");
  h.pixelOffset = *off;
  h.dibSize = *dib;
  // This short header has unsigned 16-bit sizes and no compression or colour count, so the
  // defaults stand: bottom-up rows, no masks, full palette.
  if (h.dibSize == 12) {
    auto w = U16(b, 18), hh = U16(b, 20), bpp = U16(b, 24);
    if (!w || !hh || !bpp) return BmpError("intestazione troncata");
    h.width = *w;
    h.height = *hh;
    h.bpp = *bpp;
    return h;
  }
  if (h.dibSize < 40) return BmpError("intestazione sconosciuta");
  auto w = U32(b, 18), hh = U32(b, 22), comp = U32(b, 30), used = U32(b, 46);
  auto bpp = U16(b, 28);
  if (!w || !hh || !bpp || !comp || !used) return BmpError("intestazione troncata");
  h.width = static_cast<std::int32_t>(*w);
  const std::int32_t sh = static_cast<std::int32_t>(*hh);
  h.topDown = sh < 0;
  // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  h.height = sh < 0 ? -static_cast<std::int64_t>(sh) : sh;
  h.bpp = *bpp;
  h.compression = *comp;
  h.colorsUsed = *used;
  if (h.compression == 3 || h.compression == 6) {
    // Masks sit inside a larger header, or right after a 40-byte one.
    const int count = h.compression == 6 || h.dibSize >= 56 ? 4 : 3;
    for (int i = 0; i < count; ++i) {
      // 54 is the 14-byte file header plus 40, so the masks start at the same offset in both
      // layouts.
      auto m = U32(b, 54 + 4 * static_cast<std::uint64_t>(i));
      if (!m) return BmpError("maschere troncate");
      h.masks[i] = *m;
    }
    h.haveMasks = true;
  } else if (h.compression != 0) {
    return BmpError("compressione non supportata");
  }
  return h;
}

}  // namespace

base::Result<ImageConfig> bmpConfig(ByteSpan bytes) {
  auto h = ParseHeader(bytes);
  if (!h.ok()) return base::Error{h.error()};
  ImageConfig cfg;
  cfg.width = static_cast<int>(std::min<std::int64_t>(h->width, INT32_MAX));
  // A height stored as the lowest 32-bit value arrives as 2147483648, one more than an int holds.
  cfg.height = static_cast<int>(std::min<std::int64_t>(h->height, INT32_MAX));
  cfg.colorModel = h->bpp <= 8 ? "paletted" : (h->haveMasks && h->masks[3]) ? "rgba" : "rgb";
  cfg.format = "bmp";
  return cfg;
}

base::Result<Image> decodeBmp(ByteSpan b) {
  auto hr = ParseHeader(b);
  if (!hr.ok()) return base::Error{hr.error()};
  const Header& h = *hr;
  if (std::string err = CheckDecodeSize(h.width, h.height); !err.empty()) return base::Error{err};
  const int bpp = h.bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return BmpError("profondità di colore non supportata");
  }
  if (h.haveMasks && bpp != 16 && bpp != 32) return BmpError("maschere non valide");
  // Rows are padded to 4 bytes: 5 pixels at 24 bits make 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(h.width) * bpp + 31) / 32) * 4;
  // The offset is tested first so that the subtraction cannot wrap. The pixel loop has no checks
  // of its own and relies on this one.
  if (h.pixelOffset > b.size() ||
      stride * static_cast<std::uint64_t>(h.height) > b.size() - h.pixelOffset) {
    return BmpError("dati dei pixel troncati");
  }

  // Palette (BGR + reserved, or BGR alone in the old OS/2 header).
  std::uint32_t palette[256] = {};
  if (bpp <= 8) {
    const std::uint64_t entry = h.dibSize == 12 ? 3 : 4;
    const std::uint64_t start = 14 + static_cast<std::uint64_t>(h.dibSize);
    // A count of 0 means the full palette for the depth, and a larger count is cut to that.
    // Indices past a shorter palette find zero entries and come out black.
    std::uint64_t count = h.colorsUsed ? h.colorsUsed : (1u << bpp);
    count = std::min<std::uint64_t>(count, 1u << bpp);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = start + i * entry;
      if (at + 3 > b.size()) return BmpError("tavolozza troncata");
      palette[i] =
          std::uint32_t(b[at + 2]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at]) << 16;
    }
  }
  // Without header masks, 16-bit pixels are read as 5-5-5 and 32-bit ones lose their top byte; the
  // fourth mask stays empty, so alpha remains 255.
  Channel r, g, bl, a;
  if (h.haveMasks) {
    r = Channel(h.masks[0]);
    g = Channel(h.masks[1]);
    bl = Channel(h.masks[2]);
    a = Channel(h.masks[3]);
  } else if (bpp == 16) {
    r = Channel(0x7C00);
    g = Channel(0x03E0);
    bl = Channel(0x001F);
  } else {
    r = Channel(0xFF0000);
    g = Channel(0x00FF00);
    bl = Channel(0x0000FF);
  }

  Image img;
  if (!TryAllocImage(img, static_cast<int>(h.width), static_cast<int>(h.height))) {
    return base::Error{std::string(kErrOutOfMemory)};
  }
  for (int y = 0; y < img.height; ++y) {
    const int srcRow = h.topDown ? y : img.height - 1 - y;
    const std::uint8_t* s = b.data() + h.pixelOffset + stride * static_cast<std::uint64_t>(srcRow);
    std::uint8_t* out = img.row(y);
    for (int x = 0; x < img.width; ++x, out += 4) {
      std::uint32_t rgb = 0;
      std::uint8_t alpha = 255;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const int bit = x * bpp;
          // The leftmost pixel sits in the high bits: at 4 bits, x = 3 gives bit 12, so byte 1 is
          // shifted by 8 - 4 - 4 = 0 and its low half is taken.
          const int idx = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
          rgb = palette[idx];
          break;
        }
        case 16:
        case 32: {
          const std::uint32_t v =
              bpp == 16 ? std::uint32_t(s[2 * x]) | std::uint32_t(s[2 * x + 1]) << 8
                        : std::uint32_t(s[4 * x]) | std::uint32_t(s[4 * x + 1]) << 8 |
                              std::uint32_t(s[4 * x + 2]) << 16 | std::uint32_t(s[4 * x + 3]) << 24;
          rgb = r.get(v) | std::uint32_t(g.get(v)) << 8 | std::uint32_t(bl.get(v)) << 16;
          if (a.mask) alpha = a.get(v);
          break;
        }
        default:  // 24
          rgb = std::uint32_t(s[3 * x + 2]) | std::uint32_t(s[3 * x + 1]) << 8 |
                std::uint32_t(s[3 * x]) << 16;
      }
      out[0] = static_cast<std::uint8_t>(rgb);
      out[1] = static_cast<std::uint8_t>(rgb >> 8);
      out[2] = static_cast<std::uint8_t>(rgb >> 16);
      out[3] = alpha;
    }
  }
  return img;
}

}  // namespace engine
