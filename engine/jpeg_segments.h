#pragma once
// The walk over a JPEG's marker segments up to the start of scan, shared by the metadata reader,
// the segment replacement and the in-place tag rewrite so they agree on every damaged case.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/byte_view.h"

namespace engine {

// Payload identifiers of the metadata segments.
inline constexpr std::string_view kExifIdent{"Exif\0\0", 6};
inline constexpr std::string_view kXmpIdent{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kPhotoshopIdent{"Photoshop 3.0\0", 14};

inline constexpr std::uint8_t kMarkerApp0 = 0xE0;
inline constexpr std::uint8_t kMarkerApp1 = 0xE1;
inline constexpr std::uint8_t kMarkerApp13 = 0xED;
inline constexpr std::uint8_t kMarkerCom = 0xFE;

struct JpegSegment {
  std::uint8_t marker = 0;
  std::uint64_t start = 0;                // offset of the 0xFF byte
  std::uint64_t end = 0;                  // offset just after the segment
  std::span<const std::uint8_t> payload;  // the bytes after the 16-bit length
};

bool IsJpeg(std::span<const std::uint8_t> data);

// Walks the segments from offset 2: markers without a length (0x00, 0x01, 0xD0..0xD7) are
// stepped over; end of image, start of scan, a byte other than 0xFF, a length below 2 or a
// segment running past the end stop the walk. `fn` returning false stops after that segment.
// Returns the offset where the walk stopped (the first byte not walked).
std::uint64_t WalkJpegSegments(ByteView data, const std::function<bool(const JpegSegment&)>& fn);

// The JPEG with a comment (COM) segment of `payload` right after its start of image; input
// that is not a JPEG, or a payload too large for one segment, comes back unchanged.
Bytes InsertCommentSegment(std::span<const std::uint8_t> jpeg,
                           std::span<const std::uint8_t> payload);

// Start-of-frame markers: 0xC0..0xCF except DHT (0xC4), JPG (0xC8) and DAC (0xCC).
bool IsStartOfFrame(std::uint8_t marker);

}  // namespace engine
