/*
 * Checks the text of the scripts sent to the page and the reading of dropped file lists. Values go
 * into a script as JSON-style literals, so the tests compare whole strings, escapes included. The
 * calls test that their page function exists before using it, so a page without it ignores them.
 * The uri-list test covers the step before a drop call: turning the dropped text into local paths.
 */
#include "app/page_calls.h"

#include <gtest/gtest.h>

#include "app/uri_list.h"

namespace {

TEST(PageCalls, ShortcutPassesTheActionIdAsAScriptString) {
  EXPECT_EQ(app::ShortcutCall("star_3"), R"(window.sfShortcut && window.sfShortcut("star_3");)");
}

TEST(PageCalls, TextsNeverEndTheCallEarly) {
  struct Case {
    std::string_view text, literal;
  };
  const Case kCases[] = {
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {"a\nb\rc", R"("a\nb\rc")"},
      {"</script><b>&", R"("\u003c/script\u003e\u003cb\u003e\u0026")"},
      {"x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"caff\xc3\xa8", "\"caff\xc3\xa8\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::ScriptString(c.text), c.literal);
  }
}

TEST(PageCalls, DroppedPathsGoInOneArrayInDropOrder) {
  EXPECT_EQ(app::DroppedPathsCall({"/gara/cartella", "/gara/lista \"1\".csv"}),
            R"(if (window.onNativeDropPaths) { window.onNativeDropPaths()"
            R"(["/gara/cartella","/gara/lista \"1\".csv"]); })");
}

TEST(PageCalls, RefreshAndDownloadCalls) {
  EXPECT_EQ(app::RefreshStateCall(),
            "window.refreshState ? window.refreshState() : "
            "(window.loadFullState && window.loadFullState(false));");
  // The hostile text sits inside an object, which shows that the escaping reaches nested values
  // and not just top-level strings.
  base::Json status = base::Json::object();
  status["download_percent"] = 42;
  status["last_error"] = "</script>";
  EXPECT_EQ(app::LiveCameraDownloadCall(status),
            R"(if (window.onLiveCameraDownload) { window.onLiveCameraDownload()"
            R"({"download_percent":42,"last_error":"\u003c/script\u003e"}); })");
}

TEST(UriList, KeepsLocalFilesInOrder) {
  struct Case {
    std::string_view list;
    std::vector<std::string> paths;
  };
  // Lines may end in CRLF or LF, and comments and blank lines are dropped. The host must be empty
  // or localhost. A broken escape such as %zz loses its whole entry, but the entries after it are
  // still read. Decoding does not normalise: %2e%2e comes out as a plain ".." in the path.
  const Case kCases[] = {
      {"file:///gara/a.jpg\r\nfile:///gara/b%20c.csv\r\n", {"/gara/a.jpg", "/gara/b c.csv"}},
      {"# comment\nfile://localhost/gara/x\n\n", {"/gara/x"}},
      {"file:///caff%C3%A8/foto.JPG", {"/caff\xc3\xa8/foto.JPG"}},
      {"http://example.com/a.jpg\nfile://other-host/a.jpg\nfile:///ok", {"/ok"}},
      {"file:///bad%zzescape\nrelative/path\nfile:///%2e%2e/x", {"/../x"}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(app::LocalPathsFromUriList(c.list), c.paths);
  }
}

}  // namespace
