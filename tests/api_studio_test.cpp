// The watermark studio's routes and the folder watermark batch of the real korvane program:
// typed bodies and their limits, the preset with its file and the settings, the source queue,
// the pick dialogs without a window, preview, batch and progress, and a folder batch.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_support.h"

namespace {

using api::Exists;
using api::KorvaneApp;
using api::PhotoJpeg;
using api::Slurp;
using api::WriteFile;

// Drives a running korvane over HTTP and checks its watermark routes by their JSON replies, the
// files they leave on disk and the saved settings. Tests using this fixture start their own
// program instance, so queue, preset and settings begin fresh. A typical path posts a body,
// compares the reply, then reads the preset file or a state route to see that the change took hold
// or that a refused request left nothing behind. Batches run on after their request has been
// answered, so their results are polled for. The quit test stands outside the fixture because it
// needs a separate program for each of its cases.
class ApiStudio : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app.Start()) << "korvane never served"; }

  // The raw reply to a POST of `body` as it is.
  httplib::Result PostRaw(const std::string& path, const std::string& body) const {
    // The result is empty when no reply came at all, so callers assert it before reading the
    // status.
    return app.Client().Post(path, body, "application/json");
  }
  // Text that does not parse becomes a null Json, so a bad file shows up as a failed comparison in
  // the test.
  base::Json SavedPreset() const {
    return base::ParseJson(Slurp(app.data + "/watermark_preset.json")).value_or(base::Json());
  }

  KorvaneApp app;
};

