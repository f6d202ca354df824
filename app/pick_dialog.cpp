/*
 * Gets a path from the operator for a route that waits on its own thread. PickOrTyped checks a
 * typed path without opening anything, or calls NativePickDialog. That one takes dialogMu, has
 * OpenDialog run through MainBridge and blocks until OnResponse reports the end. The path travels
 * back in a PickResult that both sides share.
 */
#include "app/pick_dialog.h"

#include <gtk/gtk.h>

#include <mutex>

#include "app/main_thread.h"
#include "app/pick_modes.h"
#include "app/window_shell.h"
#include "base/paths.h"
#include "base/text.h"

namespace app {
namespace {

constexpr std::string_view kNoPickerText =
    "Nessuna finestra di scelta può aprirsi: Korvane è aperto nel browser, senza display. "
    "Scrivi il percorso nel campo sotto il pulsante.";

std::string HomeFolder() {
  return base::HomeDir(base::WithAccountHome(base::SystemUserEnv()));
}

// One dialog at a time; a second caller waits for the first dialog to close.
std::mutex dialogMu;

// The chosen path, shared with the dialog: the caller may stop waiting before the dialog closes
// (the program is quitting).
struct PickResult {
  std::mutex mu;  // guards path
  std::string path;
};

// Allocated for one dialog and deleted by OnResponse, which is why OpenDialog gets it as a raw
// pointer.
struct PickRun {
  MainThreadBridge::Finisher done;
  std::shared_ptr<PickResult> result;
};

// The path must be stored before Finish, because the waiting caller reads it as soon as it wakes.
// Any response but accept leaves it "", which the caller takes as cancelled. The last line drops
// the reference OpenDialog got when it created the dialog.
void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<PickRun*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      std::lock_guard lock(run->result->mu);
      run->result->path = file;
      g_free(file);
    }
  }
  run->done.Finish();
  delete run;
  g_object_unref(dialog);
}

void OpenDialog(const PickMode& mode, const std::string& title, const std::string& start,
                PickRun* run) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), ShellWindow(),
      mode.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, mode.folder);
  if (!mode.types.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    // For the png mode this gives the pattern "*.[pP][nN][gG]" and the filter name "*.png";
    // further types are joined with ", ".
    for (const auto ext : mode.types) {
      gtk_file_filter_add_pattern(filter, CaseInsensitiveGlob(ext).c_str());
      name += (name.empty() ? "*." : ", *.") + std::string(ext);
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  // Never GTK's "Recent" page: the operator starts from a folder and may type a path there.
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  // Connected before the dialog is shown, so that no response can be missed: without one the
  // caller would keep waiting.
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::optional<std::string> NativePickDialog(std::string_view modeText, std::string_view title,
                                            std::string_view current,
                                            std::string_view sessionDir) {
  const PickMode mode = PickModeFor(modeText);
  const std::string shownTitle =
      base::IsBlank(title) ? std::string(mode.defaultTitle) : std::string(title);
  const std::string start = PickStartFolder(current, sessionDir, HomeFolder());

  // Held until this function returns, so the wait for the operator is inside the lock and a second
  // dialog cannot open over the first.
  std::lock_guard one(dialogMu);
  auto result = std::make_shared<PickResult>();
  const bool finished =
      MainBridge().RunSyncUntilFinished([&](MainThreadBridge::Finisher done) {
        OpenDialog(mode, shownTitle, start, new PickRun{done, result});
      });
  // Not finished means no answer came, which differs from the "" of a dismissed dialog;
  // PickOrTyped turns it into the noPicker failure.
  if (!finished) return std::nullopt;
  std::lock_guard lock(result->mu);
  return result->path;
}

PickOutcome PickOrTyped(const PickRequest& request) {
  if (request.typed) {
    auto checked = CheckTypedPath(PickModeFor(request.mode), *request.typed, HomeFolder(),
                                  request.newFolder);
    if (!checked) return {"", checked.error(), false};
    return {std::move(*checked), "", false};
  }
  // For an output folder the session folder is replaced by the one beside the session, and a
  // `current` where the session lists photos is passed as "", so the dialog starts from neither.
  const std::string beside = request.output ? BesideSession(request.sessionDir) : std::string();
  auto chosen = NativePickDialog(request.mode, request.title,
                                 request.output && request.currentListed ? "" : request.current,
                                 request.output ? std::string_view(beside) : request.sessionDir);
  if (!chosen) return {"", std::string(kNoPickerText), true};
  return {std::move(*chosen), "", false};
}

}  // namespace app
