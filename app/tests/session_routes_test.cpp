// Route handlers of the session against an application state in this process, where the test
// can set what the real program only reaches by timing: jobs that are running, the background
// prefetch's cache, and the order in which routes and state go at shut-down.

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/http.h"
#include "app/routes.h"
#include "base/json.h"
#include "base/paths.h"
#include "engine/files.h"
#include "engine/image.h"
#include "engine/jpeg_encode.h"
#include "engine/tag_store.h"
#include "engine/tests/scratch_disk.h"
#include "session/tests/excel_fixtures.h"
#include "session/tests/state_fixtures.h"
#include "studio/wm_preset.h"
#include "studio/wm_state.h"

namespace app {
namespace {

using namespace std::chrono_literals;

void WritePhoto(const std::string& path, int width, int height) {
  engine::Image img(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = 90;
    }
  }
  auto jpeg = engine::encodeJpeg(img, 85);
  ASSERT_TRUE(jpeg.ok());
  ASSERT_TRUE(engine::atomicWriteFile(path, std::string_view(reinterpret_cast<const char*>(
                                                                 jpeg->data()),
                                                             jpeg->size()))
                  .ok());
}

class SessionRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/routes.XXXXXX";
    root_ = mkdtemp(tmpl.data());
    master_ = root_ + "/Master";
    state_ = session::testing::NewStateOnMaster(root_ + "/data", master_);
  }

  void TearDown() override {
    // Routes (and their background work) go before the state, as in the program.
    router_.reset();
    state_.reset();
  }

  Router& Routes() {
    if (!router_) {
      router_ = std::make_unique<Router>();
      RegisterRoutes(*router_, *state_);
    }
    return *router_;
  }

  httplib::Response Call(const std::string& method, const std::string& path,
                         const httplib::Params& query = {}, const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.params = query;
    req.body = body;
    httplib::Response res;
    recoverHTTPMiddleware(Routes(), req, res);
    return res;
  }

  // The enhanced previews in the state's memory cache, as relative paths of the Master folder.
  std::vector<std::string> EnhancedInCache() {
    std::vector<std::string> rels;
    for (const auto& key : state_->enhCache.KeysByRecency()) {
      const auto end = key.find("::");
      rels.push_back(base::BaseName(key.substr(0, end)));
    }
    std::sort(rels.begin(), rels.end());
    return rels;
  }

  std::string root_, master_;
  std::unique_ptr<session::AppState> state_;
  std::unique_ptr<Router> router_;
};

TEST_F(SessionRoutes, ShutdownIsRefusedWhileAnyJobOrTheStudioBatchRuns) {
  struct Case {
    const char* what;
    std::function<void(bool)> set;
  };
  session::AppState& s = *state_;
  const Case cases[] = {
      {"2000-pixel export", [&](bool on) { s.job2000.running = on; }},
      {"proof export", [&](bool on) { s.jobProvini.running = on; }},
      {"folder watermark batch", [&](bool on) { s.wmBatchJob.running = on; }},
      {"studio batch",
       [&](bool on) {
         std::unique_lock lock(s.wmApp->mu);
         s.wmApp->running = on;
       }},
  };
  const std::string busy = R"({"busy":true,"error":"Un'esportazione è ancora in corso!","ok":false})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(true);
    EXPECT_EQ(Call("POST", "/api/shutdown", {}, "{}").body, busy);
    EXPECT_EQ(Call("POST", "/api/shutdown", {}, R"({"force":"true"})").body, busy)
        << "only the boolean true forces";
    EXPECT_EQ(Call("POST", "/api/shutdown", {}, R"({"force":true})").body, R"({"ok":true})");
    c.set(false);
  }
  EXPECT_EQ(Call("POST", "/api/shutdown", {}, "{}").body, R"({"ok":true})");
}

TEST_F(SessionRoutes, EnhancedPreviewPrefetchesItsScanNeighboursOnly) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
    ASSERT_NO_FATAL_FAILURE(WritePhoto(master_ + "/" + name, 96, 64));
  }
  state_->ScanAndUpdate(true);
  std::vector<std::string> list;
  {
    std::shared_lock lock(state_->mu);
    list = state_->immagini;
  }
  ASSERT_EQ(list.size(), 6u);

  const httplib::Response res = Call("GET", "/api/photo/enhance-preview", {{"rel", list[1]}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.get_header_value("Content-Type"), "image/jpeg");

  // Positions +1, -1 and +2 of the scan list; -2 is outside it.
  std::vector<std::string> want = {list[0], list[1], list[2], list[3]};
  std::sort(want.begin(), want.end());
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (EnhancedInCache() != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(EnhancedInCache(), want);
}

TEST_F(SessionRoutes, RoutesAndTheirPrefetchEndBeforeTheState) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
    ASSERT_NO_FATAL_FAILURE(WritePhoto(master_ + "/" + name, 1600, 1200));
  }
  state_->ScanAndUpdate(true);
  ASSERT_EQ(Call("GET", "/api/photo/enhance-preview", {{"file", "c.jpg"}}).status, 200);
  // The routes go while the neighbours are being built: the step in progress finishes, the
  // rest never starts, and nothing runs once the routes are gone (AddressSanitizer watches).
  router_.reset();
  const auto cached = EnhancedInCache();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(EnhancedInCache(), cached);
  state_.reset();
}