TEST_F(ApiStudio, MalformedTypedBodiesAre400) {
  // Replies are compared whole: the preset route names the error, while add-paths answers with the
  // bare ok flag.
  const base::Json kBad = {{"error", "JSON non valido"}, {"ok", false}};
  struct Case {
    std::string path, body;
    base::Json want;
  };
  // The wrapping adds 10 bytes to the padding, so this body is 524298 bytes long, just past
  // 524288. It is well-formed JSON, so its size and not its syntax has to be what gets it refused.
  const std::string over512k = "{\"pad\":\"" + std::string(524288, 'x') + "\"}";
  // The same idea for add-paths, whose limit is larger: 19 bytes before the padding and 2 after
  // make 2097173. The paths member is present and correctly typed, which leaves the size as the
  // reason for the 400.
  const std::string over2m = "{\"paths\":[],\"pad\":\"" + std::string(2097152, 'x') + "\"}";
  // The preset bodies fail in different ways: no JSON at all, a string or a fraction where an
  // integer belongs, and a lone 0xC3, which opens a two-byte UTF-8 sequence that never finishes.
  const Case kCases[] = {
      {"/api/wm/preset", "", kBad},
      {"/api/wm/preset", R"({"maxKb": "60"})", kBad},
      {"/api/wm/preset", R"({"targetPx": 600.5})", kBad},
      {"/api/wm/preset", "{\"watermark\": {\"text\": \"\xC3\"}}", kBad},
      {"/api/wm/preset", over512k, kBad},
      {"/api/wm/add-paths", "", base::Json{{"ok", false}}},
      {"/api/wm/add-paths", R"({"paths": "/tmp"})", base::Json{{"ok", false}}},
      {"/api/wm/add-paths", over2m, base::Json{{"ok", false}}},
  };
  // Taken before the loop so that one comparison afterwards covers all the refused bodies
  // together.
  const base::Json configBefore = app.SavedConfig();
  for (const auto& c : kCases) {
    // Only the first 60 bytes go into the trace, otherwise a failure would print megabytes of
    // padding.
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 60));
    const auto r = PostRaw(c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(api::Parse(r), c.want);
  }
  EXPECT_EQ(app.SavedConfig(), configBefore);
  EXPECT_FALSE(Exists(app.data + "/watermark_preset.json")) << "nothing was saved";

  // Just under its limit a body is decoded; unknown members are ignored.
  const std::string under512k = "{\"pad\":\"" + std::string(524288 - 10, 'x') + "\"}";
  // 8 bytes before the padding, 524278 of padding and 2 after come to exactly 524288, so the limit
  // itself is still accepted.
  ASSERT_LE(under512k.size(), 524288u);
  const auto r = PostRaw("/api/wm/preset", under512k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ApiStudio, ThePresetLoadsSavesAndFollowsTheWatermarkText) {
  base::Json r = app.Get("/api/wm/preset");
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["preset"]["targetPx"], 600);
  EXPECT_EQ(r["preset"]["watermark"]["enabled"], true) << "the defaults without a file";
  EXPECT_EQ(r["preset"]["metadata"]["author"], "Ostrana");

  // An empty object is a valid body and is saved with its gaps filled. Missing flags become false
  // here, unlike the read above, where the watermark is enabled when there is no file.
  r = app.Post("/api/wm/preset", base::Json::object());
  ASSERT_EQ(r["ok"], true) << r;
  // A reference into r, so it may be used only until r is assigned again below.
  const base::Json& p = r["preset"];
  EXPECT_EQ(p["targetPx"], 600);
  EXPECT_EQ(p["maxKb"], 60);
  EXPECT_EQ(p["enhancement"], "low");
  EXPECT_EQ(p["watermark"]["enabled"], false);
  EXPECT_EQ(p["watermark"]["showDashes"], false);
  EXPECT_EQ(p["metadata"]["preserveOriginal"], false);
  EXPECT_EQ(SavedPreset(), p);

  // Values are normalised before saving: 9000 is cut to 4000, " Height " is trimmed and
  // lowercased, and the texts lose their outer spaces. The tagDescription "x" is not kept and
  // comes back empty.
  r = app.Post("/api/wm/preset", {{"targetPx", 9000},
                                  {"resizeMode", " Height "},
                                  {"watermark", {{"enabled", true}, {"text", "  Gara 2026 "}}},
                                  {"metadata", {{"author", " Me "}, {"tagDescription", "x"}}}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["preset"]["targetPx"], 4000);
  EXPECT_EQ(r["preset"]["resizeMode"], "height");
  EXPECT_EQ(r["preset"]["watermark"]["text"], "Gara 2026");
  EXPECT_EQ(r["preset"]["metadata"]["author"], "Me");
  EXPECT_EQ(r["preset"]["metadata"]["tagDescription"], "");
  EXPECT_EQ(SavedPreset(), r["preset"]);
  EXPECT_EQ(app.SavedConfig()["watermark_text"], "Gara 2026") << "the settings follow the text";
  EXPECT_EQ(app.Get("/api/wm/preset"), r) << "a read returns what was saved";

  // A file edited by hand is what the next read loads.
  WriteFile(app.data + "/watermark_preset.json", R"({"maxKb": 5000, "watermark": {"text": "B"}})");
  // The same kind of limit applies to a file as to a posted body: maxKb 5000 is read as 2000. The
  // file names no enabled flag and gets true, whereas a posted body without it gets false.
  r = app.Get("/api/wm/preset");
  EXPECT_EQ(r["preset"]["maxKb"], 2000);
  EXPECT_EQ(r["preset"]["watermark"]["text"], "B");
  EXPECT_EQ(r["preset"]["watermark"]["enabled"], true);
}

