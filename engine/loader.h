#pragma once
// Turns any supported photo file into an upright, opaque RGBA image with its source metadata.
// Ordinary formats are decoded directly; camera RAW and HEIF files are never developed when a
// usable embedded JPEG preview exists; the in-process HEIF/RAW decoders are the last resort.
// Pure: no shared state, safe to call from many workers at once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "engine/decode.h"
#include "engine/image.h"
#include "engine/metadata_reader.h"
#include "engine/pixel_budget.h"

namespace engine {

struct LoadedPhoto {
  LoadedPhoto() = default;
  LoadedPhoto(Image img, ExtractedMetadata md) : image(std::move(img)), meta(std::move(md)) {}
  Image image;
  ExtractedMetadata meta;
  // The image's share of the shared decode budget, held as long as this photo is.
  PixelLease lease;
};

// `targetMinSide` is the longer side the caller means to scale the result to: it decides how
// large an embedded RAW preview must be. `userDataDir` may be empty. `options.minSide` lets an
// ordinary JPEG decode at a reduced DCT scale when the caller applies ResizeMaxSide(minSide)
// right away (the resized result keeps its exact size).
base::Result<LoadedPhoto> LoadRGBImageAndMeta(const std::string& path, int targetMinSide,
                                              const std::string& userDataDir,
                                              DecodeOptions options = {});

// User texts of the loader.
inline constexpr std::string_view kErrHiddenFile = "file nascosto/sistema ignorato";
inline constexpr std::string_view kErrNotExist = "file does not exist";
inline constexpr std::string_view kErrEmptyFile = "file vuoto o corrotto";
inline constexpr std::string_view kErrAppleDouble = "file AppleDouble (._*) ignorato";
inline constexpr std::string_view kErrRawFormat = "impossibile decodificare RAW %s";

// Building blocks, exposed for tests.

// Fills the gaps of `primary` from `secondary`: orientation, sensor size, missing map keys,
// XMP and IPTC payloads.
ExtractedMetadata mergeMeta(ExtractedMetadata primary, const ExtractedMetadata& secondary);

// The embedded JPEG previews listed in a RAW file's TIFF structure: the largest decoded one,
// stopping early once one is large enough for the target.
std::optional<Image> chooseTiffJpegCandidate(const std::string& path, const ExtractedMetadata& meta,
                                             int targetMinSide);

// The fallback decoder for what the ordinary decoders cannot read: HEIF/HEIC through libheif,
// camera RAW through LibRaw. The result is flattened, upright, and at most max(minPx, 1200)
// on its longer side.
base::Result<LoadedPhoto> decodeViaHeifOrLibRaw(const std::string& path, int minPx);

}  // namespace engine
