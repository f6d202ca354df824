// Files dropped on the window go to the page as paths; the web view never sees the drop, so it
// never navigates to a dropped file.

#include <string>

#include "app/page_calls.h"
#include "app/uri_list.h"
#include "app/window_shell.h"

namespace app {
namespace {

constexpr guint kUriListInfo = 1;

void OnDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                        guint info, guint time, gpointer) {
  std::vector<std::string> paths;
  if (info == kUriListInfo && gtk_selection_data_get_length(data) > 0) {
    const auto* bytes = gtk_selection_data_get_data(data);
    paths = LocalPathsFromUriList(std::string_view(reinterpret_cast<const char*>(bytes),
                                                   gtk_selection_data_get_length(data)));
  }
  // A drop with no usable path is refused.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  HandleDroppedPaths(paths);
}

}  // namespace

void HandleDroppedPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  EvalInPage(DroppedPathsCall(paths));
}

void AcceptDroppedFiles(GtkWidget* target, GtkWidget* webView) {
  // Without a drop site of its own the web view passes drops on to `target`, its container.
  gtk_drag_dest_unset(webView);
  static const GtkTargetEntry kTargets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, kUriListInfo},
  };
  gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, kTargets, G_N_ELEMENTS(kTargets),
                    GDK_ACTION_COPY);
  g_signal_connect(target, "drag-data-received", G_CALLBACK(OnDragDataReceived), nullptr);
}

}  // namespace app