TEST_F(ApiStudio, TheSettingsDialogCarriesTextAndEnhancementIntoThePreset) {
  const std::string file = app.data + "/watermark_preset.json";
  base::Json r = app.Post("/api/set-options", {{"author_text", "Io"}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_FALSE(Exists(file)) << "neither text nor enhancement: the preset is left alone";

  // An edit made in the studio survives; only the session's members follow.
  ASSERT_EQ(app.Post("/api/wm/preset", {{"targetPx", 900}})["ok"], true);
  // The text arrives with outer spaces and must reach the preset trimmed, just as if it had been
  // posted there.
  r = app.Post("/api/set-options",
               {{"watermark_text", " Gara 2026 "}, {"enhancement_preset", "off"}});
  ASSERT_EQ(r["ok"], true) << r;
  base::Json saved = SavedPreset();
  EXPECT_EQ(saved["watermark"]["text"], "Gara 2026");
  EXPECT_EQ(saved["enhancement"], "off");
  EXPECT_EQ(saved["targetPx"], 900);
  EXPECT_EQ(app.Get("/api/wm/preset")["preset"], saved) << "the studio opens on the same";

  // The enhancement alone keeps the preset's text.
  r = app.Post("/api/set-options", {{"enhancement_preset", "alto"}});
  ASSERT_EQ(r["ok"], true) << r;
  saved = SavedPreset();
  EXPECT_EQ(saved["enhancement"], "low");
  EXPECT_EQ(saved["watermark"]["text"], "Gara 2026");

  // The raw bytes are kept rather than the parsed preset, so even a rewrite that only changed the
  // formatting would show.
  const std::string before = Slurp(file);
  r = app.Post("/api/set-options", {{"copyright_text", "C"}, {"live_autofollow", false}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(Slurp(file), before);
}

TEST_F(ApiStudio, ConcurrentSavesAndReadsEndOnTheLastSavedPreset) {
  // Writers save distinct presets while readers reload; whatever the interleaving, the file and
  // the studio's copy agree at the end, and every read answers one of the saved presets.
  constexpr int kWriters = 4, kRounds = 6;
  std::vector<std::thread> threads;
  // Sized before the threads start: each reader appends to its own inner list and the outer one
  // never grows, so no lock is needed.
  std::vector<std::vector<base::Json>> reads(2);
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop goes on changing it while the thread runs; the rest
    // is shared by reference and outlives the joins.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Each save has its own targetPx, from 1000 for writer 0 in round 0 to 1305 for writer 3
        // in round 5, while maxKb is 100 in all of them.
        app.Post("/api/wm/preset", {{"targetPx", 1000 + w * 100 + i}, {"maxKb", 100}});
      }
    });
  }
  for (int rd = 0; rd < 2; ++rd) {
    threads.emplace_back([&, rd] {
      for (int i = 0; i < kRounds * 2; ++i) reads[rd].push_back(app.Get("/api/wm/preset"));
    });
  }
  // Joining first makes the lists safe to read without a lock and guarantees that no save is still
  // under way when the final state is compared.
  for (auto& t : threads) t.join();
  for (const auto& list : reads) {
    for (const auto& r : list) {
      const std::int64_t px = r["preset"]["targetPx"].get<std::int64_t>();
      // 600 is the default and is a fair answer for a read that overtakes the first save.
      EXPECT_TRUE(px == 600 || (px >= 1000 && px < 1000 + kWriters * 100)) << r;
    }
  }
  const base::Json last = app.Get("/api/wm/preset");
  EXPECT_EQ(SavedPreset(), last["preset"]);
  // Since all writers send 100, this holds whichever save came last.
  EXPECT_EQ(last["preset"]["maxKb"], 100) << "no read brought back the file before the saves";
}

