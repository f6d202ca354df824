// Settings the page edits directly. Each route edits under the state lock, increments the state
// version once, and saves, re-syncs and rescans after the lock is released. A change made but
// not saved answers ok with "settings_saved": false and the reason.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "base/text.h"
#include "engine/enhancement_level.h"
#include "session/camera_status.h"
#include "session/competitors.h"
#include "session/logger.h"
#include "session/photo_sort.h"
#include "session/state_payload.h"
#include "studio/wm_preset.h"
#include "studio/wm_state.h"

namespace app {
namespace {

// Applies the settings a request carries; a member that yields no value leaves its setting as it
// was. Handlers copy what the reply needs while they hold the state lock, so the later save and
// scan work without it and the reply still shows one consistent edit. The save's status travels to
// the end and is merged into the reply by WithSaveFailure. Changes to the watermark text or
// enhancement are also carried into the studio's preset.
std::optional<std::string> StringMember(const base::Json& body, std::string_view key) {
  return base::JsonString(base::JsonMember(body, key));
}

// An optional keeps a sent false apart from no value, so false can switch a setting off.
std::optional<bool> BoolOnly(const base::Json& body, std::string_view key) {
  return base::JsonBool(base::JsonMember(body, key));
}

// The studio's proof preset takes the session's enhancement (and its watermark text when that was
// edited) and is saved, so the studio opens on what the settings dialog just set.
base::Status FollowSessionInStudioPreset(RouteContext& ctx, const session::AppConfig& config,
                                         bool withWatermarkText) {
  studio::WatermarkAppState& wm = *ctx.state.wmApp;
  // Held from the edit of the studio's copy until its file is written, so two saves reach the disk
  // in the order they changed the copy. It is taken before wm.mu, the same order as in
  // WmPresetRoute.
  std::lock_guard presetLock(ctx.presetMu);
  studio::ProviniPresetConfig preset;
  {
    // Covers the in-memory edit alone; the file is written from the local copy, so users of wm.mu
    // don't wait for the disk.
    std::unique_lock lock(wm.mu);
    wm.preset.Enhancement = config.enhancementPreset;
    if (withWatermarkText) wm.preset.Watermark.Text = config.watermarkText;
    wm.presetUnsaved = false;
    preset = wm.preset;
  }
  return SaveStudioPreset(ctx, preset);
}

}  // namespace

void SetFoldersRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  bool remoteChanged = false;
  {
    std::unique_lock lock(s.mu);
    session::AppConfig& c = s.config;
    if (auto v = OptTextMember(body, "cartella_remote")) {
      std::string folder = base::Trim(*v);
      // Compared after trimming, so added spaces are no change, and before the move below, which
      // gives the string away.
      remoteChanged = folder != c.cartellaRemote;
      c.cartellaRemote = std::move(folder);
    }
    if (auto v = OptTextMember(body, "cartella_2000")) c.cartella2000 = base::Trim(*v);
    if (auto v = OptTextMember(body, "cartella_provini")) c.cartellaProvini = base::Trim(*v);
    // Forgetting the old folder's photos counts as the one change of the state version.
    if (remoteChanged) {
      s.ForgetMasterPhotosLocked();
    } else {
      ++s.stateVersion;
    }
  }
  const base::Status saved = s.saveConfig();
  s.SyncCameraBridgeWithConfig();
  // Scans even when only an output folder changed, and before BuildStatePayload, so the reply's
  // state is built after the scan.
  s.ScanAndUpdate(true);
  sendJSONWithState(res,
                    session::WithSaveFailure(base::Json{{"ok", true},
                                                        {"remote_changed", remoteChanged},
                                                        {"sony_sync_message", ""}},
                                             saved),
                    session::BuildStatePayload(s));
}

void SetSortRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  bool descending = false;
  std::string sortBy;
  {
    std::unique_lock lock(s.mu);
    if (auto v = BoolOnly(body, "ordine_discendente")) s.config.ordineDiscendente = *v;
    if (auto v = OptTextMember(body, "tether_sort_by")) {
      // The sanitized value is stored, so the reply's tether_sort_by can differ from what was
      // sent.
      s.config.tetherSortBy = session::sanitizeSortBy(*v);
    }
    ++s.stateVersion;
    descending = s.config.ordineDiscendente;
    sortBy = s.config.tetherSortBy;
  }
  const base::Status saved = s.saveConfig();
  s.ScanAndUpdate(false);
  sendJSON(res, 200,
           session::WithSaveFailure(base::Json{{"ok", true},
                                               {"ordine_discendente", descending},
                                               {"tether_sort_by", sortBy}},
                                    saved));
}

void SetOptionsRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  bool directionChanged = false;
  bool linkChanged = false;
  // Counts as given even when the text equals the stored one; the studio's preset is then written
  // again.
  const bool watermarkGiven = StringMember(body, "watermark_text").has_value();
  const bool presetFollows = watermarkGiven || StringMember(body, "enhancement_preset").has_value();
  session::AppConfig copy;
  {
    std::unique_lock lock(s.mu);
    session::AppConfig& c = s.config;
    if (auto v = BoolOnly(body, "live_autofollow")) c.liveAutofollow = *v;
    if (auto v = StringMember(body, "tether_sort_by")) c.tetherSortBy = session::sanitizeSortBy(*v);
    if (auto v = BoolOnly(body, "ordine_discendente")) {
      // Must be compared before the assignment: sending true over true leaves the flag false and
      // skips the scan.
      directionChanged = *v != c.ordineDiscendente;
      c.ordineDiscendente = *v;
    }
    if (auto v = BoolOnly(body, "direct_tether_enabled")) {
      linkChanged = linkChanged || *v != c.directTetherEnabled;
      c.directTetherEnabled = *v;
    }
    // Any other mode is ignored without an error; the config in the reply shows the one kept.
    if (auto v = StringMember(body, "direct_store_mode");
        v && (*v == session::kStoreModePcOnly || *v == session::kStoreModePcAndCard)) {
      // The OR keeps a change found above: tethering switched on with the store mode resent
      // unchanged gives true || false, so the camera link is still synced.
      linkChanged = linkChanged || *v != c.directStoreMode;
      c.directStoreMode = *v;
    }
    if (auto v = StringMember(body, "watermark_text")) c.watermarkText = base::Trim(*v);
    if (auto v = StringMember(body, "author_text")) c.authorText = base::Trim(*v);
    if (auto v = StringMember(body, "copyright_text")) c.copyrightText = base::Trim(*v);
    if (auto v = StringMember(body, "next_capture_pattern")) {
      c.nextCapturePattern = base::Trim(*v);
    }
    if (auto v = StringMember(body, "enhancement_preset")) {
      c.enhancementPreset = engine::ParseEnhancementLevel(*v);
    }
    ++s.stateVersion;
    // Taken under the lock, so the studio preset and the reply use this request's result even if
    // another request edits the settings meanwhile.
    copy = c;
  }
  // Each file that can be written is: a settings file that cannot be saved keeps no preset back.
  base::Status saved = s.saveConfig();
  // Must run with s.mu released: WmPresetRoute takes s.mu while holding presetMu, so taking
  // presetMu under s.mu could deadlock the two.
  if (presetFollows)
    saved = BothSaved(saved, FollowSessionInStudioPreset(ctx, copy, watermarkGiven));
  if (linkChanged) {
    s.SyncCameraBridgeWithConfig();
    s.UpdateSonyStatusBackground();
  }
  if (directionChanged) s.ScanAndUpdate(false);
  sendJSON(res, 200,
           session::WithSaveFailure(
               base::Json{{"ok", true}, {"config", session::ConfigToJson(copy)}}, saved));
}

void SettingsResetRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  // The reset returns its config and save status together, so the reply needs no second read of
  // the shared config.
  const auto reset = ctx.state.ResetSettings();
  sendJSON(
      res, 200,
      session::WithSaveFailure(
          base::Json{{"ok", true}, {"config", session::ConfigToJson(reset.config)}}, reset.saved));
}

}  // namespace app
