/*
 * Builds TIFF and JPEG byte streams in memory for tests, and moves bytes to and from disk. A
 * TiffImage owns one growing buffer: its entry builders return directory records, some first
 * storing a value at a chosen offset, and Ifd then writes those records out. TIFF numbers follow
 * the image's byte order, while JPEG segment lengths are big-endian. CameraLikeJpeg ties the
 * pieces together by filling an image, copying it into an EXIF segment and joining that with XMP,
 * IPTC and the tiny base JPEG. Offsets are picked by hand, so callers must keep the regions apart.
 */
#include "engine/tests/tiff_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace engine::testing {

TiffImage::TiffImage(Endian e, std::size_t size, std::uint32_t firstIfd)
    : endian(e), bytes(size, 0) {
  // The explicit length of 4 keeps the NUL byte in the signature; a plain C string would end there
  // and leave "MM" only two bytes long.
  if (e == Endian::Little) {
    Put(0, std::string_view("II\x2A\0", 4));
  } else {
    Put(0, std::string_view("MM\0\x2A", 4));
  }
  PutU32(4, firstIfd);
}

// The value fills the front of the field in either byte order and the rest stays zero: 6 gives 06
// 00 00 00 little-endian, 00 06 00 00 big-endian.
TiffEntry TiffImage::Short(std::uint16_t tag, std::uint16_t v) const {
  TiffEntry e{tag, 3, 1, {}};
  Bytes b;
  AppendU16(b, v, endian);
  std::copy(b.begin(), b.end(), e.field);
  return e;
}

TiffEntry TiffImage::Long(std::uint16_t tag, std::uint32_t v) const {
  TiffEntry e{tag, 4, 1, {}};
  Bytes b;
  AppendU32(b, v, endian);
  std::copy(b.begin(), b.end(), e.field);
  return e;
}

TiffEntry TiffImage::At(std::uint16_t tag, std::uint16_t typ, std::uint32_t count,
                        std::uint32_t off) const {
  // An offset is encoded just like a LONG value, so only type and count need replacing. The data
  // at `off` has to be written separately.
  TiffEntry e = Long(tag, off);
  e.typ = typ;
  e.count = count;
  return e;
}

// The count includes the terminating NUL: "SONY" counts 5 and goes to `off`, while "N" counts 2
// and stays inline, leaving `off` unused.
TiffEntry TiffImage::Ascii(std::uint16_t tag, std::string_view text, std::uint32_t off) {
  std::string z(text);
  z.push_back('\0');
  TiffEntry e{tag, 2, static_cast<std::uint32_t>(z.size()), {}};
  if (z.size() <= 4) {
    std::copy(z.begin(), z.end(), e.field);
  } else {
    Put(off, z);
    e = At(tag, 2, static_cast<std::uint32_t>(z.size()), off);
  }
  return e;
}

TiffEntry TiffImage::Rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den,
                              std::uint32_t off) {
  PutU32(off, num);
  PutU32(off + 4, den);
  return At(tag, 5, 1, off);
}

// A directory takes 2 + 12 * n + 4 bytes. Nine entries at offset 8 put the next link at 118 and
// end at 122, so other data must start at or after that.
void TiffImage::Ifd(std::uint32_t off, const std::vector<TiffEntry>& entries, std::uint32_t next) {
  PutU16(off, static_cast<std::uint16_t>(entries.size()));
  std::uint32_t p = off + 2;
  for (const auto& e : entries) {
    PutU16(p, e.tag);
    PutU16(p + 2, e.typ);
    PutU32(p + 4, e.count);
    Put(p + 8, std::span<const std::uint8_t>(e.field, 4));
    p += 12;
  }
  PutU32(p, next);
}

// Writing past the end grows the buffer and zero-fills the gap. `data` must not view `bytes`
// itself, because the resize may reallocate it.
void TiffImage::Put(std::uint32_t off, std::span<const std::uint8_t> data) {
  if (bytes.size() < off + data.size()) bytes.resize(off + data.size());
  std::copy(data.begin(), data.end(), bytes.begin() + off);
}

void TiffImage::PutU16(std::uint32_t off, std::uint16_t v) {
  Bytes b;
  AppendU16(b, v, endian);
  Put(off, b);
}