TEST_F(ApiStudio, TheQueueFollowsAddClearAndRescan) {
  const std::string photos = app.root + "/Foto";
  base::MakeDirs(photos + "/Cat1");
  WriteFile(photos + "/a.jpg", PhotoJpeg(64, 48));
  WriteFile(photos + "/Cat1/b.jpg", PhotoJpeg(64, 48));
  const std::string empty = app.root + "/Vuota";
  base::MakeDirs(empty);

  // items may be null instead of a list; that gives an empty vector here, so tests that care about
  // null compare the whole reply.
  auto rels = [](const base::Json& r) {
    std::vector<std::string> out;
    if (r["items"].is_array()) {
      for (const auto& item : r["items"]) out.push_back(item["relPath"].get<std::string>());
    }
    return out;
  };
  base::Json r = app.Post("/api/wm/add-paths", {{"paths", {photos}}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(rels(r), (std::vector<std::string>{"Cat1/b.jpg", "a.jpg"})) << "recursive by default";
  // replace drops the earlier queue; without it the nested photo from the first call could remain
  // and hide whether recursive was obeyed.
  r = app.Post("/api/wm/add-paths", {{"paths", {photos}}, {"recursive", false}, {"replace", true}});
  EXPECT_EQ(rels(r), (std::vector<std::string>{"a.jpg"}));
  // The rescan body does not say recursive, and the subfolder photo is back: the false given to
  // the previous add does not carry over.
  r = app.Post("/api/wm/rescan", base::Json::object());
  EXPECT_EQ(rels(r), (std::vector<std::string>{"Cat1/b.jpg", "a.jpg"}));

  r = app.Post("/api/wm/clear", base::Json::object());
  EXPECT_EQ(r, (base::Json{{"items", base::Json::array()}, {"ok", true}}));
  // Clearing forgets the source folders as well as the items, otherwise this rescan would find the
  // two photos again.
  r = app.Post("/api/wm/rescan", base::Json::object());
  EXPECT_EQ(r, (base::Json{{"items", base::Json::array()}, {"ok", true}})) << "no sources: []";
  r = app.Post("/api/wm/add-paths", {{"paths", {empty}}});
  EXPECT_EQ(r, (base::Json{{"items", nullptr}, {"ok", true}})) << "sources without photos: null";

  // GET never changes the queue.
  const auto got = app.Client().Get("/api/wm/clear");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 405);
  // The null proves that the empty folder is still a source. Had the GET cleared the queue, the
  // answer would be an empty list, as after the real clear above.
  EXPECT_EQ(app.Post("/api/wm/rescan", base::Json::object())["items"], nullptr);
}

TEST_F(ApiStudio, FoldersDifferingOnlyInCaseAreBothQueued) {
  // This needs a case-sensitive file system; elsewhere both names would mean one folder holding
  // both photos.
  base::MakeDirs(app.root + "/Gara");
  base::MakeDirs(app.root + "/gara");
  WriteFile(app.root + "/Gara/a.jpg", PhotoJpeg(64, 48));
  WriteFile(app.root + "/gara/b.jpg", PhotoJpeg(64, 48));
  const base::Json r =
      app.Post("/api/wm/add-paths", {{"paths", {app.root + "/Gara", app.root + "/gara"}}});
  ASSERT_EQ(r["ok"], true) << r;
  std::vector<std::string> sources;
  // Full source paths are compared because they show which of the two folders each photo came
  // from.
  for (const auto& item : r["items"]) sources.push_back(item["srcPath"].get<std::string>());
  EXPECT_EQ(sources, (std::vector<std::string>{app.root + "/Gara/a.jpg", app.root + "/gara/b.jpg"}));
}

TEST_F(ApiStudio, PickDialogsWithoutAWindowSaySoAndChangeNothing) {
  for (const char* path :
       {"/api/wm/pick-folder", "/api/wm/pick-files", "/api/wm/pick-output", "/api/wm/pick-logo"}) {
    SCOPED_TRACE(path);
    const base::Json r = app.Post(path, base::Json::object());
    EXPECT_EQ(r["ok"], false);
    // value() supplies a fallback for an absent member, so an unexpected reply fails the check
    // instead of throwing.
    EXPECT_EQ(r.value("no_picker", false), true);
    EXPECT_NE(r.value("error", std::string()).find("Nessuna finestra di scelta"),
              std::string::npos);
  }
  // Cancelling with no batch running is not an error.
  EXPECT_EQ(app.Post("/api/wm/cancel", base::Json::object()), (base::Json{{"ok", true}}));
  EXPECT_EQ(app.Post("/api/wm/open-output", base::Json::object()),
            (base::Json{{"dir", ""}, {"ok", false}}));
  EXPECT_TRUE(app.Get("/api/wm/state")["items"].empty());
}

// Where no dialog can open the operator types the path; it does what a chosen one does, once it
// is what that dialog would have allowed.
TEST_F(ApiStudio, TypedPathsStandInForThePickDialogs) {
  const std::string photos = app.root + "/Foto";
  base::MakeDirs(photos + "/Out");
  WriteFile(photos + "/a.jpg", PhotoJpeg(64, 48));
  // Not a real image, yet it is accepted as a logo below: picking goes by the extension and does
  // not decode the contents.
  WriteFile(app.root + "/logo.png", "png");
  WriteFile(app.root + "/note.txt", "x");

  base::Json r = app.Post("/api/wm/pick-folder", {{"path", photos}, {"recursive", false}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_EQ(r["items"].size(), 1u);
  EXPECT_EQ(r["items"][0]["srcPath"], photos + "/a.jpg");

  r = app.Post("/api/wm/pick-files", {{"path", app.root + "/note.txt"}});
  EXPECT_EQ(r["ok"], false);
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(r.value("error", std::string()).rfind("Tipo di file non ammesso", 0), 0u) << r;
  r = app.Post("/api/wm/pick-files", {{"path", photos + "/a.jpg"}});
  EXPECT_EQ(r["ok"], true) << r;

  r = app.Post("/api/wm/pick-output", {{"path", photos + "/Manca"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "Percorso non trovato: " + photos + "/Manca");
  // The trailing slash is dropped, so the reply and the later open-output call give the same
  // spelling of the folder.
  r = app.Post("/api/wm/pick-output", {{"path", photos + "/Out/"}});
  EXPECT_EQ(r, (base::Json{{"dir", photos + "/Out"}, {"ok", true}}));
  // The typed folder is the studio's own output folder, as a chosen one is.
  EXPECT_EQ(app.Post("/api/wm/open-output", base::Json::object()),
            (base::Json{{"dir", photos + "/Out"}, {"ok", true}}));

  // A photo that pick-files has just accepted is still refused here, as the logo chooser admits
  // only .png.
  r = app.Post("/api/wm/pick-logo", {{"path", photos + "/a.jpg"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "Tipo di file non ammesso (.png): " + photos + "/a.jpg");
  r = app.Post("/api/wm/pick-logo", {{"path", app.root + "/logo.png"}});
  EXPECT_EQ(r, (base::Json{{"ok", true}, {"path", app.root + "/logo.png"}}));
}

// No proof lands among the session's shots: the Master (or a folder of shots inside it) as the
// output folder is refused, typed or named in the export request, with the reason the page
// shows, and nothing is written; an export folder inside the Master stays allowed.
TEST_F(ApiStudio, TheMasterIsNeverAnOutputFolder) {
  WriteFile(app.master + "/a.jpg", PhotoJpeg(640, 480));
  base::MakeDirs(app.master + "/sub");
  base::MakeDirs(app.master + "/Provini");
  ASSERT_EQ(app.Post("/api/wm/add-paths", {{"paths", {app.master}}})["ok"], true);
  // The reason is fetched once and then expected word for word from the other routes, so they
  // cannot drift apart in what they tell the user.
  const std::string refused =
      app.Post("/api/wm/pick-output", {{"path", app.master}}).value("error", std::string());
  EXPECT_NE(refused.find("Cartella Master"), std::string::npos) << refused;
  for (const std::string& folder :
       {app.master, app.master + "/", app.master + "/sub", app.master + "/new"}) {
    SCOPED_TRACE(folder);
    // The "new" folder does not exist, and a missing path gets a different error from this route.
    // It is tried only through the export and the dialog, which can name a folder yet to be
    // created.
    if (Exists(folder)) {
      EXPECT_EQ(app.Post("/api/wm/pick-output", {{"path", folder}}),
                (base::Json{{"error", refused}, {"ok", false}}));
    }
    const base::Json job = {{"targetPx", 600}, {"maxKb", 60}, {"outputDir", folder}};
    EXPECT_EQ(app.Post("/api/wm/export", {{"job", job}, {"openWhenDone", false}}),
              (base::Json{{"error", refused}, {"ok", false}}));
    EXPECT_EQ(
        app.Post("/api/dialog",
                 {{"kind", "folder"}, {"path", folder}, {"output", true}, {"new_folder", true}}),
        (base::Json{{"error", refused}, {"ok", false}}));
  }
  // Proofs in a sub-folder beside each photo would be made inside the Master too.
  const base::Json beside = {
      {"targetPx", 600}, {"maxKb", 60}, {"subfolderMode", true}, {"subfolderName", "Scelte"}};
  EXPECT_EQ(app.Post("/api/wm/export", {{"job", beside}, {"openWhenDone", false}}),
            (base::Json{{"error", refused}, {"ok", false}}));
  // The refusal comes before any batch starts, so no later write could make the checks below pass
  // too early.
  EXPECT_EQ(app.Get("/api/wm/state")["running"], false);
  EXPECT_FALSE(Exists(app.master + "/Scelte"));
  EXPECT_FALSE(Exists(app.master + "/new"));
  // An export folder inside the Master, never listed among the shots, is still allowed.
  EXPECT_EQ(app.Post("/api/wm/pick-output", {{"path", app.master + "/Provini"}}),
            (base::Json{{"dir", app.master + "/Provini"}, {"ok", true}}));
  // Any other chooser still takes the Master (the capture folder is chosen that way).
  EXPECT_EQ(app.Post("/api/dialog", {{"kind", "folder"}, {"path", app.master}})["ok"], true);
}

TEST_F(ApiStudio, OpenOutputWithoutAnyFolderOpensNothing) {
  EXPECT_EQ(app.Post("/api/wm/open-output", base::Json::object()),
            (base::Json{{"dir", ""}, {"ok", false}}));
  EXPECT_TRUE(app.Opened().empty());
}

TEST_F(ApiStudio, StudioBatchPreviewAndProgressThroughTheApi) {
  const std::string photos = app.root + "/Foto";
  base::MakeDirs(photos);
  WriteFile(photos + "/a.jpg", PhotoJpeg(1200, 800));
  WriteFile(photos + "/b.jpg", PhotoJpeg(800, 1200));
  // The original bytes, for checking after the batch that the photo was only read.
  const std::string a = Slurp(photos + "/a.jpg");
  ASSERT_EQ(app.Post("/api/wm/add-paths", {{"paths", {photos}}})["items"].size(), 2u);

  base::Json state = app.Get("/api/wm/state");
  EXPECT_EQ(state["ok"], true);
  EXPECT_EQ(state["items"].size(), 2u);
  EXPECT_EQ(state["running"], false);

  const base::Json job = {{"targetPx", 600}, {"maxKb", 60}, {"enhancement", "low"},
                          {"watermark", {{"enabled", true}, {"text", " Gara 2026 "}}},
                          {"outputDir", app.root + "/Proofs"}};
  base::Json r = app.Post("/api/wm/preview", {{"index", 0}, {"job", job}});
  // The reply carries a whole image as base64, so only its first 300 characters are printed on
  // failure.
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  // The 1200 by 800 photo is halved to fit 600, giving 400 for the height. The portrait b.jpg
  // could not produce these numbers, so index 0 is a.jpg.
  EXPECT_EQ(r["width"], 600);
  EXPECT_EQ(r["height"], 400);
  EXPECT_EQ(r["dataUrl"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);

  // An empty export body is refused before anything changes.
  const base::Json before = app.SavedConfig();
  const auto bad = app.Client().Post("/api/wm/export", "", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(api::Parse(bad), (base::Json{{"error", "JSON non valido"}, {"ok", false}}));
  EXPECT_EQ(app.SavedConfig(), before);

  // The reply only confirms the start; proofs are made afterwards, and progress tells when they
  // are done.
  r = app.Post("/api/wm/export", {{"job", job}, {"openWhenDone", false}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(app.SavedConfig()["watermark_text"], "Gara 2026");
  base::Json progress;
  // Waiting for a summary as well as for running to be false means that an idle state without
  // results is not taken for the end. progress is captured by reference, so the last answer polled
  // is the one checked below.
  EXPECT_TRUE(api::Eventually([&] {
    progress = app.Get("/api/wm/progress");
    return progress["running"] == false && progress["summary"].is_object();
  }));
  EXPECT_EQ(progress["summary"]["succeeded"], 2) << progress;
  EXPECT_EQ(Slurp(photos + "/a.jpg"), a) << "the source is untouched";

  r = app.Post("/api/wm/open-output", base::Json::object());
  EXPECT_EQ(r["ok"], true);
  // The export set openWhenDone to false, so the folder reported here is opened by this request
  // and not by the end of the batch.
  ASSERT_FALSE(r["dir"].get<std::string>().empty());
  EXPECT_TRUE(api::Eventually([&] { return !app.Opened().empty(); }));
}

TEST_F(ApiStudio, FolderWatermarkBatch) {
  const std::string src = app.root + "/Arrivo";
  base::MakeDirs(src + "/Giro1");
  WriteFile(src + "/a.jpg", PhotoJpeg(1200, 800));
  WriteFile(src + "/Giro1/b.jpg", PhotoJpeg(800, 1200));
  const std::string a = Slurp(src + "/a.jpg");

  base::Json r = app.Post("/api/watermark/batch", {{"src_dir", app.root + "/nope"}});
  EXPECT_EQ(r, (base::Json{{"error", "Cartella sorgente non valida"}, {"ok", false}}));
  // The trailing slash must not disguise the source folder as a different destination.
  r = app.Post("/api/watermark/batch", {{"src_dir", src}, {"dst_dir", src + "/"}});
  EXPECT_EQ(r["ok"], false) << "never into its own source";
  const auto got = app.Client().Get("/api/watermark/batch?src_dir=" + src);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 405);

  // With no dst_dir the proofs go to Provini inside the source, keeping the Giro1 level. A
  // fractional max_side is accepted here, unlike targetPx in the preset, where 600.5 is a 400.
  r = app.Post("/api/watermark/batch", {{"src_dir", src},
                                        {"max_side", 400.9},
                                        {"text", " Gara "},
                                        {"preset", "off"},
                                        {"recursive", true}});
  EXPECT_EQ(r, (base::Json{{"message", "Elaborazione Watermark avviata"}, {"ok", true}}));
  // Both files are awaited because the reply comes before the work is done; the nested one also
  // shows that recursive was followed.
  EXPECT_TRUE(api::Eventually([&] {
    return Exists(src + "/Provini/a.jpg") && Exists(src + "/Provini/Giro1/b.jpg");
  }));
  EXPECT_EQ(Slurp(src + "/a.jpg"), a) << "the source is untouched";
}

// A confirmed quit while a batch runs stops the batch and ends the program in order (status 0,
// no forced end). There are far more photos than the batch could finish before the deadline, so
// only a batch that stops when asked leaves the program this way: with a few whole proofs and
// nothing half-written.
TEST(ApiStudioQuit, AConfirmedQuitDuringABatchEndsInOrder) {
  // Also handed to the final check as the full count, against which a batch stopped early can be
  // told from one that finished.
  constexpr size_t kPhotos = 300;
  struct Case {
    std::string_view name;
    // Starts the batch of the photos in `src` into `out`; returns the reply.
    std::function<base::Json(KorvaneApp&, const std::string& src, const std::string& out)> start;
  };
  const Case cases[] = {
      {"studio batch",
       [](KorvaneApp& app, const std::string& src, const std::string& out) {
         // The queue has to be filled first: the export job names no photos and works on what is
         // queued.
         app.Post("/api/wm/add-paths", {{"paths", {src}}});
         const base::Json job = {{"targetPx", 600}, {"maxKb", 60}, {"outputDir", out}};
         return app.Post("/api/wm/export", {{"job", job}, {"openWhenDone", false}});
       }},
      {"folder batch",
       [](KorvaneApp& app, const std::string& src, const std::string& out) {
         return app.Post("/api/watermark/batch",
                         {{"src_dir", src}, {"dst_dir", out}, {"recursive", false}});
       }},
  };
  // Encoded once and written under every name, which keeps the setup of 300 files quick.
  const std::string photo = PhotoJpeg(1200, 800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new program for each case, since the quit at the end of the loop body ends it.
    KorvaneApp app;
    ASSERT_TRUE(app.Start()) << "korvane never served";
    const std::string src = app.root + "/Foto";
    const std::string out = app.root + "/Proofs";
    base::MakeDirs(src);
    for (size_t i = 0; i < kPhotos; ++i) {
      // Starting at 10000 keeps the names equally long, F10000 to F10299, so sorting by name
      // matches the order of creation.
      WriteFile(src + "/F" + std::to_string(10000 + i) + ".jpg", photo);
    }
    const base::Json r = c.start(app, src, out);
    // Checked before indexing, so a start that got no usable reply stops here with the program's
    // last failure as the message.
    ASSERT_TRUE(r.is_object()) << app.LastFailure();
    ASSERT_EQ(r["ok"], true) << r;
    // Called straight after the start is confirmed, while most of the photos should still be
    // waiting.
    api::ExpectAConfirmedQuitEndsInOrder(app, out, kPhotos);
  }
}

}  // namespace
