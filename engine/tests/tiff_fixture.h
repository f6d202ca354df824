#pragma once
// Test fixtures made in code: TIFF/RAW containers with directories placed at chosen offsets,
// EXIF segments and small JPEGs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_view.h"

namespace engine::testing {

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t typ = 0;
  std::uint32_t count = 0;
  std::uint8_t field[4] = {0, 0, 0, 0};
};

// A TIFF file laid out by hand: header at 0, everything else at the offsets the test names.
class TiffImage {
 public:
  TiffImage(Endian e, std::size_t size, std::uint32_t firstIfd = 8);

  TiffEntry Short(std::uint16_t tag, std::uint16_t v) const;
  TiffEntry Long(std::uint16_t tag, std::uint32_t v) const;
  // An entry whose value lives at `off` (or inline when at most 4 bytes are given via Put).
  TiffEntry At(std::uint16_t tag, std::uint16_t typ, std::uint32_t count, std::uint32_t off) const;
  // An ASCII entry; text longer than 3 bytes is stored at `off`.
  TiffEntry Ascii(std::uint16_t tag, std::string_view text, std::uint32_t off);
  TiffEntry Rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den, std::uint32_t off);

  // Writes a directory (entries sorted as given) at `off` with its next-directory offset.
  void Ifd(std::uint32_t off, const std::vector<TiffEntry>& entries, std::uint32_t next = 0);
  void Put(std::uint32_t off, std::span<const std::uint8_t> data);
  void Put(std::uint32_t off, std::string_view data) { Put(off, AsBytes(data)); }
  void PutU16(std::uint32_t off, std::uint16_t v);
  void PutU32(std::uint32_t off, std::uint32_t v);

  Endian endian;
  Bytes bytes;
};

// A fake JPEG stream of `n` bytes: SOI, filler, EOI (enough for the preview checks).
Bytes FakeJpeg(std::size_t n);

// A real 16 x 16 baseline JPEG (grey gradient) with only SOI, APP0 (JFIF), DQT, SOF0, DHT,
// SOS, the scan and EOI.
const Bytes& TinyJfif();

// One marker segment: 0xFF, marker, length, payload.
Bytes Segment(std::uint8_t marker, std::span<const std::uint8_t> payload);
Bytes Segment(std::uint8_t marker, std::string_view payload);

// A JPEG made of SOI, the given segments, then everything of `base` after its SOI.
Bytes JpegWith(const std::vector<Bytes>& segments, const Bytes& base = TinyJfif());

// Concatenation helper.
Bytes Cat(std::initializer_list<std::span<const std::uint8_t>> parts);

// A JPEG as a camera and other programs leave it: JFIF APP0; EXIF with Make, Model, the
// camera's boilerplate description, Artist, an ExifIFD with a Sony maker note, a GPS directory
// and an IFD1 thumbnail; an XMP packet with a rating, a creator and a city; an IPTC block.
Bytes CameraLikeJpeg(int orientation = 1);

std::string WriteTempFile(const std::string& name, std::span<const std::uint8_t> data);
Bytes ReadFileBytes(const std::string& path);

}  // namespace engine::testing
