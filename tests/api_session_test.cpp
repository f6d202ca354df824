// The session's routes of the real korvane program, group by group: the state documents,
// folders and rescans, settings, sessions, competitor lists and tags, exports, the desktop and
// camera link launchers, the update check, quitting.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "base/subprocess.h"
#include "engine/tag_store.h"
#include "engine/xmp_edit.h"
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

// The state version of the full state document.
std::int64_t StateVersion(const base::Json& state) { return state["state_version"].get<std::int64_t>(); }

std::vector<std::string> PhotoNames(const base::Json& state) {
  std::vector<std::string> names;
  for (const auto& p : state["photos"]) names.push_back(p["rel_path"]);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ApiSession, StateAndHeartbeatFollowTheStateVersion) {
  WriteFile(app.master + "/DSC00001.JPG", api::PhotoJpeg(64, 48));
  base::Json state = app.Post("/api/rescan", base::Json::object())["state"];
  ASSERT_TRUE(state.is_object());

  base::Json r = app.Get("/api/state");
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["platform"], "linux");
  EXPECT_EQ(r["version"], "1.0.0");
  EXPECT_EQ(r["config"]["cartella_remote"], app.master);
  EXPECT_EQ(PhotoNames(r), std::vector<std::string>{"DSC00001.JPG"});
  const std::int64_t before = StateVersion(r);

  // The heartbeat is posted; any other method is refused without a document.
  for (const char* method : {"GET", "HEAD", "PUT"}) {
    SCOPED_TRACE(method);
    httplib::Request req;
    req.method = method;
    req.path = "/api/heartbeat";
    auto res = app.Client().send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    if (std::string(method) != "HEAD") {
      EXPECT_EQ(res->body, R"({"ok":false})");
    }
  }
  auto res = app.Client().Post("/api/heartbeat", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  base::Json beat = api::Parse(res);
  EXPECT_EQ(beat["ok"], true);
  EXPECT_EQ(StateVersion(beat), before);
  EXPECT_FALSE(beat.contains("photos")) << "the heartbeat stays light";

  app.Post("/api/set-sort", {{"ordine_discendente", true}});
  beat = app.Post("/api/heartbeat", {{"ignored", 1}});
  EXPECT_GT(StateVersion(beat), before);
  EXPECT_EQ(StateVersion(app.Get("/api/state")), StateVersion(beat));
}

TEST_F(ApiSession, FoldersAndRescanShowTheMasterFolderAtOnce) {
  // The same relative name in both folders, with different sizes: photo information computed
  // in the old folder must not be served for the new one.
  const std::string other = app.root + "/Altra/Master";
  base::MakeDirs(other);
  WriteFile(app.master + "/DSC00001.JPG", api::PhotoJpeg(64, 48));
  WriteFile(other + "/DSC00001.JPG", api::PhotoJpeg(128, 96));
  WriteFile(other + "/DSC00002.JPG", api::PhotoJpeg(128, 96));
  app.Post("/api/rescan", base::Json::object());
  const base::Json oldExif = app.Get("/api/photo/exif?rel=DSC00001.JPG");
  ASSERT_EQ(oldExif["ok"], true) << oldExif;

  const std::int64_t before = StateVersion(app.Get("/api/state"));
  base::Json r = app.Post("/api/set-folders", {{"cartella_remote", " " + other + " "},
                                               {"cartella_2000", app.root + "/Altra/2000"}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["remote_changed"], true);
  EXPECT_EQ(r["sony_sync_message"], "");
  EXPECT_EQ(r["state"]["config"]["cartella_remote"], other);
  EXPECT_EQ(r["state"]["config"]["cartella_provini"], app.root + "/Gara/Provini")
      << "an absent member leaves its folder";
  EXPECT_EQ(PhotoNames(r["state"]), (std::vector<std::string>{"DSC00001.JPG", "DSC00002.JPG"}));
  EXPECT_GT(StateVersion(r["state"]), before);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "remote_changed", "sony_sync_message", "state"}));
  const base::Json saved = app.SavedConfig();
  EXPECT_EQ(saved["cartella_remote"], other);
  EXPECT_EQ(saved["cartella_2000"], app.root + "/Altra/2000");

  const base::Json newExif = app.Get("/api/photo/exif?rel=DSC00001.JPG");
  ASSERT_EQ(newExif["ok"], true) << newExif;
  EXPECT_NE(newExif["exif"], oldExif["exif"]) << "the old folder's information was kept";

  // The same folder again: nothing forgotten, but saved, re-synced and rescanned all the same.
  WriteFile(other + "/DSC00003.JPG", api::PhotoJpeg(64, 48));
  r = app.Post("/api/set-folders", {{"cartella_remote", other}});
  EXPECT_EQ(r["remote_changed"], false);
  EXPECT_EQ(PhotoNames(r["state"]).size(), 3u);

  // A rescan shows a new file in its reply, without waiting for the scan loop.
  WriteFile(other + "/DSC00004.JPG", api::PhotoJpeg(64, 48));
  r = app.Post("/api/rescan", base::Json::object());
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(PhotoNames(r["state"]).size(), 4u);
  EXPECT_EQ(api::Parse(app.Client().Get("/api/rescan")), (base::Json{{"ok", false}}));
}