TEST_F(SessionRoutes, ImageRoutesAnswer404ForWhatTheyCannotServe) {
  ASSERT_NO_FATAL_FAILURE(WritePhoto(master_ + "/a.jpg", 96, 64));
  ASSERT_TRUE(engine::atomicWriteFile(master_ + "/broken.jpg", "not a jpeg").ok());
  for (const char* path : {"/api/photo/thumb", "/api/photo/preview", "/api/photo/enhance-preview"}) {
    for (const char* rel : {"", "broken.jpg", "missing.jpg"}) {
      SCOPED_TRACE(std::string(path) + " " + rel);
      const httplib::Response res = Call("GET", path, {{"rel", rel}});
      EXPECT_EQ(res.status, 404);
      EXPECT_EQ(res.body, "404 page not found");
    }
    EXPECT_EQ(Call("GET", path, {{"rel", "a.jpg"}}).status, 200) << path;
  }
  // Without a Master folder nothing is served.
  {
    std::unique_lock lock(state_->mu);
    state_->config.cartellaRemote.clear();
  }
  EXPECT_EQ(Call("GET", "/api/photo/thumb", {{"rel", "a.jpg"}}).status, 404);
}

TEST_F(SessionRoutes, ASaveThatFailsIsAnsweredAsAFailureAndLogged) {
  WritePhoto(master_ + "/a.jpg", 64, 48);
  const std::string log = root_ + "/log";
  base::MakeDirs(log);
  state_->userDataDir = log;  // the log stays writable while the settings' disk is full
  engine::testing::ScratchDisk data(root_ + "/data", 256 * 1024);
  if (!data.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  ASSERT_TRUE(data.Fill());

  struct Case {
    const char* path;
    std::string body;
    std::string error;  // how the reply's error begins
  };
  const std::string folder = base::Json(master_).dump();
  const Case kCases[] = {
      {"/api/viewer/mark", R"({"folder":)" + folder + R"(,"rel_path":"a.jpg","rating":3})",
       "Segni non salvati: "},
      {"/api/viewer/mark", R"({"folder":)" + folder + R"(,"files":["a.jpg"],"rejected":true})",
       "Segni non salvati: "},
      {"/api/viewer/favorite", R"({"folder":)" + folder + R"(,"rel_path":"a.jpg","favorite":true})",
       "Segni non salvati: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const auto res = Call("POST", c.path, {}, c.body);
    const auto reply = base::ParseJson(res.body);
    ASSERT_TRUE(reply && reply->is_object()) << res.body;
    EXPECT_EQ((*reply)["ok"], false) << res.body;
    const std::string error = (*reply)["error"].get<std::string>();
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
  }
  const std::string logged =
      session::testing::ReadBytes(base::JoinPath(log, session::kLogFileName));
  EXPECT_NE(logged.find("Segni non salvati: "), std::string::npos) << logged;

  // With room again, the same changes are saved and answered ok.
  ASSERT_EQ(::unlink((root_ + "/data/.filler").c_str()), 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto reply = base::ParseJson(Call("POST", c.path, {}, c.body).body);
    ASSERT_TRUE(reply && reply->is_object());
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  }
}

TEST_F(SessionRoutes, WorkDoneBeforeASaveThatFailsIsReportedWithTheFailure) {
  WritePhoto(master_ + "/a.jpg", 64, 48);
  const std::string log = root_ + "/log";
  base::MakeDirs(log);
  state_->userDataDir = log;
  engine::testing::ScratchDisk data(root_ + "/data", 256 * 1024);
  if (!data.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  ASSERT_TRUE(data.Fill());
  auto post = [&](const std::string& path, const base::Json& body) {
    const auto reply = base::ParseJson(Call("POST", path, {}, body.dump()).body);
    EXPECT_TRUE(reply && reply->is_object());
    return reply ? *reply : base::Json();
  };
  auto expectNotSaved = [](const base::Json& reply) {
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("settings_saved", true), false) << reply.dump();
    const std::string error = reply.value("error", "");
    EXPECT_EQ(error.rfind("Impostazioni non salvate: ", 0), 0u) << error;
  };

  // The photo is tagged: the reply says so, and that the settings were not saved.
  base::Json r = post("/api/tag", {{"files", {"a.jpg"}}, {"tag_text", "Gara 1"}, {"advance_excel", false}});
  expectNotSaved(r);
  EXPECT_EQ(r["tagged"], 1);
  EXPECT_EQ(r["tag"], "Gara 1");
  EXPECT_EQ(engine::ReadExistingTag(master_ + "/a.jpg"), "Gara 1");

  // Every settings change is made and answered ok, with the failure beside it.
  session::testing::WriteBytes(root_ + "/list.csv", "Pettorale;Nome\n7;Rossi\n8;Bianchi\n");
  struct Change {
    std::string path;
    base::Json body;
  };
  const Change changes[] = {
      {"/api/excel/load", base::Json{{"path", root_ + "/list.csv"}}},
      {"/api/excel/select", base::Json{{"index", 1}}},
      {"/api/excel/columns", base::Json{{"mode", "cols"}, {"cols", base::Json::array({1})}}},
      {"/api/tagmap/apply", base::Json{{"target", "all"}, {"author", "Anna"}}},
      {"/api/set-options", base::Json{{"author_text", "Anna"}}},
      {"/api/set-sort", base::Json{{"ordine_discendente", true}}},
      {"/api/set-folders", base::Json{{"cartella_provini", root_ + "/Provini"}}},
      {"/api/session/naming", base::Json{{"pattern", "{n}"}}},
      {"/api/excel/clear", base::Json::object()},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.path);
    expectNotSaved(post(c.path, c.body));
  }
  {
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->config.cartellaProvini, root_ + "/Provini") << "made, though not saved";
    EXPECT_TRUE(state_->config.ordineDiscendente);
  }

  // Resetting, the studio's preset and a new session: each is made, and the studio's own file,
  // which can be written, is.
  const Change more[] = {
      {"/api/settings/reset", base::Json::object()},
      {"/api/wm/preset", base::Json{{"targetPx", 777}}},
      {"/api/session/create", base::Json{{"parent_dir", root_}, {"name", "Gara"}}},
  };
  for (const Change& c : more) {
    SCOPED_TRACE(c.path);
    expectNotSaved(post(c.path, c.body));
  }
  const std::string logged =
      session::testing::ReadBytes(base::JoinPath(log, session::kLogFileName));
  EXPECT_NE(logged.find("Impostazioni non salvate: "), std::string::npos) << logged;
  const std::string preset =
      session::testing::ReadBytes(base::JoinPath(log, "watermark_preset.json"));
  EXPECT_NE(preset.find("777"), std::string::npos) << preset;
  {
    std::shared_lock lock(state_->mu);
    EXPECT_NE(state_->config.authorText, "Anna") << "reset, though not saved";
    EXPECT_EQ(state_->config.cartellaRemote, root_ + "/Gara/Master")
        << "switched, though not saved";
  }

  // The studio batch starts all the same.
  ASSERT_EQ(post("/api/wm/add-paths", {{"paths", {master_}}})["ok"], true);
  const base::Json job = {{"targetPx", 200}, {"maxKb", 60}, {"enhancement", "off"},
                          {"watermark", {{"enabled", true}, {"text", "Gara"}}},
                          {"outputDir", root_ + "/Proofs"}};
  expectNotSaved(post("/api/wm/export", {{"job", job}, {"openWhenDone", false}}));
  base::Json progress;
  for (int i = 0; i < 600; ++i) {
    progress = base::ParseJson(Call("GET", "/api/wm/progress").body).value_or(base::Json());
    if (progress.value("running", true) == false && progress["summary"].is_object()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(progress["summary"]["succeeded"], 1) << progress.dump();
}

// A settings change the studio's preset follows (the watermark text, the enhancement) is made in
// both; where the settings file is saved and the preset file cannot be, the reply is ok with
// settings_saved false and the preset's reason, and the settings file holds the change.
TEST_F(SessionRoutes, AChangeThePresetFollowsSaysWhenOnlyThePresetIsNotSaved) {
  const std::string presetPath = base::JoinPath(state_->userDataDir, "watermark_preset.json");
  // A folder where the preset's file goes: it cannot be written, the settings file can.
  ASSERT_TRUE(base::MakeDirs(presetPath));
  struct Case {
    const char* name;
    base::Json body;
    std::string watermarkText, enhancement;  // the studio's preset after the change
    const char* saved;                       // what the settings file holds
  };
  const Case cases[] = {
      {"watermark text", {{"watermark_text", " Gara di Primavera "}}, "Gara di Primavera", "",
       "Gara di Primavera"},
      {"enhancement", {{"enhancement_preset", "off"}}, "Gara di Primavera", "off", "\"off\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = base::ParseJson(Call("POST", "/api/set-options", {}, c.body.dump()).body);
    ASSERT_TRUE(reply && reply->is_object());
    EXPECT_EQ(reply->value("ok", false), true) << reply->dump();
    EXPECT_EQ(reply->value("settings_saved", true), false) << reply->dump();
    const std::string error = reply->value("error", "");
    EXPECT_EQ(error.rfind(studio::kErrPresetNotSaved, 0), 0u) << error;
    EXPECT_EQ(error.find("Impostazioni non salvate"), std::string::npos) << error;
    {
      std::lock_guard lock(state_->wmApp->mu);
      EXPECT_EQ(state_->wmApp->preset.Watermark.Text, c.watermarkText);
      if (!c.enhancement.empty()) {
        EXPECT_EQ(state_->wmApp->preset.Enhancement, c.enhancement);
      }
    }
    const std::string settings =
        session::testing::ReadBytes(base::JoinPath(state_->userDataDir, "config_tethering.json"));
    EXPECT_NE(settings.find(c.saved), std::string::npos) << settings;
  }
}

}  // namespace
}  // namespace app
