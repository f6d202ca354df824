// The session's routes of the real korvane program, group by group: settings, sessions,
// competitor lists and tags, the desktop and camera link launchers, the update check, quitting.

#include <gtest/gtest.h>

#include "base/subprocess.h"
#include "tests/api_support.h"

namespace {

using api::Exists;
using api::KorvaneApp;
using api::Slurp;
using api::WriteFile;

// One exiftool tag of a file, "" when exiftool is missing or the tag is absent.
std::string Exiftool(const std::string& tag, const std::string& path) {
  auto out = base::RunAndCapture({"exiftool", "-s3", "-" + tag, path}, true);
  if (!out.ok()) return "";
  std::string text = out->out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ApiSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app.Start()) << "korvane never served"; }
  KorvaneApp app;
};

TEST_F(ApiSession, SettingsRoutesEditAndSaveTheSettings) {
  base::Json r = app.Post("/api/set-sort", {{"ordine_discendente", false}, {"tether_sort_by", "DATE "}});
  EXPECT_EQ(r, (base::Json{{"ok", true}, {"ordine_discendente", false}, {"tether_sort_by", "date"}}));
  EXPECT_EQ(app.SavedConfig()["ordine_discendente"], false);
  EXPECT_EQ(app.SavedConfig()["tether_sort_by"], "date");

  r = app.Post("/api/set-options", {{"live_autofollow", false},
                                    {"direct_store_mode", "PC_ONLY"},
                                    {"watermark_text", "  Gara di Roma  "},
                                    {"author_text", 12},
                                    {"enhancement_preset", "medium"},
                                    {"next_capture_pattern", " {session}_{seq4} "}});
  ASSERT_EQ(r["ok"], true);
  const base::Json& config = r["config"];
  EXPECT_EQ(config["live_autofollow"], false);
  EXPECT_EQ(config["direct_store_mode"], "pc_and_card") << "the store mode is compared exactly";
  EXPECT_EQ(config["watermark_text"], "Gara di Roma");
  EXPECT_EQ(config["author_text"], "Ostrana") << "a number is not a text setting";
  EXPECT_EQ(config["enhancement_preset"], "low");
  EXPECT_EQ(config["next_capture_pattern"], "{session}_{seq4}");
  EXPECT_EQ(config.begin().key(), "cartella_remote") << "the settings record keeps field order";
  const base::Json saved = app.SavedConfig();
  EXPECT_EQ(saved["watermark_text"], "Gara di Roma");
  EXPECT_EQ(saved["live_autofollow"], false);

  r = app.Post("/api/settings/reset", base::Json::object());
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["config"]["watermark_text"], "");
  EXPECT_EQ(r["config"]["live_autofollow"], true);
  EXPECT_EQ(r["config"]["cartella_remote"], app.master) << "the folders survive a reset";
  EXPECT_EQ(app.SavedConfig()["live_autofollow"], true);
}

