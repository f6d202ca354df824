#include "app/window_shell.h"

#include <dirent.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/app_icon.h"
#include "app/app_menu.h"
#include "app/main_thread.h"
#include "app/page_calls.h"
#include "app/quit_signals.h"
#include "base/paths.h"
#include "session/camera_status.h"
#include "session/version.h"

namespace app {
namespace {

constexpr int kWidth = 1480;
constexpr int kHeight = 920;
constexpr int kMinWidth = 1024;
constexpr int kMinHeight = 680;
// The window's colour, shown until the page has painted.
constexpr GdkRGBA kBackground = {15 / 255.0, 16 / 255.0, 18 / 255.0, 1.0};
constexpr const char* kBackgroundCss = "window { background-color: rgb(15, 16, 18); }";
// The program's name for the desktop: its windows' WM_CLASS is "korvane", "Korvane", which the
// desktop entry (packaging/korvane.desktop) names as its StartupWMClass.
constexpr const char* kProgramName = "korvane";
constexpr const char* kApplicationName = "Korvane";
constexpr const char* kWebDataFolder = "webview";
constexpr gint64 kStorageFlushMicros = 5000000;
constexpr const char* kStartedLog = "Finestra GTK + WebKitGTK avviata su ";

GtkWindow* window = nullptr;
WebKitWebView* webView = nullptr;
std::string pageAddress;
bool quitting = false;

// WebKit's page and network processes started by this program: they write the page's local
// storage, and they end once their view and context are gone.
int WebHelperProcesses() {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and brackets.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == self && state != 'Z' && stat.compare(open + 1, 6, "WebKit") == 0) ++count;
  }
  closedir(proc);
  return count;
}

std::string WindowTitle() { return std::string("Korvane by Ostrana v") + session::AppVersion; }

// Only the program's own page may load; links elsewhere, new windows and dropped files do not.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* request =
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      const char* uri = webkit_uri_request_get_uri(request);
      if (uri != nullptr && std::string_view(uri).starts_with(pageAddress)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TrimContextMenu(menu) ? FALSE : TRUE;
}

// Nothing the page does saves a file through the browser ("Save Image As" once wrote into the
// home folder): every download is cancelled as it starts.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* OnCreateWebView(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A crashed page process would leave the operator a blank window: load the page again.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  const auto& log = *static_cast<const session::LogFn*>(data);
  if (quitting) return;
  if (log) log("Processo della pagina terminato: ricarico " + pageAddress);
  webkit_web_view_load_uri(view, pageAddress.c_str());
}

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer) {
  RequestQuit();
  return TRUE;  // the window is destroyed after the loop, in the orderly shut-down
}

guint quitWatch = 0;

// The quit signal's pipe stays readable: the watch ends here, once the quit is under way.
gboolean OnQuitSignal(gint, GIOCondition, gpointer) {
  quitWatch = 0;
  RequestQuit();
  return G_SOURCE_REMOVE;
}

WebKitWebView* MakeWebView(const session::AppState& state, const WindowHooks& hooks) {
  const std::string base = state.userDataDir + "/" + kWebDataFolder;
  // The page keeps its preferences in local storage: website data lives in the data folder.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory",
      (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!hooks.pageScript.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        hooks.pageScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Without a compositing window manager, composited layers left a dark rectangle where a
  // closed popup or menu had been until that area was painted again.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_set_background_color(view, &kBackground);
  return view;
}

// The focused web view sees a key before the menu's accelerators, as on the platform the menu
// was designed for: the page's Ctrl+A selects its photos, and in a text field the text. WebKit
// hands a key the page did not take back to the window, and only then do the accelerators act.
// This replaces GtkWindow's own order (accelerators first); never chaining up keeps a key the
// page returned from being sent to the page again.
gboolean OnWindowKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* win = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(win, event)) return TRUE;
  if (gtk_window_activate_key(win, event)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(win), event);
  return TRUE;
}

