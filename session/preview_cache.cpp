#include "session/preview_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hash.h"
#include "base/paths.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/loader.h"
#include "engine/resize.h"
#include "session/file_meta.h"
#include "session/photo_path.h"

namespace session {
namespace {

constexpr int kThumbSide = 900;
constexpr int kThumbQuality = 88;
constexpr int kPreviewSide = 1920;
constexpr int kPreviewQuality = 90;

std::string CacheFolder(std::string_view baseDir) {
  return base::JoinPath(baseDir, engine::kPreviewCacheFolder);
}

// The cache folder as a real folder of its own: created when missing, refused when the name is
// taken by a link or a file, so writes never land outside it.
bool EnsureCacheFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CacheImageSpec cacheImageSpec(std::string_view kind) {
  if (kind == kCacheKindThumb) return {kThumbSide, kThumbQuality};
  return {kPreviewSide, kPreviewQuality};
}

std::string thumbCachePath(std::string_view baseDir, std::string_view relPath,
                           std::string_view kind) {
  std::string name = "web_";
  name += kind;
  name += "_v3_";
  name += base::Md5Hex(relPath).substr(0, 16);
  name += ".jpg";
  return base::JoinPath(CacheFolder(baseDir), name);
}

bool isCacheFileUsable(const std::string& cachePath, std::int64_t photoMtimeNs) {
  struct stat st {};
  if (::lstat(cachePath.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size > 0 && statMtimeNs(st) >= photoMtimeNs;
}

std::optional<std::string> GenerateCachedImage(std::string_view baseDir, std::string_view relPath,
                                               std::string_view kind,
                                               const std::string& userDataDir) {
  const PhotoPath photo = resolvePhotoPath(baseDir, relPath);
  if (!photo.ok) return std::nullopt;
  if (!EnsureCacheFolder(CacheFolder(baseDir))) return std::nullopt;
  const std::string cachePath = thumbCachePath(baseDir, relPath, kind);

  // The time read now, before decoding, is the one the cache file gets: a photo rewritten
  // while it is decoded is newer than its cache file and gets rebuilt on the next request.
  struct stat st {};
  if (::stat(photo.absPath.c_str(), &st) != 0) return std::nullopt;
  const std::int64_t photoMtime = statMtimeNs(st);
  if (isCacheFileUsable(cachePath, photoMtime)) return cachePath;

  const CacheImageSpec spec = cacheImageSpec(kind);
  engine::DecodeOptions options;
  options.minSide = spec.maxSide;
  auto loaded = engine::LoadRGBImageAndMeta(photo.absPath, spec.maxSide, userDataDir, options);
  if (!loaded.ok()) return std::nullopt;
  const engine::Image scaled = engine::ResizeMaxSide(loaded->image, spec.maxSide);
  auto jpeg = engine::encodeJpeg(scaled, spec.quality);
  if (!jpeg.ok()) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  if (!engine::atomicWriteStampedFile(cachePath, bytes, 0644, photoMtime).ok()) {
    return std::nullopt;
  }
  return cachePath;
}

void RemoveCachedImages(std::string_view baseDir, std::string_view relPath) {
  for (std::string_view kind : {kCacheKindThumb, kCacheKindPreview}) {
    (void)::unlink(thumbCachePath(baseDir, relPath, kind).c_str());
  }
}

}  // namespace session
