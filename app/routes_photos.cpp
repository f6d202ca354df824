// The session's photos: cached thumbnails and previews, enhanced previews with the prefetch of
// their neighbours, and information texts.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "app/http.h"
#include "app/photo_files.h"
#include "app/routes.h"
#include "base/read_file.h"
#include "base/text.h"
#include "engine/enhancement_level.h"
#include "engine/photo_info.h"
#include "engine/tag_store.h"
#include "session/preview_cache.h"

namespace app {
namespace {

constexpr const char* kFileNotFoundText = "File non trovato.";

constexpr const char* kJpegType = "image/jpeg";
constexpr const char* kCachedImageCache = "public, max-age=300";
constexpr const char* kEnhancedCache = "private, max-age=120";

std::string MasterFolder(session::AppState& s) {
  std::shared_lock lock(s.mu);
  return s.config.cartellaRemote;
}

// Cache images are small JPEGs of ours; the cap only guards against what else could sit there.
constexpr std::uint64_t kMaxCachedImageBytes = 64ull * 1024 * 1024;

std::optional<std::string> ReadWholeFile(const std::string& path) {
  auto bytes = base::ReadFileCapped(path, kMaxCachedImageBytes);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// Serves the cached JPEG of `kind` of the Master photo the request names.
void ServeCachedImage(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                      std::string_view kind) {
  const std::string rel = PhotoRelParam(req);
  const std::string master = MasterFolder(ctx.state);
  const auto abs = ResolveServablePhoto(master, rel);
  if (!abs) {
    sendNotFound(res);
    return;
  }
  // A photo being written is shown as arriving: no picture of a part of it.
  const auto whole = WholeOrAnswered(res, *abs);
  if (!whole) return;
  std::string key(kind);
  key.append(1, '\0').append(master).append(1, '\0').append(rel);
  const auto cached =
      ctx.cacheFiles.Do(key, [&] { return ctx.state.GenerateCachedImage(master, rel, kind); });
  std::optional<std::string> bytes;
  if (cached) bytes = ReadWholeFile(*cached);
  if (!bytes || bytes->empty()) {
    sendNotFound(res);
    return;
  }
  if (!IsStillVersion(res, *abs, *whole)) return;
  sendBytes(res, 200, kJpegType, kCachedImageCache, {}, *bytes);
}

// What shapes one enhanced preview of a Master photo.
struct EnhanceRequest {
  std::string master;
  std::string rel;
  std::string preset;
  bool watermark = false;
  std::string watermarkText;
};

session::EnhancePreviewPtr EnhancedPreview(RouteContext& ctx, const EnhanceRequest& r) {
  std::string key = r.master;
  key.append(1, '\0').append(r.rel).append(1, '\0');
  key.append(engine::ParseEnhancementLevel(r.preset)).append(1, r.watermark ? '\1' : '\0');
  if (r.watermark) key.append(r.watermarkText);
  return ctx.enhancedPreviews.Do(key, [&] {
    return ctx.state.GetEnhancePreview(r.master, r.rel, r.preset, r.watermark, r.watermarkText);
  });
}

// Builds the enhanced previews of the photos one after, one before, two after and two before
// `r.rel` in scan order, on the prefetch worker: a newer request drops what this one has not
// started, so scrolling never queues full decodes.
void PrefetchNeighbours(RouteContext& ctx, const EnhanceRequest& r) {
  std::vector<std::string> neighbours;
  {
    session::AppState& s = ctx.state;
    std::shared_lock lock(s.mu);
    const auto& list = s.immagini;
    const auto it = std::find(list.begin(), list.end(), r.rel);
    if (it == list.end()) return;
    const auto at = static_cast<std::ptrdiff_t>(it - list.begin());
    const auto size = static_cast<std::ptrdiff_t>(list.size());
    for (const std::ptrdiff_t step : {1, -1, 2, -2}) {
      if (at + step >= 0 && at + step < size) neighbours.push_back(list[at + step]);
    }
  }
  std::vector<LatestOnlyWorker::Step> steps;
  for (auto& rel : neighbours) {
    EnhanceRequest next = r;
    next.rel = std::move(rel);
    steps.emplace_back([&ctx, next = std::move(next)] { (void)EnhancedPreview(ctx, next); });
  }
  ctx.prefetch.Submit(std::move(steps));
}

}  // namespace

void PhotoThumbRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  ServeCachedImage(ctx, req, res, session::kCacheKindThumb);
}

void PhotoPreviewRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  ServeCachedImage(ctx, req, res, session::kCacheKindPreview);
}

