// The catalogue: folder scans, marks and favourites, transfers, and its images.

#include <sys/stat.h>

#include <filesystem>

#include "app/http.h"
#include "app/members.h"
#include "app/photo_files.h"
#include "app/routes.h"
#include "base/carried_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/preview_cache.h"
#include "viewer/marks.h"
#include "viewer/scan_result.h"
#include "viewer/selezionate.h"
#include "viewer/store.h"

namespace app {
namespace {

constexpr std::string_view kErrDestinationParentMissing =
    "la cartella che contiene la destinazione non esiste";

std::string MasterFolder(session::AppState& s) {
  std::shared_lock lock(s.mu);
  return s.config.cartellaRemote;
}

// The folder a scan without one looks at: the session's Master folder while it has photos,
// else the proof folder, else the 2000-pixel folder, else the Master folder's text.
std::string DefaultScanFolder(session::AppState& s) {
  std::string master, proofs, copies;
  bool hasPhotos = false;
  {
    std::shared_lock lock(s.mu);
    master = s.config.cartellaRemote;
    proofs = s.config.cartellaProvini;
    copies = s.config.cartella2000;
    hasPhotos = !s.immagini.empty();
  }
  // The folders are looked at without the state lock.
  if (hasPhotos && engine::dirExists(master)) return master;
  if (engine::dirExists(proofs)) return proofs;
  if (engine::dirExists(copies)) return copies;
  return master;
}

void SendBadRequest(httplib::Response& res, const std::string& error) {
  sendJSON(res, 400, base::Json{{"ok", false}, {"error", error}});
}

// Photos below this size are sent whole even as thumbnails: the page shows them at once.
constexpr std::int64_t kSmallPhotoBytes = 358400;
constexpr std::string_view kImageCacheControl = "private, max-age=300";

std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::string_view ImageType(const std::string& path) {
  const std::string ext = base::AsciiLower(base::Extension(path));
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  return "image/jpeg";
}

// A mark the catalogue could not write is logged and answered as the failure it is.
bool SentMarksFailure(RouteContext& ctx, httplib::Response& res, const base::Status& saved) {
  if (!saved.ok()) session::makeLogger(ctx.state.userDataDir)(saved.error());
  return SentSaveFailure(res, saved);
}

}  // namespace

void ViewerScanRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  std::string folder = TextMember(body, "folder");
  if (base::IsBlank(folder)) folder = DefaultScanFolder(s);
  auto scanned = s.viewer->ScanFolder(folder, BoolMember(body, "force", false));
  if (!scanned.ok()) {
    SendBadRequest(res, scanned.error());
    return;
  }
  viewer::ViewerScanResult result = std::move(scanned).value();
  result.selezionateDir = viewer::SuggestSelezionateDir(result.folder, MasterFolder(s));
  sendJSON(res, 200, base::Json{{"ok", true}, {"result", viewer::ScanResultToJson(result)}});
}

void ViewerFavoriteRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  base::Status saved;
  const std::vector<std::string> favorites =
      ctx.state.viewer->SetFavorite(TextMember(body, "folder"), PhotoNameMember(body, "rel_path"),
                                    BoolMember(body, "favorite", false), &saved);
  if (SentMarksFailure(ctx, res, saved)) return;
  base::Json carried = base::Json::array();
  for (const auto& rel : favorites) carried.push_back(base::CarriedName(rel));
  sendJSON(res, 200, base::Json{{"ok", true}, {"favorites", carried}});
}

void ViewerMarkRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  std::string folder = TextMember(body, "folder");
  if (base::IsBlank(folder)) folder = MasterFolder(s);

  viewer::MarkChange change;
  change.favorite = base::JsonBool(base::JsonMember(body, "favorite"));
  change.rating = base::JsonInt(base::JsonMember(body, "rating"));
  change.colorLabel = OptTextMember(body, "color_label");
  change.rejected = base::JsonBool(base::JsonMember(body, "rejected"));

  const std::vector<std::string> files = FilesMember(body);
  if (!files.empty()) {
    base::Status saved;
    const int updated = s.viewer->SetMarkBatch(folder, files, change, &saved);
    s.bumpStateVersion();
    if (SentMarksFailure(ctx, res, saved)) return;
    sendJSON(res, 200, base::Json{{"ok", true}, {"updated", updated}});
    return;
  }
  base::Status saved;
  const viewer::ViewerMarkRecord mark =
      s.viewer->SetMark(folder, PhotoNameMember(body, "rel_path"), change, &saved);
  s.bumpStateVersion();
  if (SentMarksFailure(ctx, res, saved)) return;
  sendJSON(res, 200, base::Json{{"ok", true}, {"mark", viewer::MarkRecordToJson(mark)}});
}

