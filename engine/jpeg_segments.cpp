/*
 * Steps through a JPEG's header segments by their length fields and can splice in a comment
 * segment, leaving the compressed image data alone.
 */
#include "engine/jpeg_segments.h"

namespace engine {

bool IsJpeg(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

bool IsStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::uint64_t WalkJpegSegments(ByteView data, const std::function<bool(const JpegSegment&)>& fn) {
  std::uint64_t p = 2;
  while (data.has(p, 4)) {
    if (*data.u8(p) != 0xFF) break;
    std::uint8_t m = *data.u8(p + 1);
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) break;
    std::uint16_t len = *data.u16(p + 2, Endian::Big);
    if (len < 2) break;
    auto payload = data.slice(p + 4, len - 2u);
    if (!payload) break;
    // The length includes its own two bytes: a segment at 2 with length 16 has 14 payload bytes
    // from 6 and ends at 20.
    JpegSegment seg{m, p, p + 2 + len, *payload};
    // Advanced before the callback, so a stop requested by fn still returns the offset after that
    // segment.
    p = seg.end;
    if (!fn(seg)) break;
  }
  return p;
}

Bytes InsertCommentSegment(std::span<const std::uint8_t> jpeg,
                           std::span<const std::uint8_t> payload) {
  Bytes out(jpeg.begin(), jpeg.end());
  // 65533 plus the two length bytes is 65535, the most a 16-bit length can hold.
  if (!IsJpeg(jpeg) || payload.size() > 65533) return out;
  Bytes seg{0xFF, kMarkerCom};
  AppendU16(seg, static_cast<std::uint16_t>(payload.size() + 2), Endian::Big);
  seg.insert(seg.end(), payload.begin(), payload.end());
  out.insert(out.begin() + 2, seg.begin(), seg.end());
  return out;
}

}  // namespace engine
