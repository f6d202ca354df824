// The watermark studio's routes: its state and progress, the proof preset, the live preview,
// the source queue, the pick dialogs and the batch. Four routes decode typed bodies, each read
// through its own size limit.

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/http.h"
#include "app/members.h"
#include "app/pick_dialog.h"
#include "app/routes.h"
#include "base/paths.h"
#include "base/text.h"
#include "session/competitors.h"
#include "studio/batch.h"
#include "studio/wm_preset.h"
#include "studio/wm_requests.h"
#include "studio/wm_state.h"

namespace app {
namespace {

constexpr const char* kBadBodyText = "JSON non valido";
constexpr const char* kPickFolderTitle = "Seleziona Cartella Foto o Categorie";
constexpr const char* kPickFilesTitle = "Seleziona Foto o File RAW";
constexpr const char* kPickOutputTitle = "Seleziona Cartella Destinazione Provini";
constexpr const char* kPickLogoTitle = "Seleziona Logo PNG Trasparente";

studio::WatermarkAppState& Studio(RouteContext& ctx) {
  return *ctx.state.wmApp;
}

// The body when it fits its limit; nullopt (the caller answers 400) when it does not.
std::optional<std::string_view> LimitedBody(const httplib::Request& req, std::size_t limit) {
  if (req.body.size() > limit) return std::nullopt;
  return std::string_view(req.body);
}

void sendBadBody(httplib::Response& res) {
  sendJSON(res, 400, base::Json{{"ok", false}, {"error", kBadBodyText}});
}

// {"ok": true, "items": the queue}: [] without sources, null when the sources hold no photo.
void sendQueue(httplib::Response& res, studio::WatermarkAppState& wm,
               const std::vector<studio::QueueItem>& items) {
  base::Json list = base::Json::array();
  for (const studio::QueueItem& item : items) list.push_back(studio::QueueItemToJson(item));
  if (items.empty()) {
    std::shared_lock lock(wm.mu);
    if (!wm.sources.empty()) list = nullptr;
  }
  sendJSON(res, 200, base::Json{{"ok", true}, {"items", std::move(list)}});
}

void sendPreset(httplib::Response& res, const studio::ProviniPresetConfig& preset) {
  sendJSON(res, 200, base::Json{{"ok", true}, {"preset", studio::ProviniPresetToJson(preset)}});
}

// What a studio chooser is choosing, where its dialog opens: the page's value ("initialdir"),
// else the studio's own one.
enum class StudioValue { kSource, kOutput, kLogo };

std::string StudioCurrent(RouteContext& ctx, const base::Json& body, StudioValue value) {
  if (std::string page = TextMember(body, "initialdir"); !base::IsBlank(page)) return page;
  studio::WatermarkAppState& wm = Studio(ctx);
  std::shared_lock lock(wm.mu);
  const std::string lastSource = wm.sources.empty() ? "" : wm.sources.back().Path;
  switch (value) {
    case StudioValue::kSource:
      return lastSource.empty() ? wm.customOutDir : lastSource;
    case StudioValue::kOutput:
      return wm.customOutDir.empty() ? lastSource : wm.customOutDir;
    case StudioValue::kLogo:
      return wm.preset.Watermark.LogoPngPath;
  }
  return "";
}

// The dialog's path, or the one the operator typed ("path") where no dialog can open.
PickOutcome StudioPick(RouteContext& ctx, const base::Json& body, const char* mode,
                       const char* title, StudioValue value) {
  const std::string current = StudioCurrent(ctx, body, value);
  const std::string sessionDir = PickSessionFolder(ctx);
  // The proofs' folder opens beside the session, never among the Master's shots.
  const bool output = value == StudioValue::kOutput;
  return PickOrTyped({mode, title, current, sessionDir, OptTextMember(body, "path"), false, output,
                      output && FolderListedBySession(ctx, current)});
}

// The first folder the batch would write into where the session lists photos, "" when none.
std::string OutputFolderAmongOriginals(RouteContext& ctx, const studio::WatermarkJobConfig& job) {
  if (!job.SubfolderMode) {
    return FolderListedBySession(ctx, job.OutputDir) ? job.OutputDir : std::string();
  }
  std::vector<studio::QueueItem> queued;
  {
    studio::WatermarkAppState& wm = Studio(ctx);
    std::shared_lock lock(wm.mu);
    queued = wm.items;
  }
  std::set<std::string> folders;
  for (const studio::QueueItem& item : queued) {
    const studio::OutputPath out = studio::resolveItemOutputPath(item, job, false);
    if (!out.outPath.empty()) folders.insert(base::DirName(out.outPath));
  }
  for (const std::string& folder : folders) {
    if (FolderListedBySession(ctx, folder)) return folder;
  }
  return "";
}

// A pick dialog's chosen path added as a source; a dismissed dialog changes nothing.
void PickAndAdd(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                const char* mode, const char* title) {
  const base::Json body = readJSONBody(req);
  const bool recursive = BoolMember(body, "recursive", true);
  const std::string outDir = TextMember(body, "customOutDir");
  const PickOutcome picked = StudioPick(ctx, body, mode, title, StudioValue::kSource);
  if (SentPickFailure(res, picked)) return;
  const std::string& path = picked.path;
  if (path.empty()) {
    sendJSON(res, 200, base::Json{{"ok", true}, {"canceled", true}});
    return;
  }
  studio::WatermarkAppState& wm = Studio(ctx);
  sendQueue(res, wm, wm.AddPaths({path}, recursive, outDir, false));
}

}  // namespace

void WmStateRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, Studio(ctx).BuildStateJSON());
}

void WmProgressRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, Studio(ctx).BuildProgressJSON());
}

void WmPreviewRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto body = LimitedBody(req, studio::kPreviewRequestLimit);
  const auto decoded = body ? studio::DecodeWatermarkPreviewRequest(*body) : std::nullopt;
  if (!decoded) {
    sendBadBody(res);
    return;
  }
  // Rendered first; the settings' copy of the text follows without a save.
  const base::Json reply = Studio(ctx).RenderPreview(decoded->Index, decoded->Job);
  const std::string text = base::Trim(decoded->Job.Watermark.Text);
  {
    session::AppState& s = ctx.state;
    std::unique_lock lock(s.mu);
    if (s.config.watermarkText != text) s.config.watermarkText = text;
  }
  sendJSON(res, 200, reply);
}

void WmExportRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto body = LimitedBody(req, studio::kExportRequestLimit);
  auto decoded = body ? studio::DecodeWatermarkExportRequest(*body) : std::nullopt;
  if (!decoded) {
    sendBadBody(res);
    return;
  }
  if (decoded->Regenerate) decoded->Job.Overwrite = true;
  // No proof is written where the session lists its shots: the folder named, or (proofs in a
  // sub-folder beside each photo) the one made beside a photo of the Master.
  if (SentOutputAmongOriginals(res, ctx, OutputFolderAmongOriginals(ctx, decoded->Job))) return;
  session::AppState& s = ctx.state;
  {
    std::unique_lock lock(s.mu);
    s.config.watermarkText = base::Trim(decoded->Job.Watermark.Text);
  }
  // The batch starts whether or not the text could be saved; a failed save is reported with it.
  const base::Status saved = s.saveConfig();
  sendJSON(res, 200,
           session::WithSaveFailure(
               Studio(ctx).StartBatchExport(decoded->Job, decoded->OpenWhenDone), saved));
}

void WmOpenOutputRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  std::string dir;
  {
    studio::WatermarkAppState& wm = Studio(ctx);
    std::shared_lock lock(wm.mu);
    dir = wm.lastOutputDirs.empty() ? wm.customOutDir : wm.lastOutputDirs.front();
  }
  // A folder that has gone since is not an error here: the page only learns which one it was.
  if (!dir.empty()) (void)studio::OpenDirectoryInOS(dir);
  sendJSON(res, 200, base::Json{{"ok", !dir.empty()}, {"dir", dir}});
}

void WmPresetRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  session::AppState& s = ctx.state;
  studio::WatermarkAppState& wm = Studio(ctx);
  if (req.method != "POST") {
    // Under the preset lock, so a save in progress is never undone by reading the old file.
    std::lock_guard presetLock(ctx.presetMu);
    const studio::ProviniPresetConfig preset = studio::LoadSharedProviniPreset(s.userDataDir);
    {
      std::unique_lock lock(wm.mu);
      wm.preset = preset;
      wm.presetUnsaved = false;
    }
    sendPreset(res, preset);
    return;
  }
  const auto body = LimitedBody(req, studio::kPresetRequestLimit);
  const auto decoded = body ? studio::DecodeProviniPresetRequest(*body) : std::nullopt;
  if (!decoded) {
    sendBadBody(res);
    return;
  }
  const studio::ProviniPresetConfig preset = studio::NormalizeProviniPreset(*decoded);
  base::Status saved;
  {
    // One lock from setting the studio's copy to writing the file: two saves land in the order
    // they set the copy, and a read in between waits instead of reloading the old file.
    std::lock_guard presetLock(ctx.presetMu);
    {
      std::unique_lock lock(wm.mu);
      wm.preset = preset;
      wm.presetUnsaved = false;
    }
    {
      std::unique_lock lock(s.mu);
      if (s.config.watermarkText != preset.Watermark.Text) {
        s.config.watermarkText = preset.Watermark.Text;
        ++s.stateVersion;
      }
    }
    saved = BothSaved(s.saveConfig(), SaveStudioPreset(ctx, preset));
  }
  // The preset has changed whether or not its files could be written; the reply says which not.
  sendJSON(res, 200,
           session::WithSaveFailure(
               base::Json{{"ok", true}, {"preset", studio::ProviniPresetToJson(preset)}}, saved));
}

void WmAddPathsRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto body = LimitedBody(req, studio::kAddPathsRequestLimit);
  const auto decoded = body ? studio::DecodeWatermarkAddPathsRequest(*body) : std::nullopt;
  if (!decoded) {
    sendJSON(res, 400, base::Json{{"ok", false}});
    return;
  }
  studio::WatermarkAppState& wm = Studio(ctx);
  sendQueue(res, wm,
            wm.AddPaths(decoded->Paths, decoded->Recursive.value_or(true), decoded->CustomOutDir,
                        decoded->Replace));
}

void WmPickFolderRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  PickAndAdd(ctx, req, res, "folder", kPickFolderTitle);
}

void WmPickFilesRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  PickAndAdd(ctx, req, res, "photo", kPickFilesTitle);
}

void WmPickOutputRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const PickOutcome picked = StudioPick(ctx, readJSONBody(req), "folder", kPickOutputTitle, StudioValue::kOutput);
  if (SentPickFailure(res, picked)) return;
  const std::string& path = picked.path;
  if (SentOutputAmongOriginals(res, ctx, path)) return;
  if (!path.empty()) {
    studio::WatermarkAppState& wm = Studio(ctx);
    std::unique_lock lock(wm.mu);
    wm.customOutDir = path;
  }
  sendJSON(res, 200, base::Json{{"ok", true}, {"dir", path}});
}

void WmPickLogoRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const PickOutcome picked =
      StudioPick(ctx, readJSONBody(req), "png", kPickLogoTitle, StudioValue::kLogo);
  if (SentPickFailure(res, picked)) return;
  sendJSON(res, 200, base::Json{{"ok", true}, {"path", picked.path}});
}

void WmClearRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  Studio(ctx).ClearQueue();
  sendJSON(res, 200, base::Json{{"ok", true}, {"items", base::Json::array()}});
}

void WmRescanRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  studio::WatermarkAppState& wm = Studio(ctx);
  sendQueue(res, wm,
            wm.RescanSources(BoolMember(body, "recursive", true), TextMember(body, "customOutDir")));
}

void WmCancelRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  Studio(ctx).CancelBatch();
  sendJSON(res, 200, base::Json{{"ok", true}});
}

}  // namespace app