void TiffImage::PutU32(std::uint32_t off, std::uint32_t v) {
  Bytes b;
  AppendU32(b, v, endian);
  Put(off, b);
}

// `n` must be at least 6, so that the four leading bytes and the two-byte EOI do not overlap.
Bytes FakeJpeg(std::size_t n) {
  Bytes b(n, 0x55);
  b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF, b[3] = 0xDB;
  b[n - 2] = 0xFF, b[n - 1] = 0xD9;
  return b;
}

// Returns one shared static vector, so iterators taken from separate calls belong to the same
// container and can form a range.
const Bytes& TinyJfif() {
  static const Bytes kJpeg = {
      0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x06, 0x04, 0x05, 0x06, 0x05,
      0x04, 0x06, 0x06, 0x05, 0x06, 0x07, 0x07, 0x06, 0x08, 0x0A, 0x10, 0x0A, 0x0A, 0x09, 0x09,
      0x0A, 0x14, 0x0E, 0x0F, 0x0C, 0x10, 0x17, 0x14, 0x18, 0x18, 0x17, 0x14, 0x16, 0x16, 0x1A,
      0x1D, 0x25, 0x1F, 0x1A, 0x1B, 0x23, 0x1C, 0x16, 0x16, 0x20, 0x2C, 0x20, 0x23, 0x26, 0x27,
      0x29, 0x2A, 0x29, 0x19, 0x1F, 0x2D, 0x30, 0x2D, 0x28, 0x30, 0x25, 0x28, 0x29, 0x28, 0xFF,
      0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00,
      0x1F, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
      0xFF, 0xC4, 0x00, 0xB5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05,
      0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21,
      0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08,
      0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A,
      0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
      0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56,
      0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75,
      0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93,
      0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
      0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
      0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
      0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
      0xF8, 0xF9, 0xFA, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xF5, 0xAF,
      0xF8, 0x4F, 0xBF, 0xE9, 0xAF, 0xEB, 0x47, 0xFC, 0x27, 0xDF, 0xF4, 0xD7, 0xF5, 0xAF, 0x92,
      0xBF, 0xE1, 0x3E, 0xFF, 0x00, 0xA6, 0xBF, 0xAD, 0x1F, 0xF0, 0x9F, 0x7F, 0xD3, 0x5F, 0xD6,
      0xBF, 0xFF, 0xD9,
  };
  return kJpeg;
}

// The length field counts its own two bytes: a 54-byte payload stores 56. It is 16 bits wide, so a
// payload may hold at most 65533 bytes.
Bytes Segment(std::uint8_t marker, std::span<const std::uint8_t> payload) {
  Bytes out{0xFF, marker};
  AppendU16(out, static_cast<std::uint16_t>(payload.size() + 2), Endian::Big);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Segment(std::uint8_t marker, std::string_view payload) {
  return Segment(marker, AsBytes(payload));
}

// `base` must start with a two-byte SOI, which is skipped without a check. The new segments land
// ahead of its APP0.
Bytes JpegWith(const std::vector<Bytes>& segments, const Bytes& base) {
  Bytes out{0xFF, 0xD8};
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), base.begin() + 2, base.end());
  return out;
}

