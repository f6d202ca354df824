#pragma once
// Saving a shot: a safe file name from the camera's name, and a write that never leaves a
// partial shot under its final name and never replaces an existing file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bridge {

// The camera's file name reduced to a plain base name that is safe to create: the last path
// element, bad UTF-8 bytes replaced (so the saved-file line names the file exactly); "" when
// nothing usable is left (empty, ".", "..", or a control character).
std::string PlainCameraFileName(std::string_view raw);

// The candidate names for a first choice: the name itself, then "<stem>_<n>.<ext>" for n from
// 2 (a name without extension gives "<name>_<n>."); n = 1 is the name itself. The last number
// tried is kLastCollisionNumber. A candidate past the file system's limit on a name has its
// stem shortened (at a character boundary) so that it fits with its suffix and extension.
std::string CollisionCandidate(std::string_view name, int n);
inline constexpr int kLastCollisionNumber = 9998;
inline constexpr size_t kMaxFileNameBytes = 255;
inline constexpr size_t kMaxKeptExtensionBytes = 16;  // the dot included

// The hidden name a shot is written under before it is moved into place: ours and short,
// whatever the camera's name (".<name>.usb.tmp" passed the limit on a name for long ones), and
// the same for the same name, so a stale one of an earlier run is replaced.
std::string TemporaryShotName(std::string_view name);

struct SavedShot {
  std::string name;  // the final bare name in the folder
  std::string path;
};

// Writes the bytes to TemporaryShotName(name) in the folder (created fresh, never through a link),
// syncs it, and moves it without replacing to the first free candidate name. On failure the
// temporary file is removed and the error text is the system's description.
base::Result<SavedShot> SaveShotNoReplace(const std::string& folder, const std::string& name,
                                          std::span<const std::uint8_t> bytes);

}  // namespace bridge
