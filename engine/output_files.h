#pragma once
// Files we make from photos (2000-pixel copies, proofs). Every one carries our software mark in
// its EXIF, which is how a later run tells an earlier output of ours, which it may replace, from
// a photo or any other file that happens to have the same name, which it never touches.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace engine {

// The start of the EXIF Software text our outputs carry, whatever the version.
inline constexpr std::string_view kOurSoftwareMark = "Korvane by Ostrana";

// True when `path` is a regular JPEG whose EXIF Software text begins with our mark.
bool IsOurOutput(const std::string& path);

// Writes an output atomically (mode 0644, folder created): a free name is taken, an earlier
// output of ours is replaced, and any other file there is left untouched and named in the error.
base::Status WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace engine