TEST_F(ApiSession, CameraSaveFolderAndLinkSettings) {
  const std::string arrivo = app.root + "/Arrivo";
  base::MakeDirs(arrivo);
  base::Json r = app.Post("/api/sony-remote/save-in", {{"path", " " + arrivo + " "}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["save_dir"], arrivo);
  EXPECT_EQ(r["message"], "Cartella Master sincronizzata su 'Arrivo'.");
  EXPECT_EQ(r["state"]["config"]["cartella_remote"], arrivo);
  EXPECT_EQ(app.SavedConfig()["cartella_remote"], arrivo);
  WriteFile(app.root + "/gara.csv", "x");
  for (const base::Json& path : {base::Json(""), base::Json(app.root + "/missing"),
                                 base::Json(app.root + "/gara.csv")}) {
    SCOPED_TRACE(path.dump());
    r = app.Post("/api/sony-remote/save-in", {{"path", path}});
    EXPECT_EQ(r, (base::Json{{"error", "Seleziona una cartella valida per gli scatti."}, {"ok", false}}));
  }
  EXPECT_EQ(app.SavedConfig()["cartella_remote"], arrivo);

  struct Case {
    base::Json body;
    bool enabled;
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {{{"enabled", true}, {"store_mode", " pc_only "}}, true, "pc_only",
       "\u26A1 Tether Diretto USB ATTIVO (Solo PC)"},
      {{{"store_mode", "PC_ONLY"}}, true, "pc_and_card",
       "\u26A1 Tether Diretto USB ATTIVO (PC + Scheda SD)"},
      {{{"enabled", "false"}}, true, "pc_and_card", "\u26A1 Tether Diretto USB ATTIVO (PC + Scheda SD)"},
      {{{"enabled", false}}, false, "pc_and_card", "Tether Diretto USB messo in pausa."},
      {base::Json::object(), false, "pc_and_card", "Tether Diretto USB messo in pausa."},
  };
  std::int64_t version = StateVersion(app.Get("/api/state"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    r = app.Post("/api/sony-direct/config", c.body);
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(r["state"]["config"]["direct_tether_enabled"], c.enabled);
    EXPECT_EQ(r["state"]["config"]["direct_store_mode"], c.mode);
    EXPECT_GT(StateVersion(r["state"]), version) << "every call counts as a change";
    version = StateVersion(r["state"]);
    const base::Json saved = app.SavedConfig();
    EXPECT_EQ(saved["direct_tether_enabled"], c.enabled);
    EXPECT_EQ(saved["direct_store_mode"], c.mode);
  }
}

TEST_F(ApiSession, ExportsWriteCopiesAndProofsOutsideTheMasterFolder) {
  WriteFile(app.master + "/DSC00100.JPG", api::PhotoJpeg(3000, 2000));
  WriteFile(app.master + "/DSC00101.JPG", api::PhotoJpeg(1200, 800));
  app.Post("/api/rescan", base::Json::object());
  auto jobDone = [&](const char* job) {
    return api::Eventually([&] {
      const base::Json beat = app.Post("/api/heartbeat", base::Json::object());
      return beat[job]["running"] == false && beat[job]["status"] != "idle";
    });
  };

  base::Json r = app.Post("/api/export/jpeg2000", {{"files", {"DSC00100.JPG", 7, ""}}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_TRUE(jobDone("job_2000"));
  EXPECT_TRUE(Exists(app.root + "/Gara/2000/DSC00100.jpg"));
  EXPECT_FALSE(Exists(app.root + "/Gara/2000/DSC00101.jpg")) << "only the chosen photo";

  r = app.Post("/api/export/provini", {{"export_all", true}, {"enhancement_preset", "off"}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_TRUE(jobDone("job_provini"));
  EXPECT_TRUE(Exists(app.root + "/Gara/Provini/DSC00100.jpg"));
  EXPECT_TRUE(Exists(app.root + "/Gara/Provini/DSC00101.jpg"));
  const base::Json state = app.Get("/api/state");
  for (const auto& p : state["photos"]) {
    SCOPED_TRACE(p["rel_path"].get<std::string>());
    EXPECT_EQ(p["has_provino"], true);
  }

  // Refusals come from the job, as its reply: no files, a string in place of the list, and a
  // destination that is the Master folder itself.
  r = app.Post("/api/export/jpeg2000", {{"files", "DSC00100.JPG"}});
  EXPECT_EQ(r, (base::Json{{"error", "Seleziona almeno una foto da elaborare."}, {"ok", false}}));
  app.Post("/api/set-folders", {{"cartella_provini", app.master}});
  r = app.Post("/api/export/provini", {{"export_all", true}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("Cartella Master"), std::string::npos) << r;
}

// A confirmed quit while an export runs stops the export and ends the program in order: the
// shut-down deadline is not what ends it, and the status says all went well. There are far more
// photos than the export could finish before the deadline, so only an export that stops when
// asked leaves the program this way: with a few whole copies and nothing half-written.
TEST_F(ApiSession, AConfirmedQuitDuringAnExportEndsInOrder) {
  constexpr size_t kPhotos = 300;
  const std::string photo = api::PhotoJpeg(1200, 800);
  for (size_t i = 0; i < kPhotos; ++i) {
    WriteFile(app.master + "/DSC" + std::to_string(10000 + i) + ".JPG", photo);
  }
  app.Post("/api/rescan", base::Json::object());
  const base::Json r = app.Post("/api/export/provini", {{"export_all", true}});
  ASSERT_TRUE(r.is_object()) << app.LastFailure();
  ASSERT_EQ(r["ok"], true) << r;
  api::ExpectAConfirmedQuitEndsInOrder(app, app.root + "/Gara/Provini", kPhotos);
}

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

  // Never inside the current session's Master, where it would be listed among its shots.
  const std::string master = parent + "/Palio/Master";
  r = app.Post("/api/session/create", {{"parent_dir", master}, {"name", "Dentro"}});
  EXPECT_EQ(r["ok"], false) << r;
  EXPECT_NE(r.value("error", std::string()).find("Cartella Master"), std::string::npos) << r;
  EXPECT_FALSE(Exists(master + "/Dentro"));
  EXPECT_EQ(app.SavedConfig()["cartella_remote"], master);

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

  // A state asked with the list version the page holds leaves the list out, even after a tag;
  // without it, or with another version, the list comes whole.
  const base::Json whole = app.Get("/api/state");
  ASSERT_EQ(whole["excel"]["rows"].size(), 3u) << whole;
  const std::int64_t listVersion = whole["excel_version"].get<std::int64_t>();
  r = app.Post("/api/tag", {{"files", {"DSC00100.JPG"}}, {"tag_text", "103"}, {"advance_excel", false}});
  ASSERT_EQ(r["ok"], true) << r;
  struct StateCase {
    std::string query;
    bool full;
  };
  const StateCase asks[] = {
      {"?excel_version=" + std::to_string(listVersion), false},
      {"?excel_version=" + std::to_string(listVersion - 1), true},
      {"?excel_version=" + std::to_string(listVersion) + "x", true},
      {"?excel_version=", true},
      {"", true},
  };
  for (const auto& c : asks) {
    SCOPED_TRACE(c.query);
    r = app.Get("/api/state" + c.query);
    ASSERT_EQ(r["ok"], true);
    EXPECT_EQ(r["excel_version"], listVersion);
    EXPECT_EQ(r["tag_counts"]["103"], 1);
    EXPECT_EQ(r.contains("excel"), c.full);
    EXPECT_EQ(r["excel_unchanged"], c.full ? base::Json() : base::Json(true));
    if (c.full) {
      EXPECT_EQ(r["excel"], whole["excel"]);
    }
  }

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

void SetMtime(const std::string& path, std::int64_t sec) {
  const timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The tag the session list shows for a photo; nullopt when it is not listed.
std::optional<std::string> ListedTag(const base::Json& state, const std::string& rel) {
  for (const auto& p : state["photos"]) {
    if (p["rel_path"] == rel) return p["tag"].get<std::string>();
  }
  return std::nullopt;
}

// A RAW+JPEG pair is one shot with one tag in every reader. A JPEG holding "101 ROSSI" and a
// stem sidecar written later holding "202 BIANCHI": the session list (both members), the
// catalogue (both members) and the 2000-pixel copy all give the sidecar's. A sidecar holding a
// keyword, tagged and then cleared, stays clear. A sidecar that is a link is left as it is and
// the reply says so, while the JPEG takes the tag.
TEST_F(ApiSession, APairHasOneTagInEveryReader) {
  const std::int64_t now = ::time(nullptr);
  auto put = [&](const std::string& name, std::string_view bytes, std::int64_t age) {
    WriteFile(app.master + "/" + name, bytes);
    SetMtime(app.master + "/" + name, now - age);
  };
  auto tagged =
      engine::RetagJpegBytes(engine::AsBytes(api::PhotoJpeg(2400, 1600)), "101 ROSSI", "", "", "");
  ASSERT_TRUE(tagged.ok()) << tagged.error();
  put("DSC01043.JPG", engine::AsText(*tagged), 600);
  put("DSC01043.ARW", "raw bytes", 600);
  // The sidecar is the pair's tag even when the JPEG was written after it.
  put("DSC01043.xmp", engine::MinimalSidecarXmp("202 BIANCHI"), 900);
  put("DSC01044.JPG", api::PhotoJpeg(64, 48), 600);
  put("DSC01044.ARW", "raw bytes", 600);
  put("DSC01044.xmp",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag><rdf:li>123</rdf:li>"
      "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>\n",
      300);
  put("DSC01045.JPG", api::PhotoJpeg(64, 48), 600);
  put("DSC01045.ARW", "raw bytes", 600);
  const std::string theirs = app.root + "/theirs.xmp";
  WriteFile(theirs, engine::MinimalSidecarXmp("OUT 1"));
  ASSERT_EQ(::symlink(theirs.c_str(), (app.master + "/DSC01045.xmp").c_str()), 0);

  base::Json r = app.Post("/api/rescan", base::Json::object());
  ASSERT_EQ(r["ok"], true) << r;
  base::Json state = app.Get("/api/state");
  const base::Json scan = app.Post("/api/viewer/scan", {{"folder", app.master}, {"force", true}});
  ASSERT_EQ(scan["ok"], true) << scan;
  auto catalogued = [&](const std::string& rel) {
    for (const auto& item : scan["result"]["items"]) {
      if (item["rel_path"] == rel) return item["subject"].get<std::string>();
    }
    return std::string("(not listed)");
  };
  struct Want {
    std::string rel, tag;
  };
  const Want wants[] = {{"DSC01043.JPG", "202 BIANCHI"},
                        {"DSC01043.ARW", "202 BIANCHI"},
                        {"DSC01044.JPG", "123"},
                        {"DSC01044.ARW", "123"},
                        {"DSC01045.JPG", ""},
                        {"DSC01045.ARW", ""}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.rel);
    EXPECT_EQ(ListedTag(state, w.rel), w.tag) << "the session list";
    EXPECT_EQ(catalogued(w.rel), w.tag) << "the catalogue";
    EXPECT_EQ(engine::ReadExistingTag(app.master + "/" + w.rel), w.tag) << "read-tag";
  }

  r = app.Post("/api/export/jpeg2000", {{"files", {"DSC01043.JPG"}}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_TRUE(api::Eventually([&] {
    const base::Json beat = app.Post("/api/heartbeat", base::Json::object());
    return beat["job_2000"]["running"] == false && beat["job_2000"]["status"] != "idle";
  }));
  const std::string copy = app.root + "/Gara/2000/DSC01043.jpg";
  ASSERT_TRUE(Exists(copy));
  EXPECT_EQ(engine::ReadEmbeddedJpegTag(copy), "202 BIANCHI") << "the 2000-pixel copy";
  if (!base::FindOnPath("exiftool").empty()) {
    EXPECT_EQ(Exiftool("XMP:Description", copy), "202 BIANCHI");
  }

  // Tagged and cleared: the keyword the sidecar held is kept there, and not read back as the
  // tag on a later scan.
  for (const bool clear : {false, true}) {
    base::Json body = {{"files", {"DSC01044.ARW"}}, {"advance_excel", false}};
    if (clear)
      body["clear"] = true;
    else
      body["tag_text"] = "777";
    r = app.Post("/api/tag", body);
    ASSERT_EQ(r["ok"], true) << r;
  }
  r = app.Post("/api/rescan", base::Json::object());
  ASSERT_EQ(r["ok"], true) << r;
  state = app.Get("/api/state");
  EXPECT_EQ(ListedTag(state, "DSC01044.JPG"), "");
  EXPECT_EQ(ListedTag(state, "DSC01044.ARW"), "");
  EXPECT_NE(Slurp(app.master + "/DSC01044.xmp").find("<rdf:li>123</rdf:li>"), std::string::npos);

  // A linked sidecar: the JPEG takes the tag, the link and the file it names stay as they were.
  r = app.Post("/api/tag",
               {{"files", {"DSC01045.ARW"}}, {"tag_text", "9 Neri"}, {"advance_excel", false}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["tagged"], 1) << r;
  ASSERT_TRUE(r["error"].is_string()) << r;
  EXPECT_NE(r["error"].get<std::string>().find(engine::kSidecarLeftAsIs), std::string::npos) << r;
  EXPECT_NE(r["sidecar_left"].get<std::string>().find("DSC01045.ARW"), std::string::npos) << r;
  EXPECT_EQ(Slurp(theirs), engine::MinimalSidecarXmp("OUT 1"));
  EXPECT_TRUE(std::filesystem::is_symlink(app.master + "/DSC01045.xmp"));
  EXPECT_EQ(engine::ReadEmbeddedJpegTag(app.master + "/DSC01045.JPG"), "9 Neri");
  r = app.Post("/api/rescan", base::Json::object());
  state = app.Get("/api/state");
  EXPECT_EQ(ListedTag(state, "DSC01045.JPG"), "9 Neri");
  EXPECT_EQ(ListedTag(state, "DSC01045.ARW"), "9 Neri");
}

// A race day's photos as the page reaches them: a JPEG whose keyword another program wrote,
// tagged, cleared and tagged again, keeps the keyword and shows only our tag (none once
// cleared, also in its 2000-pixel copy); a PNG beside a JPEG of its stem and one name in two
// folders are photos of their own, tagged alone and counted one by one.
TEST_F(ApiSession, AnotherProgramsKeywordsStayAndEveryListedPhotoCounts) {
  if (base::FindOnPath("exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  WriteFile(app.master + "/K.JPG", api::PhotoJpeg(640, 480));
  ASSERT_TRUE(base::RunAndCapture({"exiftool", "-q", "-overwrite_original", "-XMP-dc:Subject=999",
                                   app.master + "/K.JPG"},
                                  true)
                  .ok());
  WriteFile(app.master + "/A.jpg", api::PhotoJpeg(64, 48));
  WriteFile(app.master + "/A.png", Slurp(app.master + "/A.jpg"));
  base::MakeDirs(app.master + "/uno");
  base::MakeDirs(app.master + "/due");
  WriteFile(app.master + "/uno/DSC1.JPG", api::PhotoJpeg(64, 48));
  WriteFile(app.master + "/due/DSC1.JPG", api::PhotoJpeg(64, 48));
  WriteFile(app.master + "/P.JPG", api::PhotoJpeg(64, 48));
  WriteFile(app.master + "/P.ARW", "raw bytes");
  ASSERT_EQ(app.Post("/api/rescan", base::Json::object())["ok"], true);
  base::Json state = app.Get("/api/state");
  EXPECT_EQ(ListedTag(state, "K.JPG"), "999") << "another program's keyword, before any tag";
  // 7 listed photos, the RAW+JPEG pair once: 6 shots.
  EXPECT_EQ(state["kpi"]["totale_foto"], 6) << state["kpi"];

  auto tag = [&](const std::string& rel, const char* text) {
    base::Json body = {{"files", {rel}}, {"advance_excel", false}};
    if (*text) {
      body["tag_text"] = text;
    } else {
      body["clear"] = true;
    }
    const base::Json r = app.Post("/api/tag", body);
    ASSERT_EQ(r["ok"], true) << r;
    ASSERT_EQ(app.Post("/api/rescan", {{"force", true}})["ok"], true);
    state = app.Get("/api/state");
  };
  for (const char* text : {"5", "", "6"}) {
    SCOPED_TRACE(text);
    tag("K.JPG", text);
    EXPECT_EQ(ListedTag(state, "K.JPG"), text);
    EXPECT_EQ(engine::ReadExistingTag(app.master + "/K.JPG"), text) << "read-tag";
    EXPECT_EQ(Exiftool("XMP-dc:Subject", app.master + "/K.JPG"), "999") << "the keyword stays";
    if (!*text) {
      const base::Json r = app.Post("/api/export/jpeg2000", {{"files", {"K.JPG"}}});
      ASSERT_EQ(r["ok"], true) << r;
      ASSERT_TRUE(api::Eventually([&] {
        const base::Json beat = app.Post("/api/heartbeat", base::Json::object());
        return beat["job_2000"]["running"] == false && beat["job_2000"]["status"] != "idle";
      }));
      const std::string copy = app.root + "/Gara/2000/K.jpg";
      ASSERT_TRUE(Exists(copy));
      EXPECT_EQ(engine::ReadEmbeddedJpegTag(copy), "") << "the copy of a cleared photo";
    }
  }

  tag("A.png", "7 VERDI");
  EXPECT_EQ(ListedTag(state, "A.png"), "7 VERDI");
  EXPECT_EQ(ListedTag(state, "A.jpg"), "") << "a PNG is no pair of a JPEG";
  EXPECT_EQ(engine::ReadExistingTag(app.master + "/A.jpg"), "");
  tag("uno/DSC1.JPG", "8 NERI");
  EXPECT_EQ(ListedTag(state, "due/DSC1.JPG"), "");
  EXPECT_EQ(state["kpi"]["totale_foto"], 6) << state["kpi"];
  EXPECT_EQ(state["kpi"]["totale_taggate"], 3) << state["kpi"];

  // Every listed shot gets a copy of its own: 6 files for 6 shots.
  const base::Json r = app.Post("/api/export/jpeg2000", {{"export_all", true}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["total"], 6) << r;
  ASSERT_TRUE(api::Eventually([&] {
    const base::Json beat = app.Post("/api/heartbeat", base::Json::object());
    return beat["job_2000"]["running"] == false && beat["job_2000"]["current"] == 6;
  }));
  EXPECT_EQ(app.Post("/api/heartbeat", base::Json::object())["job_2000"]["errors"], 0);
  std::set<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(app.root + "/Gara/2000")) {
    copies.insert(e.path().filename().string());
  }
  EXPECT_EQ(copies,
            (std::set<std::string>{"A.jpg", "A_2.jpg", "DSC1.jpg", "DSC1_2.jpg", "K.jpg", "P.jpg"}))
      << "one per shot";
}

// A query value as the page's encodeURIComponent writes it.
std::string UrlEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Names that are not UTF-8 ("\xFF\xFE.jpg", "\xFE\xFF.jpg") beside a real "��.jpg": the JSON
// writer alone would show all three as the last. Each is listed as a name of its own, in the
// session and in the catalogue, and every action on it reaches that file and no other.
TEST_F(ApiSession, NamesThatAreNotUtf8AreActedOnOneByOne) {
  const std::string names[] = {"\xFF\xFE.jpg", "\xFE\xFF.jpg", "\xEF\xBF\xBD\xEF\xBF\xBD.jpg"};
  for (const auto& n : names) WriteFile(app.master + "/" + n, api::PhotoJpeg(64, 48));
  const base::Json state = app.Post("/api/rescan", base::Json::object())["state"];
  const std::vector<std::string> rels = PhotoNames(state);
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_EQ(std::set<std::string>(rels.begin(), rels.end()).size(), 3u);
  const base::Json scan = app.Post("/api/viewer/scan", {{"folder", app.master}});
  std::set<std::string> catalogue;
  for (const auto& item : scan["result"]["items"]) catalogue.insert(item["rel_path"].get<std::string>());
  EXPECT_EQ(catalogue, std::set<std::string>(rels.begin(), rels.end()));
  for (const auto& rel : rels) {
    SCOPED_TRACE(rel);
    auto thumb = app.Client().Get("/api/photo/thumb?rel=" + UrlEncode(rel));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 200);
  }

  // Deleting the name shown for "\xFF\xFE.jpg" removes that file alone.
  std::string shown;
  for (const auto& p : state["photos"]) {
    if (p["rel_path"].get<std::string>().find('\0') != std::string::npos &&
        p["rel_path"].get<std::string>().rfind(std::string("\0\xC3\xBF", 3), 0) == 0) {
      shown = p["rel_path"].get<std::string>();
    }
  }
  ASSERT_FALSE(shown.empty());
  const base::Json r = app.Post("/api/photos/delete", {{"files", {shown}}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["deleted"], 1);
  EXPECT_FALSE(Exists(app.master + "/" + names[0]));
  EXPECT_TRUE(Exists(app.master + "/" + names[1]));
  EXPECT_TRUE(Exists(app.master + "/" + names[2]));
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
}

// Without a window no chooser can open: the reply says so (never "dismissed"), and a path the
// operator typed instead is held to what the chooser of that kind would allow.
TEST_F(ApiSession, DialogWithoutAWindowSaysSoAndChecksATypedPath) {
  for (const base::Json& body : {base::Json::object(), base::Json{{"kind", "file"}},
                                 base::Json{{"mode", "png"}, {"initialdir", app.root}}}) {
    SCOPED_TRACE(body.dump());
    const base::Json r = app.Post("/api/dialog", body);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r.value("no_picker", false), true);
    EXPECT_NE(r.value("error", std::string()).find("Nessuna finestra di scelta"),
              std::string::npos);
    EXPECT_FALSE(r.contains("canceled"));
  }

  const std::string folder = app.root + "/Gara/Nuova";
  base::MakeDirs(folder);
  WriteFile(app.root + "/Gara/iscritti.CSV", "1;Rossi\n");
  WriteFile(app.home + "/logo.png", "png");
  struct Case {
    base::Json body;
    std::string path;   // the answer's path when ok
    std::string error;  // the start of the error otherwise
    bool fresh = false; // the answer says the folder is not made yet
  };
  const Case kCases[] = {
      {{{"kind", "folder"}, {"path", " " + folder + "/ "}}, folder, ""},
      {{{"path", app.root + "/Gara/../Gara/Nuova"}}, folder, ""},
      {{{"kind", "file"}, {"path", app.root + "/Gara/iscritti.CSV"}},
       app.root + "/Gara/iscritti.CSV",
       ""},
      {{{"mode", "png"}, {"path", "~/logo.png"}}, app.home + "/logo.png", ""},
      {{{"kind", "folder"}, {"path", app.root + "/Gara/Manca"}}, "", "Percorso non trovato: "},
      {{{"kind", "folder"}, {"path", app.root + "/Gara/iscritti.CSV"}}, "", "Non è una cartella: "},
      {{{"kind", "file"}, {"path", folder}}, "", "Non è un file: "},
      {{{"mode", "png"}, {"path", app.root + "/Gara/iscritti.CSV"}},
       "",
       "Tipo di file non ammesso (.png): "},
      {{{"kind", "folder"}, {"path", "Gara/Nuova"}}, "", "Scrivi il percorso completo"},
      {{{"kind", "folder"}, {"path", "  "}}, "", "Scrivi il percorso."},
      // Where the page allows a new folder: one not made yet inside an existing folder is taken
      // (and said to be new), never one whose parent is missing too, never for a file.
      {{{"kind", "folder"}, {"new_folder", true}, {"path", app.root + "/Gara/Manca/"}},
       app.root + "/Gara/Manca",
       "",
       true},
      {{{"kind", "folder"}, {"new_folder", true}, {"path", folder}}, folder, ""},
      {{{"kind", "folder"}, {"new_folder", true}, {"path", app.root + "/Manca/Scelte"}},
       "",
       "Percorso non trovato: " + app.root + "/Manca/Scelte"},
      {{{"kind", "folder"}, {"new_folder", true}, {"path", app.root + "/Gara/iscritti.CSV/X"}},
       "",
       "Percorso non trovato: "},
      {{{"kind", "file"}, {"new_folder", true}, {"path", app.root + "/Gara/nuovo.csv"}},
       "",
       "Percorso non trovato: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body.dump());
    const base::Json r = app.Post("/api/dialog", c.body);
    if (c.error.empty()) {
      base::Json got = r;
      EXPECT_EQ(got.value("new", false), c.fresh) << r;
      got.erase("new");
      EXPECT_EQ(got, (base::Json{{"canceled", false}, {"ok", true}, {"path", c.path}}));
    } else {
      EXPECT_EQ(r["ok"], false);
      EXPECT_FALSE(r.contains("no_picker"));
      EXPECT_EQ(r.value("error", std::string()).rfind(c.error, 0), 0u) << r;
    }
  }
  // Checking a typed folder makes nothing: only the copy or move the operator starts does.
  EXPECT_FALSE(std::filesystem::exists(app.root + "/Gara/Manca"));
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

// A shut-down answered ok quits, also one asked while the program still waits for its browser to
// say that it came up; the request is sent once, so it never reaches a program that took this
// one's port after it quit.
TEST(ApiSessionQuit, AShutdownAnsweredOkQuitsAlsoWhileTheBrowserStarts) {
  KorvaneApp app;
  // An opener that notes the address at once and answers two seconds later.
  WriteFile(app.root + "/bin/xdg-open",
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + app.root + "/opened'\nsleep 2\n");
  ASSERT_TRUE(app.Start()) << "korvane never served";
  const base::Json r = app.Post("/api/shutdown", {{"force", "yes"}});
  EXPECT_EQ(r, (base::Json{{"ok", true}})) << app.LastFailure();
  ASSERT_TRUE(api::Eventually([&] { return !app.Running(); })) << "answered ok and went on";
  const int status = app.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