void StyleWindow(GtkWindow* win) {
  gtk_window_set_title(win, WindowTitle().c_str());
  gtk_window_set_default_size(win, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(win)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void InstallStateCallbacks(session::AppState& state) {
  // Page calls from other threads queue on the main loop in the order they were made; the
  // caller never waits. Outside the running window they are dropped.
  session::AppState::Callbacks callbacks;
  callbacks.onStateExternal = [] {
    MainBridge().Post([] { EvalInPage(RefreshStateCall()); });
  };
  callbacks.onDownloadProgress = [](const session::SonyStatus& status) {
    MainBridge().Post([script = LiveCameraDownloadCall(session::ToJson(status))] {
      EvalInPage(script);
    });
  };
  // Before the loop runs the bridge refuses work: the quit signal is taken then, by the loop's
  // watch as soon as it runs.
  callbacks.onShutdownReq = [] {
    if (MainBridge().state() == MainThreadBridge::State::kNotStarted) {
      RaiseQuitSignal();
    } else {
      MainBridge().Post(RequestQuit);
    }
  };
  state.installCallbacks(std::move(callbacks));
}

}  // namespace

GtkWindow* ShellWindow() { return window; }
WebKitWebView* ShellWebView() { return webView; }

void EvalInPage(const std::string& script) {
  if (!webView) return;
  webkit_web_view_evaluate_javascript(webView, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool TrimContextMenu(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) > 0;
}

void RequestQuit() {
  if (quitting || gtk_main_level() == 0) return;
  quitting = true;
  gtk_main_quit();
}

std::string RunWindow(session::AppState& state, int port, const session::LogFn& log,
                      const WindowHooks& hooks) {
  g_set_prgname(kProgramName);
  g_set_application_name(kApplicationName);
  if (!gtk_init_check(nullptr, nullptr)) return "display non disponibile";
  pageAddress = "http://127.0.0.1:" + std::to_string(port) + "/";
  quitting = false;

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  InstallWindowIcons();
  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  StyleWindow(window);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnWindowKeyPress), nullptr);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  g_object_unref(accel);

  webView = MakeWebView(state, hooks);
  g_signal_connect(webView, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(webView, "permission-request", G_CALLBACK(OnPermissionRequest), nullptr);
  g_signal_connect(webView, "create", G_CALLBACK(OnCreateWebView), nullptr);
  g_signal_connect(webView, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  g_signal_connect(webView, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated),
                   const_cast<session::LogFn*>(&log));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), BuildMenuBar(accel), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(webView), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  AcceptDroppedFiles(box, GTK_WIDGET(webView));
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);

  // SIGINT and SIGTERM end the loop on this thread, also one that came before the loop ran.
  if (QuitSignalFd() >= 0) {
    quitWatch = g_unix_fd_add(QuitSignalFd(), G_IO_IN, OnQuitSignal, nullptr);
  }

  webkit_web_view_load_uri(webView, pageAddress.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(webView));
  InstallStateCallbacks(state);
  if (log) log(kStartedLog + pageAddress);
  if (hooks.shown) hooks.shown();

  MainBridge().Start();
  gtk_main();
  // From here on, work for the main thread is refused and waiting callers are released.
  MainBridge().End();

  if (quitWatch != 0) g_source_remove(quitWatch);
  quitWatch = 0;
  // The page's processes write its local storage: closing the view and then its context lets
  // them flush and end; this process waits until they have ended (a fixed pause was too short
  // on a busy machine, and the page's preferences were lost).
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(webView)));
  gtk_widget_destroy(GTK_WIDGET(window));
  window = nullptr;
  webView = nullptr;
  g_object_unref(context);
  // Bounded, so quitting never hangs on a stuck helper.
  const gint64 until = g_get_monotonic_time() + kStorageFlushMicros;
  while (WebHelperProcesses() > 0 && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return "";
}

}  // namespace app
