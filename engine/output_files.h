#pragma once
// Files we make from photos (2000-pixel copies, proofs). Every one carries our software mark in
// its EXIF, which is how a later run tells an earlier output of ours, which it may replace, from
// a photo or any other file that happens to have the same name, which it never touches.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/byte_view.h"

namespace engine {

// The start of the EXIF Software text our outputs carry, whatever the version.
inline constexpr std::string_view kOurSoftwareMark = "Korvane by Ostrana";

// The comment payload every output of ours carries, whatever its metadata: the byte-budget
// encoder may drop EXIF to meet a budget, and a preset may keep none.
Bytes OutputMarkPayload();

// The JPEG with our output mark placed right after its start of image.
Bytes AddOutputMark(std::span<const std::uint8_t> jpeg);

// True when the JPEG bytes carry our mark: the output comment, or an EXIF Software text that
// begins with it (copies made before outputs carried the comment).
bool HasOurMark(std::span<const std::uint8_t> jpeg);

// True when `path` is a regular JPEG that carries our mark.
bool IsOurOutput(const std::string& path);

// Writes an output atomically (mode 0644, folder created): a free name is taken, an earlier
// output of ours is replaced, and any other file there is left untouched and named in the error.
base::Status WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace engine
