#pragma once
// The preview file cache: a 900-pixel thumbnail and a 1920-pixel preview per photo, kept as
// plain JPEG files in ".torchnadgirth_cache" inside the photo's base folder, so the page opens
// small JPEGs instead of camera files. Safe to call from any thread; takes no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace session {

inline constexpr std::string_view kCacheKindThumb = "thumb";
inline constexpr std::string_view kCacheKindPreview = "preview";

// Long side and JPEG quality of a kind: "thumb" 900 / 88, any other kind 1920 / 90.
struct CacheImageSpec {
  int maxSide = 0;
  int quality = 0;
};
CacheImageSpec cacheImageSpec(std::string_view kind);

// baseDir/.torchnadgirth_cache/web_<kind>_v3_<first 16 hex digits of MD5(relPath)>.jpg, with
// relPath hashed exactly as given. Pure.
std::string thumbCachePath(std::string_view baseDir, std::string_view relPath,
                           std::string_view kind);

// A cache file serves while it is a non-empty regular file whose modification time is not
// earlier than the photo's.
bool isCacheFileUsable(const std::string& cachePath, std::int64_t photoMtimeNs);

// The path of a usable cache file of the photo, built first when needed; nullopt when the
// photo cannot be reached inside baseDir, cannot be decoded, or the cache cannot be written.
// The written file carries the photo's modification time as read before decoding, so a photo
// rewritten meanwhile makes it stale at once. Nothing outside the cache folder is written.
std::optional<std::string> GenerateCachedImage(std::string_view baseDir, std::string_view relPath,
                                               std::string_view kind,
                                               const std::string& userDataDir);

// Deletes the photo's thumbnail and preview files (missing files and errors are ignored).
void RemoveCachedImages(std::string_view baseDir, std::string_view relPath);

}  // namespace session