TEST_F(ApiSession, SessionsAreCreatedAndNamed) {
  const std::string parent = app.root + "/Eventi";
  base::MakeDirs(parent);
  base::Json r = app.Post("/api/session/create", {{"parent_dir", parent}, {"name", "Palio"}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["master"], parent + "/Palio/Master");
  EXPECT_TRUE(Exists(parent + "/Palio/Selezionate"));
  EXPECT_EQ(app.SavedConfig()["cartella_remote"], parent + "/Palio/Master");

  r = app.Post("/api/session/create", {{"parent_dir", app.root + "/missing"}});
  EXPECT_EQ(r, (base::Json{{"error", "Cartella padre non valida"}, {"ok", false}}));

  r = app.Post("/api/session/naming", {{"pattern", " {session}_{seq4} "}, {"seq", 7.9}});
  EXPECT_EQ(r, (base::Json{{"ok", true}, {"pattern", "{session}_{seq4}"}, {"seq", 7}}));
  r = app.Post("/api/session/naming", {{"seq", 0}});
  EXPECT_EQ(r, (base::Json{{"ok", true}, {"pattern", ""}, {"seq", 7}}))
      << "no pattern switches renaming off; a sequence below 1 is left alone";
  EXPECT_EQ(app.SavedConfig()["next_capture_seq"], 7);
}

TEST_F(ApiSession, CompetitorListAndTagsReachThePhotos) {
  const std::string list = app.root + "/gara.csv";
  WriteFile(list, "Pettorale;Nome\n101;Anna\n102;Bruno\n103;Carla\n");
  const std::string jpeg = app.master + "/DSC00100.JPG";
  const std::string raw = app.master + "/DSC00101.ARW";
  WriteFile(jpeg, api::PhotoJpeg(64, 48));
  WriteFile(raw, "raw bytes the tag never touches");

  base::Json r = app.Post("/api/excel/load", {{"path", list}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["count"], 3);

  struct SelectCase {
    base::Json index;
    int want;
  };
  const SelectCase selects[] = {{99, 2}, {-3, 0}, {"1", 0}, {1.7, 1}};
  for (const auto& c : selects) {
    SCOPED_TRACE(c.index.dump());
    r = app.Post("/api/excel/select", {{"index", c.index}});
    EXPECT_EQ(r, (base::Json{{"ok", true}, {"riga_excel_corrente", c.want}}));
  }
  EXPECT_EQ(app.SavedConfig()["riga_excel_corrente"], 1);

  r = app.Post("/api/excel/columns", {{"col", 0}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["excel_col_mode"], "cols");

  // The active row (102) goes into both photos: the JPEG in place, the RAW through a sidecar.
  r = app.Post("/api/tag", {{"files", {"DSC00100.JPG", "DSC00101.ARW"}}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["tag"], "102");
  if (!base::FindOnPath("exiftool").empty()) {
    EXPECT_EQ(Exiftool("ImageDescription", jpeg), "102");
    EXPECT_EQ(Exiftool("XMP:Description", app.master + "/DSC00101.xmp"), "102");
  }
  EXPECT_EQ(Slurp(raw), "raw bytes the tag never touches");

  // A number as the manual text tags with its text form; "files" must be a list.
  r = app.Post("/api/tag", {{"files", {"DSC00100.JPG"}}, {"tag_text", 104}, {"advance_excel", false}});
  EXPECT_EQ(r["tag"], "104") << r;
  r = app.Post("/api/tag", {{"files", "DSC00100.JPG"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r["error"].get<std::string>().empty());

  r = app.Post("/api/tagmap/apply", {{"target", "iptc_caption"}, {"author", "Anna"}});
  ASSERT_EQ(r["ok"], true) << r;
  const base::Json saved = app.SavedConfig();
  EXPECT_EQ(saved["tag_map_target"], "iptc_caption");
  EXPECT_EQ(saved["copyright_text"], "") << "an absent copyright clears the stored text";

  r = app.Post("/api/excel/clear", base::Json::object());
  EXPECT_EQ(r["ok"], true) << r;
  r = app.Post("/api/excel/select", {{"index", 5}});
  EXPECT_EQ(r["riga_excel_corrente"], 0) << "without a list the row is 0";
}

TEST_F(ApiSession, DesktopLaunchersAndFixedReplies) {
  base::Json r = app.Post("/api/open-folder", {{"path", app.master}});
  EXPECT_EQ(r, (base::Json{{"ok", true}}));
  r = app.Post("/api/open-folder", {{"path", app.root + "/nowhere"}});
  EXPECT_EQ(r, (base::Json{{"error", "Cartella non trovata sul computer."}, {"ok", false}}));
  EXPECT_TRUE(api::Eventually([&] { return !app.Opened().empty(); }));
  EXPECT_EQ(app.Opened(), std::vector<std::string>{app.master});

  // Nothing to start here: camera-bridge drives the camera itself.
  r = app.Post("/api/open-sony-remote", base::Json::object());
  EXPECT_EQ(r["ok"], true);
  EXPECT_FALSE(r["message"].get<std::string>().empty());
  EXPECT_TRUE(r["sony_status"].is_object());
  EXPECT_EQ(r["sony_status"]["remote_installed"], false);

  r = app.Post("/api/open-classic", base::Json::object());
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("Windows"), std::string::npos);
  r = app.Post("/api/create-shortcut", base::Json::object());
  EXPECT_EQ(r, (base::Json{{"error", "Collegamento Desktop automatico disponibile su Windows."},
                           {"ok", false}}));

  r = app.Post("/api/dialog", {{"kind", "file"}});
  EXPECT_EQ(r, (base::Json{{"canceled", true}, {"ok", true}, {"path", ""}}))
      << "without a window every chooser counts as dismissed";
}

TEST_F(ApiSession, UpdateRoutesAnswerWithoutNetwork) {
  base::Json r = app.Get("/api/update/status");
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["update"]["current_version"], "1.0.0");

  r = app.Post("/api/update/check", base::Json::object());
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["update"]["kind"], "error");
  EXPECT_FALSE(r["update"]["error"].get<std::string>().empty());

  // No link in the status: the product page, an https address, goes to the browser.
  auto res = app.Client().Post("/api/update/open", R"({"target":"release"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const base::Json body = api::Parse(res);
  EXPECT_EQ(body["ok"], true);
  const std::string url = body["url"];
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_TRUE(api::Eventually([&] { return !app.Opened().empty(); }));
  EXPECT_EQ(app.Opened(), std::vector<std::string>{url});
}

TEST_F(ApiSession, ShutdownQuitsOnceAfterItsReply) {
  // The page's address is opened just before the quit callback is installed: ask until the
  // program goes.
  bool replied = false;
  EXPECT_TRUE(api::Eventually([&] {
    if (!app.Running()) return true;
    const base::Json r = app.Post("/api/shutdown", {{"force", "yes"}});
    if (r.is_object()) {
      EXPECT_EQ(r, (base::Json{{"ok", true}}));
      replied = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return false;
  }));
  EXPECT_TRUE(replied);
  const int status = app.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