Bytes Cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes CameraLikeJpeg(int orientation) {
  TiffImage t(Endian::Little, 1400);
  // The braced entries are evaluated left to right before Ifd runs, so their texts are already
  // stored. The values 600, 1100 and 1300 must match the directories written below.
  t.Ifd(8,
        {t.Ascii(270, "SONY DSC", 480), t.Ascii(271, "SONY", 400), t.Ascii(272, "ILCE-7M4", 410),
         t.Short(274, static_cast<std::uint16_t>(orientation)), t.Ascii(305, "ILCE-7M4 v2.00", 420),
         t.Ascii(306, "2026:05:01 10:11:12", 440), t.Ascii(315, "Mario Fotografo", 500),
         t.Long(34665, 600), t.Long(34853, 1100)},
        1300);
  t.Ifd(600, {t.Rational(33434, 1, 1000, 900), t.Rational(33437, 28, 10, 908), t.Short(34855, 400),
              t.Ascii(36867, "2026:05:01 10:11:12", 920), t.At(37500, 7, 42, 960),
              t.Long(40962, 16), t.Long(40963, 16), t.Ascii(42036, "FE 24-70mm F2.8 GM II", 1040)});
  // The maker note's count of 42 covers this 12-byte header plus the 30-byte directory at 972 (2 +
  // 2 * 12 + 4).
  t.Put(960, std::string_view("SONY DSC \0\0\0", 12));
  t.Ifd(972, {t.Long(0x0102, 0), t.Long(0x0115, 2)});
  TiffEntry version{0, 1, 4, {2, 3, 0, 0}};
  t.Ifd(1100, {version, t.Ascii(1, "N", 0), t.At(2, 5, 3, 1200), t.Ascii(3, "E", 0),
               t.At(4, 5, 3, 1230)});
  // Each coordinate is three rationals, 24 bytes in all: 46/1, 28/1, 0/1 from 1200 and 10/1, 22/1,
  // 0/1 from 1230.
  for (std::uint32_t i = 0; i < 3; ++i) {
    t.PutU32(1200 + 8 * i, i == 0 ? 46 : i == 1 ? 28 : 0), t.PutU32(1204 + 8 * i, 1);
    t.PutU32(1230 + 8 * i, i == 0 ? 10 : i == 1 ? 22 : 0), t.PutU32(1234 + 8 * i, 1);
  }
  t.Ifd(1300, {t.Short(259, 6), t.Long(513, 1400),
               t.Long(514, static_cast<std::uint32_t>(TinyJfif().size()))});
  // 1400 is the image's initial size, so this append grows the buffer. It must come before the
  // copy into `exif`.
  t.Put(1400, TinyJfif());
  // TIFF offsets count from the byte after this six-byte prefix, so the image embeds unchanged.
  Bytes exif = Cat({AsBytes(std::string_view("Exif\0\0", 6)), t.bytes});

  // The NUL after the namespace is added as a char, since inside the literal it would cut the text
  // short.
  std::string xmp =
      std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
      "    xmp:Rating=\"3\" xmp:Label=\"Green\">\n"
      "   <dc:creator><rdf:Seq><rdf:li>Mario Fotografo</rdf:li></rdf:Seq></dc:creator>\n"
      "   <photoshop:City>Bormio</photoshop:City>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";

  Bytes iptcData;
  auto ds = [&](std::uint8_t rec, std::uint8_t num, std::string_view v) {
    iptcData.push_back(0x1C), iptcData.push_back(rec), iptcData.push_back(num);
    AppendU16(iptcData, static_cast<std::uint16_t>(v.size()), Endian::Big);
    AppendText(iptcData, v);
  };
  // ESC % G declares UTF-8 for the text datasets that follow.
  ds(1, 90, "\x1B%G");
  ds(2, 25, "gara");
  ds(2, 90, "Bormio");
  Bytes app13;
  AppendText(app13, std::string_view("Photoshop 3.0\0"
                                     "8BIM\x04\x04\0\0",
                                     22));
  // The stored size leaves out the padding byte. Here the datasets take 8 + 9 + 11 = 28 bytes, so
  // no padding is added.
  AppendU32(app13, static_cast<std::uint32_t>(iptcData.size()), Endian::Big);
  app13.insert(app13.end(), iptcData.begin(), iptcData.end());
  if (iptcData.size() % 2) app13.push_back(0);

  // Byte 20 is where APP0 ends: 2 for SOI, 2 for the marker and 16 for the segment length.
  // Splitting there keeps JFIF ahead of EXIF.
  Bytes app0(TinyJfif().begin() + 2, TinyJfif().begin() + 20);
  Bytes body(TinyJfif().begin() + 20, TinyJfif().end());
  return Cat({Bytes{0xFF, 0xD8}, app0, Segment(0xE1, exif), Segment(0xE1, xmp),
              Segment(0xED, app13), body});
}

// An unset or empty TMPDIR falls back to /tmp, and an existing file of that name is overwritten.
// The stream closes on return; deleting the file is left to the caller.
std::string WriteTempFile(const std::string& name, std::span<const std::uint8_t> data) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

// Stream-buffer iterators keep whitespace bytes. A file that cannot be opened gives an empty
// result, just like an empty file.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace engine::testing
