#include "app/window_shell.h"

namespace app {
namespace {

GtkWindow* window = nullptr;
WebKitWebView* webView = nullptr;

}  // namespace

GtkWindow* ShellWindow() { return window; }
WebKitWebView* ShellWebView() { return webView; }

void EvalInPage(const std::string& script) {
  if (!webView) return;
  webkit_web_view_evaluate_javascript(webView, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace app
