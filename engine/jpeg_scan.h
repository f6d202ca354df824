#pragma once
// Finding JPEG streams embedded in other files (camera RAW previews): where a stream ends, and
// the largest decodable one in a buffer.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/image.h"

namespace engine {

// Index just past the EOI marker of the JPEG stream whose SOI (FF D8) is at `start`, following
// segments, entropy-coded data, restart markers and further scans; -1 when the bytes are not a
// complete stream (or reach EOI without a frame header).
std::int64_t findJpegStreamEnd(std::span<const std::uint8_t> bytes, std::int64_t start);

struct EmbeddedJpeg {
  std::span<const std::uint8_t> bytes;  // the stream inside the searched buffer
  Image image;                          // decoded, straight alpha, not yet oriented
};

// The embedded JPEG of largest area whose longer side is at least minPx (the Fuji RAF preview
// pointer is tried first and taken as it is). Streams of 8 KiB or less are ignored; a stream is
// fully decoded only when its header shows it would become the new best.
std::optional<EmbeddedJpeg> findLargestEmbeddedJpegBytes(std::span<const std::uint8_t> bytes,
                                                         int minPx);

}  // namespace engine
