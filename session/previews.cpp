// The application state's preview caches: cache files, enhanced previews, background building.

#include <sys/stat.h>

#include "base/text.h"
#include "engine/enhancement_level.h"
#include "engine/files.h"
#include "engine/loader.h"
#include "session/app_state.h"
#include "session/file_meta.h"
#include "session/photo_path.h"
#include "session/preview_cache.h"

namespace session {
namespace {

// Both the cached preview and the fallback camera file are requested at this size, so the
// enhancer's input does not depend on which one was read.
constexpr int kEnhanceSourceSide = 1920;

}  // namespace

// Does nothing when no pool is set.
void AppState::queueThumbPregen(const std::string& masterDir,
                                const std::vector<std::string>& arrivals) {
  if (thumbPregen) thumbPregen->Queue(masterDir, arrivals);
}

std::optional<std::string> AppState::GenerateCachedImage(std::string_view baseDir,
                                                         std::string_view relPath,
                                                         std::string_view kind) const {
  // The qualifier is needed: inside the member, the plain name would find this three-argument
  // method and hide the free function.
  return session::GenerateCachedImage(baseDir, relPath, kind, userDataDir);
}

EnhancePreviewPtr AppState::GetEnhancePreview(const std::string& masterDir,
                                              const std::string& relPath, std::string_view preset,
                                              bool includeWatermark,
                                              std::string_view watermarkText) {
  const PhotoPath photo = resolvePhotoPath(masterDir, relPath);
  if (!photo.ok) return nullptr;
  struct stat st {};
  if (::stat(photo.absPath.c_str(), &st) != 0) return nullptr;
  const std::int64_t mtimeNs = statMtimeNs(st);

  const std::string level = engine::ParseEnhancementLevel(preset);
  // The text is blanked when the watermark is off, so requests that differ only in unused text
  // share one cache entry.
  const std::string text = includeWatermark ? base::Trim(watermarkText) : std::string();
  // Modification time and size are part of the key, so a photo rewritten in place misses its old
  // entry.
  const std::string key =
      enhanceCacheKey(photo.absPath, mtimeNs, st.st_size, level, includeWatermark, text);
  if (auto hit = enhCache.Get(key)) return hit;

  // The cached 1920-pixel preview is far cheaper to decode than the camera file.
  std::optional<engine::LoadedPhoto> source;
  if (auto cached = GenerateCachedImage(masterDir, relPath, kCacheKindPreview)) {
    auto loaded = engine::LoadRGBImageAndMeta(*cached, kEnhanceSourceSide, userDataDir);
    // A cached preview that fails to load is no error: source stays empty and the camera file is
    // decoded instead.
    if (loaded.ok()) source = std::move(*loaded);
  }
  if (!source) {
    engine::DecodeOptions options;
    options.minSide = kEnhanceSourceSide;
    auto loaded =
        engine::LoadRGBImageAndMeta(photo.absPath, kEnhanceSourceSide, userDataDir, options);
    if (!loaded.ok()) return nullptr;
    source = std::move(*loaded);
  }
  auto made =
      engine::GenerateEnhancePreviewBytes(source->image, level, includeWatermark, text, userDataDir);
  // Failures are never stored, so the next request tries again.
  if (!made.ok() || made->Bytes.empty()) return nullptr;
  auto result = std::make_shared<const engine::EnhancePreviewResult>(std::move(*made));
  enhCache.Put(key, result);
  return result;
}

void AppState::ClearPhotoCache(const std::string& masterDir, const std::string& relPath) {
  if (masterDir.empty()) return;
  auto [abs, ok] = engine::resolveSafePath(masterDir, relPath);
  // The trailing separator keeps "/m/a.jp" from also matching keys of "/m/a.jpg". An unresolvable
  // path skips only this step.
  if (ok) enhCache.RemovePrefix(abs + "::");
  RemoveCachedImages(masterDir, relPath);
}

}  // namespace session
