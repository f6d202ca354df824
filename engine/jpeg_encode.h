#pragma once
// Baseline JPEG encoding (YCbCr 4:2:0, standard tables, quality 1-100) and the byte-budget
// encoder: lower quality, then shrink, then soften and drop metadata, always ending with a file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/image.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"

namespace engine {

using JpegBytes = Bytes;

// The metadata payloads an output JPEG carries: EXIF APP1, XMP APP1 and IPTC APP13 payloads
// (each with its identifier); any may be empty.
struct MetadataSegments {
  Bytes exif;
  Bytes xmp;
  Bytes iptc;
  // A comment (COM) payload; the output mark, which every tier of the budget encoder keeps.
  Bytes comment;
};

// The payloads of an output JPEG of width x height: built when the settings preserve the
// source or carry a tag, author or copyright text; empty otherwise, except the output mark,
// which is always there. The source's IPTC block is handed on only when preserving.
MetadataSegments BuildOutputSegments(const ExtractedMetadata* srcMeta,
                                     const MetadataSettings& metaCfg, int width, int height);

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

// The byte-budget encoder with the output metadata built from the source and the settings.
BudgetJpeg EncodeJpegUnderBytes(const Image& img, std::int64_t maxBytes,
                                const ExtractedMetadata* srcMeta, const MetadataSettings& metaCfg,
                                int startQ, int minQ);

}  // namespace engine
