/*
 * Builds script texts as guarded calls: each tests that the page's function exists first, so
 * running one before the page has defined it does nothing. Values pass through ScriptLiteral,
 * which writes JSON and then escapes the two separators JSON allows raw.
 */
#include "app/page_calls.h"

namespace app {
namespace {

// U+2028 and U+2029 end a line in older script engines; written escaped they are plain text.
std::string EscapeLineSeparators(std::string json) {
  static constexpr std::string_view kSeparators[] = {"\u2028", "\u2029"};
  static constexpr std::string_view kEscaped[] = {"\\u2028", "\\u2029"};
  for (int i = 0; i < 2; ++i) {
    // Searching resumes after the six characters just written, so replaced text is not scanned
    // again.
    for (size_t at = json.find(kSeparators[i]); at != std::string::npos;
         at = json.find(kSeparators[i], at + kEscaped[i].size())) {
      json.replace(at, kSeparators[i].size(), kEscaped[i]);
    }
  }
  return json;
}

std::string ScriptLiteral(const base::Json& value) {
  return EscapeLineSeparators(base::WriteJson(value));
}

}  // namespace

std::string ScriptString(std::string_view text) {
  return ScriptLiteral(base::Json(std::string(text)));
}

std::string ShortcutCall(std::string_view actionId) {
  return "window.sfShortcut && window.sfShortcut(" + ScriptString(actionId) + ");";
}

// loadFullState(false) is tried when the page has no refreshState; with neither, the call does
// nothing.
std::string RefreshStateCall() {
  return "window.refreshState ? window.refreshState() : "
         "(window.loadFullState && window.loadFullState(false));";
}

std::string DroppedPathsCall(const std::vector<std::string>& paths) {
  base::Json list = base::Json::array();
  for (const auto& p : paths) list.push_back(p);
  return "if (window.onNativeDropPaths) { window.onNativeDropPaths(" + ScriptLiteral(list) +
         "); }";
}

std::string LiveCameraDownloadCall(const base::Json& status) {
  return "if (window.onLiveCameraDownload) { window.onLiveCameraDownload(" + ScriptLiteral(status) +
         "); }";
}

}  // namespace app