void ViewerExportFavoritesRoute(RouteContext& ctx, const httplib::Request& req,
                                httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  const std::string destDir = TextMember(body, "dest_dir");
  auto copied = ctx.state.viewer->ExportFavorites(TextMember(body, "folder"), destDir);
  if (!copied.ok()) {
    SendBadRequest(res, copied.error());
    return;
  }
  sendJSON(res, 200, base::Json{{"ok", true}, {"copied", *copied}, {"dest_dir", destDir}});
}

void ViewerExportSelectedRoute(RouteContext& ctx, const httplib::Request& req,
                               httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  const std::string folder = TextMember(body, "folder");
  const std::string destDir = TextMember(body, "dest_dir");
  const bool move = BoolMember(body, "move", false) ||
                    base::EqualsIgnoreCase(base::Trim(TextMember(body, "mode")), "move");
  // Only the destination's own folder is made: one whose parent is missing too (a card pulled
  // out since it was chosen, a mistyped path) is refused, never built somewhere else.
  if (const std::string destKey = viewer::FolderKey(destDir);
      !destKey.empty() && !engine::dirExists(destKey) &&
      !engine::dirExists(std::filesystem::path(destKey).parent_path().string())) {
    SendBadRequest(res, std::string(kErrDestinationParentMissing));
    return;
  }
  auto done = s.viewer->TransferSelected(folder, FilesMember(body), destDir, move);
  if (!done.ok()) {
    SendBadRequest(res, done.error());
    return;
  }
  // Photos moved out of the Master folder leave the session's list at once.
  if (move && done->count > 0 && engine::sameNormDir(viewer::FolderKey(folder), MasterFolder(s))) {
    s.ScanAfterRemoval(FilesMember(body));
  }
  if (done->failed > 0) session::makeLogger(s.userDataDir)(done->error);
  if (done->failed > 0 && done->count == 0) {
    sendJSON(res, 200, base::Json{{"ok", false}, {"error", done->error}, {"failed", done->failed}});
    return;
  }
  base::Json reply{{"ok", true},    {"copied", done->count}, {"transferred", done->count},
                   {"moved", move}, {"files", done->files},  {"dest_dir", destDir}};
  if (done->failed > 0) {
    reply["failed"] = done->failed;
    reply["error"] = done->error;
  }
  sendJSON(res, 200, reply);
}

void ViewerFileRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto file = ResolveFolderPhotoQuery(req);
  if (!file) {
    sendNotFound(res);
    return;
  }
  // Neither a half file nor a picture made from one (it would be cached) goes out.
  if (!WholeOrAnswered(res, *file)) return;
  const std::string folder = base::CleanPath(base::Trim(queryParam(req, "folder")));
  const std::string rel = base::Trim(queryParam(req, "rel"));
  const bool thumb = queryParam(req, "thumb") == "1";
  // The lightbox asks for a screen-sized picture: a large photo is sent as its cached preview
  // instead of the original, which would take seconds to decode.
  const bool screen = queryParam(req, "preview") == "1";
  const bool raw = engine::IsRawExt(base::Extension(*file));
  if (raw || ((thumb || screen) && FileSize(*file) > kSmallPhotoBytes)) {
    const std::string_view kind = thumb ? session::kCacheKindThumb : session::kCacheKindPreview;
    if (auto cached = ctx.state.GenerateCachedImage(folder, rel, kind)) {
      if (SendFileStreamed(res, *cached, "image/jpeg", kImageCacheControl)) return;
    }
  }
  // A RAW file whose cache image failed goes out as it is. Streamed: a huge file under a photo's
  // name never sits in memory.
  if (!SendFileStreamed(res, *file, ImageType(*file), kImageCacheControl)) {
    sendNotFound(res);
  }
}

}  // namespace app
