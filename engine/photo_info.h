#pragma once
// The information panel of a photo: camera, lens, exposure, time, size, built from the source
// metadata into display texts.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "engine/metadata_reader.h"

namespace engine {

struct ExifUIDict {
  std::string Model = "-";
  std::string Lens = "-";
  std::string Focal = "-";
  std::string Aperture = "-";
  std::string Shutter = "-";
  std::string ISO = "-";
  std::string DateTime = "-";
  std::string Dimensions = "-";
  double SizeMB = 0;
  std::string Summary;
  std::string RawFormat;  // left out of the JSON when empty
};

// Width and height from an image header (for files whose metadata gives no size).
using ImageHeaderSizeFn =
    std::function<std::optional<std::pair<int, int>>(const std::string& path)>;

// Never fails: a missing file or a folder gives the defaults, damaged metadata "-" fields.
ExifUIDict ExtractExifUIDict(const std::string& path);
ExifUIDict ExtractExifUIDict(const std::string& path, const ImageHeaderSizeFn& headerSize);

// The record with the keys "model" ... "summary" and, when set, "raw_format".
base::Json ExifUIDictJson(const ExifUIDict& d);

// Display forms; empty when the value cannot be shown (zero numerator or denominator).
std::string formatShutterRatio(RationalU r);   // 1/250s, 2s, 1.3s
std::string formatApertureRatio(RationalU r);  // f/8, f/2.8
std::string formatFocalRatio(RationalU r);     // 35mm

}  // namespace engine
