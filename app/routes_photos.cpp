// The session's photos: information texts (and, with the preview cache, the images).

#include "app/http.h"
#include "app/photo_files.h"
#include "app/routes.h"
#include "engine/photo_info.h"
#include "engine/tag_store.h"

namespace app {
namespace {

constexpr const char* kFileNotFoundText = "File non trovato.";

std::string MasterFolder(session::AppState& s) {
  std::shared_lock lock(s.mu);
  return s.config.cartellaRemote;
}

}  // namespace

void PhotoExifRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  session::AppState& s = ctx.state;
  const std::string rel = PhotoRelParam(req);
  const std::string master = MasterFolder(s);
  const auto abs = ResolveServablePhoto(master, rel);
  if (!abs) {
    sendJSON(res, 404, base::Json{{"ok", false}, {"error", kFileNotFoundText}});
    return;
  }

  std::optional<engine::ExifUIDict> dict;
  std::string tag;
  {
    std::shared_lock lock(s.mu);
    if (auto it = s.exifCache.find(rel); it != s.exifCache.end()) dict = it->second;
    if (auto it = s.tagsSalvati.find(rel); it != s.tagsSalvati.end()) tag = it->second;
  }
  if (!dict) {
    dict = engine::ExtractExifUIDict(*abs);
    std::unique_lock lock(s.mu);
    // A Master folder switched meanwhile has its own photos under the same relative paths.
    if (s.config.cartellaRemote == master) s.exifCache[rel] = *dict;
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