void PhotoEnhancePreviewRoute(RouteContext& ctx, const httplib::Request& req,
                              httplib::Response& res) {
  EnhanceRequest r;
  r.rel = PhotoRelParam(req);
  r.preset = base::Trim(queryParam(req, "preset"));
  const std::string wm = base::AsciiLower(base::Trim(queryParam(req, "wm")));
  r.watermark = wm == "1" || wm == "true" || wm == "yes";
  r.watermarkText = base::Trim(queryParam(req, "wm_text"));
  {
    session::AppState& s = ctx.state;
    std::shared_lock lock(s.mu);
    r.master = s.config.cartellaRemote;
    if (r.preset.empty()) r.preset = s.config.enhancementPreset;
    if (r.watermarkText.empty()) r.watermarkText = s.config.watermarkText;
  }
  const auto abs = ResolveServablePhoto(r.master, r.rel);
  if (!abs) {
    sendNotFound(res);
    return;
  }
  const auto whole = WholeOrAnswered(res, *abs);
  if (!whole) return;
  const session::EnhancePreviewPtr result = EnhancedPreview(ctx, r);
  if (!result || result->Bytes.empty()) {
    sendNotFound(res);
    return;
  }
  if (!IsStillVersion(res, *abs, *whole)) return;
  PrefetchNeighbours(ctx, r);
  const std::map<std::string, std::string> headers = {
      {"X-Image-Width", std::to_string(result->Width)},
      {"X-Image-Height", std::to_string(result->Height)},
      {"X-Image-Bytes", std::to_string(result->Bytes.size())},
      {"X-Image-Quality", std::to_string(result->Quality)},
      {"X-Enhance-Preset", result->Preset},
      {"X-Preview-Mode", result->Mode},
  };
  sendBytes(
      res, 200, kJpegType, kEnhancedCache, headers,
      std::string_view(reinterpret_cast<const char*>(result->Bytes.data()), result->Bytes.size()));
}

void PhotoExifRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  session::AppState& s = ctx.state;
  const std::string rel = PhotoRelParam(req);
  // The folder, its generation and what is known of the photo, read together: a cached entry
  // always belongs to the folder the file is then looked up in.
  std::string master;
  std::uint64_t generation = 0;
  std::optional<engine::ExifUIDict> dict;
  std::string tag;
  {
    std::shared_lock lock(s.mu);
    master = s.config.cartellaRemote;
    generation = s.masterGeneration;
    if (auto it = s.exifCache.find(rel); it != s.exifCache.end()) dict = it->second;
    if (auto it = s.tagsSalvati.find(rel); it != s.tagsSalvati.end()) tag = it->second;
  }
  const auto abs = ResolveServablePhoto(master, rel);
  if (!abs) {
    sendJSON(res, 404, base::Json{{"ok", false}, {"error", kFileNotFoundText}});
    return;
  }
  if (!dict) {
    dict = engine::ExtractExifUIDict(*abs);
    std::unique_lock lock(s.mu);
    // A Master folder switched meanwhile (even back to this path) has its own photos under
    // the same relative paths.
    if (s.masterGeneration == generation && s.config.cartellaRemote == master) {
      s.exifCache[rel] = *dict;
    }
  }
  if (tag.empty()) tag = engine::ReadExistingTag(*abs);

  base::Json body = base::Json::object();
  body["ok"] = true;
  body["rel_path"] = rel;
  body["exif"] = engine::ExifUIDictJson(*dict);
  body["tag"] = tag;
  sendJSON(res, 200, body);
}

}  // namespace app
