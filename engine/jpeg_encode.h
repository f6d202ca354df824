#pragma once
// Baseline JPEG encoding (YCbCr 4:2:0, standard tables, quality 1-100) and the byte-budget
// encoder: lower quality, then shrink, then soften and drop metadata, always ending with a file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/image.h"

namespace engine {

using JpegBytes = std::vector<std::uint8_t>;

// The metadata payloads an output JPEG carries: EXIF APP1, XMP APP1 and IPTC APP13 payloads
// (each with its identifier); any may be empty.
struct MetadataSegments {
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> xmp;
  std::vector<std::uint8_t> iptc;
};

// A plain encoding without any APPn segment.
base::Result<JpegBytes> encodeJpeg(const Image& img, int quality);

// A plain encoding with exactly the given segments placed after the start of image.
base::Result<JpegBytes> encodeJpegWithMeta(const Image& img, int quality,
                                           const MetadataSegments& segments);

struct QualitySearchResult {
  std::optional<JpegBytes> best;  // absent when nothing in the range fits
  int bestQ = 0;
};

// The highest quality in [qLo, qHi] whose encoding fits maxBytes (assuming size grows with
// quality); bestQ is qLo when nothing fits.
QualitySearchResult binarySearchQuality(const Image& img, std::int64_t maxBytes, int qLo, int qHi,
                                        const MetadataSegments& segments);

struct BudgetJpeg {
  JpegBytes bytes;
  int quality = 0;
  std::string error;  // set only when even the very last encoding failed
};

// The byte-budget encoder over already built metadata segments. The result may exceed the
// budget (callers that need the limit compare the length); the budget is at least 1024.
BudgetJpeg EncodeJpegUnderBytesWithSegments(const Image& img, std::int64_t maxBytes,
                                            const MetadataSegments& segments, int startQ, int minQ);

}  // namespace engine
