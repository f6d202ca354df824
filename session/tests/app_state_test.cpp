/*
 * Starts an application state from a data folder and a home folder made for the test, then
 * compares the settings in memory with the bytes in the settings file. A test writes that file or
 * leaves it out, and NewAppState loads it, migrates it, creates the Master folder and saves where
 * needed. What is on disk before the start decides the outcome, so files must be written before
 * the state is built. The last two tests build no state: one feeds JSON to ApplyConfigJson over
 * the defaults, the other drives the logger in a folder of its own.
 */
#include "session/app_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"

namespace session {
namespace {

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in the buffer it is given, which is why the template is a local,
    // writable string. TMPDIR must be set, as there is no fallback.
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/state.XXXXXX";
    root_ = mkdtemp(tmpl.data());
    home_ = root_ + "/home";
    data_ = root_ + "/data/Korvane";
    base::MakeDirs(home_);
    base::MakeDirs(data_);
  }

  // Stands in for the user's environment: only HOME has a value and the account lookup gives none,
  // so an empty argument means no home from either source and the real home is never used.
  base::UserEnv Env(std::string home) {
    base::UserEnv env;
    env.getenv = [home](const char* name) { return std::string(name) == "HOME" ? home : ""; };
    env.accountHome = [] { return std::string(); };
    return env;
  }

  // Each call builds a new state from what is on disk at that moment, so a second call acts as a
  // restart of the program.
  std::unique_ptr<AppState> Start() { return NewAppState(data_, "", Env(home_)); }
  void WriteConfig(const std::string& body) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // later Start reads it. A second call replaces the whole file.
    std::ofstream(data_ + "/config_tethering.json") << body;
  }

  std::string root_, home_, data_;
};

TEST_F(AppStateTest, FirstStartCreatesTheDefaultMasterFolderAndTheFullFile) {
  auto s = Start();
  const std::string master = home_ + "/Desktop/Scatti_Tethering";
  EXPECT_EQ(s->config.cartellaRemote, master);
  EXPECT_TRUE(engine::dirExists(master));
  EXPECT_EQ(s->stateVersion, 1);
  EXPECT_EQ(s->job2000.status, "idle");
  EXPECT_EQ(s->job2000.message, "Pronto per esportazione 2000px");
  EXPECT_EQ(s->jobProvini.message, "Pronto per generazione provini");
  EXPECT_GT(s->jobProvini.updatedAt, 0);
  EXPECT_EQ(s->wmBatchJob.updatedAt, 0);

  const std::string want =
      "{\n"
      "  \"cartella_remote\": \"" +
      master +
      "\",\n"
      "  \"cartella_2000\": \"\",\n"
      "  \"cartella_provini\": \"\",\n"
      "  \"excel_path\": \"\",\n"
      "  \"riga_excel_corrente\": 0,\n"
      "  \"excel_col_mode\": \"auto\",\n"
      "  \"excel_tag_cols\": [],\n"
      "  \"tether_sort_by\": \"name\",\n"
      "  \"ordine_discendente\": true,\n"
      "  \"live_autofollow\": true,\n"
      "  \"watermark_text\": \"\",\n"
      "  \"enhancement_preset\": \"low\",\n"
      "  \"direct_tether_enabled\": true,\n"
      "  \"direct_store_mode\": \"pc_and_card\",\n"
      "  \"tag_map_target\": \"exif_desc\",\n"
      "  \"tag_map_second_tag\": \"\",\n"
      "  \"author_text\": \"Ostrana\",\n"
      "  \"copyright_text\": \"\xC2\xA9 Ostrana\",\n"
      "  \"next_capture_pattern\": \"\",\n"
      "  \"next_capture_seq\": 1,\n"
      "  \"migrated_mac_direct_v119\": true\n"
      "}";
  EXPECT_EQ(Slurp(data_ + "/config_tethering.json"), want);
  struct stat st {};
  ASSERT_EQ(stat((data_ + "/config_tethering.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(AppStateTest, CatalogueStoreReadsTheMarksOfTheDataFolder) {
  std::ofstream(data_ + "/viewer_marks.json") << R"({"/Ev/Master": {"a.jpg": {"rating": 4}}})";
  auto s = Start();
  ASSERT_NE(s->viewer, nullptr);
  // The marks are stored under the folder without a final slash and asked for with one, so both
  // spellings must lead to the same entry. A missing photo makes at() throw, which fails the test.
  EXPECT_EQ(s->viewer->GetFolderMarks("/Ev/Master/").marks.at("a.jpg").rating, 4);
}

TEST_F(AppStateTest, MigrationRunsOnceAndIsSaved) {
  const std::string master = root_ + "/master";
  base::MakeDirs(master);
  // The flag is absent here, so the start must turn direct tethering on although the file says
  // false, and must set the flag.
  WriteConfig(R"({"cartella_remote": ")" + master + R"(", "direct_tether_enabled": false})");
  {
    auto s = Start();
    EXPECT_TRUE(s->config.directTetherEnabled);
    EXPECT_TRUE(s->config.migratedMacDirectV119);
  }
  EXPECT_NE(Slurp(data_ + "/config_tethering.json").find("\"migrated_mac_direct_v119\": true"),
            std::string::npos);
  // Now the flag is present, so the same false is the user's own choice and has to survive the
  // start.
  WriteConfig(R"({"cartella_remote": ")" + master +
              R"(", "direct_tether_enabled": false, "migrated_mac_direct_v119": true})");
  const std::string before = Slurp(data_ + "/config_tethering.json");
  auto s = Start();
  EXPECT_FALSE(s->config.directTetherEnabled);
  // An existing Master folder and the flag: the file is not rewritten at start.
  EXPECT_EQ(Slurp(data_ + "/config_tethering.json"), before);
}

TEST_F(AppStateTest, ConfiguredMasterFolderIsCreatedWhenMissing) {
  const std::string master = root_ + "/new/master";
  // The blanks around the path are inside the JSON string: the folder must be created under the
  // trimmed name.
  WriteConfig(R"({"cartella_remote": "  )" + master + R"(  ", "migrated_mac_direct_v119": true})");
  auto s = Start();
  EXPECT_EQ(s->config.cartellaRemote, master);
  EXPECT_TRUE(engine::dirExists(master));
}

TEST_F(AppStateTest, StartRemovesLeftoverTemporariesBelowTheMasterFolder) {
  // A tag killed mid-write leaves its temporary beside the photo, in any sub-folder.
  const std::string master = root_ + "/Gara/Master";
  WriteConfig(R"({"cartella_remote": ")" + master + R"(", "migrated_mac_direct_v119": true})");
  const std::vector<std::string> leftovers = {master + "/.korvane-9-1.tmp",
                                              master + "/Arrivo/.korvane-9-2.tmp",
                                              master + "/Arrivo/Podio/.korvane-9-3.tmp"};
  base::MakeDirs(master + "/Arrivo/Podio");
  std::ofstream(master + "/Arrivo/DSC1.jpg") << "photo";
  // The first entry is the access time, left alone by UTIME_OMIT; the second sets the modification
  // time one hour back, as on files left by an earlier run.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  for (const auto& path : leftovers) {
    std::ofstream(path) << "half a photo";
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  }
  auto s = Start();
  for (const auto& path : leftovers) EXPECT_FALSE(engine::fileExists(path)) << path;
  EXPECT_TRUE(engine::fileExists(master + "/Arrivo/DSC1.jpg"));
}

// Without a home the Master is where the camera bridge saves: a private folder inside the data
// folder (never a name in a folder every account can write to). The log says where; the
// settings keep nothing of it, so a later start with a home uses its Desktop.
TEST_F(AppStateTest, NoHomeAndNoConfiguredFolderTakesAPrivateFolderInTheDataFolder) {
  auto s = NewAppState(data_, "", Env(""));
  const std::string want = data_ + "/Scatti_Tethering";
  EXPECT_EQ(s->config.cartellaRemote, want);
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the folder would fail the check
  // below.
  ASSERT_EQ(::lstat(want.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 077 covers the group and other bits; not one of them may be set.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_NE(Slurp(data_ + "/tethering_mac.log").find(want), std::string::npos);
  EXPECT_FALSE(engine::fileExists(data_ + "/config_tethering.json"));
}

TEST_F(AppStateTest, InvalidFilesKeepTheDefaults) {
  // An array, broken JSON, an empty file and a bare string: two of them parse, but none is an
  // object with settings.
  for (const char* body : {"[1,2]", "{not json", "", "\"text\""}) {
    SCOPED_TRACE(body);
    WriteConfig(body);
    // Without a home a start saves no settings, as the test above shows, so the invalid body must
    // still be there unchanged.
    auto s = NewAppState(data_, "", Env(""));
    EXPECT_EQ(s->config.tetherSortBy, "name");
    EXPECT_EQ(s->config.authorText, "Ostrana");
    EXPECT_EQ(Slurp(data_ + "/config_tethering.json"), body);
  }
}

TEST_F(AppStateTest, ResetKeepsFoldersAndListPath) {
  auto s = Start();
  {
    // Settings are edited under the exclusive lock, and the block gives it up before ResetSettings
    // runs.
    std::unique_lock lock(s->mu);
    s->config.cartella2000 = "/x/2000";
    s->config.excelPath = "/x/list.csv";
    s->config.nextCapturePattern = "{session}_{seq4}";
    s->config.nextCaptureSeq = 40;
    s->config.authorText = "Me";
  }
  // Read after the edits, so the check below sees the step of the reset alone: exactly one.
  const auto version = s->stateVersion;
  auto reset = s->ResetSettings();
  ASSERT_TRUE(reset.saved.ok()) << reset.saved.error();
  const AppConfig c = reset.config;
  EXPECT_EQ(c.cartella2000, "/x/2000");
  EXPECT_EQ(c.excelPath, "/x/list.csv");
  EXPECT_EQ(c.cartellaRemote, home_ + "/Desktop/Scatti_Tethering");
  EXPECT_EQ(c.nextCapturePattern, "");
  EXPECT_EQ(c.nextCaptureSeq, 1);
  EXPECT_EQ(c.authorText, "Ostrana");
  EXPECT_EQ(s->stateVersion, version + 1);
  EXPECT_NE(Slurp(data_ + "/config_tethering.json").find("/x/2000"), std::string::npos);
}

// Each case starts from fresh defaults, so where a default is expected the key was refused. A
// sequence number below 1 gives 1, and one above the top stops there: 1000000000 becomes
// 999999999. The sort key is trimmed and lowered, while the store mode is only trimmed, so PC_ONLY
// is refused.
TEST(ConfigLoading, AppliesEachKeyByItsRule) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const AppConfig&)> check;
  };
  const Case cases[] = {
      {"seq zero keeps 1", R"({"next_capture_seq": 0})",
       [](const AppConfig& c) { EXPECT_EQ(c.nextCaptureSeq, 1); }},
      {"seq negative keeps 1", R"({"next_capture_seq": -5})",
       [](const AppConfig& c) { EXPECT_EQ(c.nextCaptureSeq, 1); }},
      {"seq fraction is cut", R"({"next_capture_seq": 7.9})",
       [](const AppConfig& c) { EXPECT_EQ(c.nextCaptureSeq, 7); }},
      {"huge seq stops at the top number", R"({"next_capture_seq": 1e300})",
       [](const AppConfig& c) { EXPECT_EQ(c.nextCaptureSeq, kMaxCaptureSeq); }},
      {"seq just past the top", R"({"next_capture_seq": 1000000000})",
       [](const AppConfig& c) { EXPECT_EQ(c.nextCaptureSeq, kMaxCaptureSeq); }},
      {"seq at the top kept", R"({"next_capture_seq": 999999999})",
       [](const AppConfig& c) { EXPECT_EQ(c.nextCaptureSeq, 999999999); }},
      {"negative row is 0", R"({"riga_excel_corrente": -3})",
       [](const AppConfig& c) { EXPECT_EQ(c.rigaExcelCorrente, 0); }},
      {"sort in capitals", R"({"tether_sort_by": "  RATING "})",
       [](const AppConfig& c) { EXPECT_EQ(c.tetherSortBy, "rating"); }},
      {"unknown sort", R"({"tether_sort_by": "size"})",
       [](const AppConfig& c) { EXPECT_EQ(c.tetherSortBy, "name"); }},
      {"store mode exact", R"({"direct_store_mode": "PC_ONLY"})",
       [](const AppConfig& c) { EXPECT_EQ(c.directStoreMode, "pc_and_card"); }},
      {"store mode trimmed", R"({"direct_store_mode": " pc_only "})",
       [](const AppConfig& c) { EXPECT_EQ(c.directStoreMode, "pc_only"); }},
      {"columns", R"({"excel_col_mode": "cols", "excel_tag_cols": [2, "x", 2, -1, 0]})",
       [](const AppConfig& c) {
         EXPECT_EQ(c.excelColMode, "cols");
         // From [2, "x", 2, -1, 0] the text, the repeated 2 and the negative number drop out. The
         // order stays and 0 is a valid column, which leaves {2, 0}.
         EXPECT_EQ(c.excelTagCols, (std::vector<std::int64_t>{2, 0}));
       }},
      {"cols without columns", R"({"excel_col_mode": "cols", "excel_tag_cols": [-1]})",
       [](const AppConfig& c) {
         // Dropping -1 empties the list, and column mode with no column falls back to auto.
         EXPECT_EQ(c.excelColMode, "auto");
         EXPECT_TRUE(c.excelTagCols.empty());
       }},
      {"empty author stored", R"({"author_text": ""})",
       [](const AppConfig& c) { EXPECT_EQ(c.authorText, ""); }},
      {"blank target keeps default", R"({"tag_map_target": "   "})",
       [](const AppConfig& c) { EXPECT_EQ(c.tagMapTarget, "exif_desc"); }},
      {"wrong type keeps default", R"({"author_text": 5, "live_autofollow": "no"})",
       [](const AppConfig& c) {
         // A value of the wrong type is ignored, unlike the empty string above, which has the
         // right type and is stored.
         EXPECT_EQ(c.authorText, "Ostrana");
         EXPECT_TRUE(c.liveAutofollow);
       }},
      {"former default watermark", R"({"watermark_text": " \u00a9 OSTRANA.PHOTO "})",
       [](const AppConfig& c) { EXPECT_EQ(c.watermarkText, ""); }},
      {"watermark trimmed", R"({"watermark_text": "  Gara 2026 "})",
       [](const AppConfig& c) { EXPECT_EQ(c.watermarkText, "Gara 2026"); }},
      {"enhancement normalised", R"({"enhancement_preset": "Hard"})",
       [](const AppConfig& c) { EXPECT_EQ(c.enhancementPreset, "low"); }},
      {"enhancement off", R"({"enhancement_preset": "none"})",
       [](const AppConfig& c) { EXPECT_EQ(c.enhancementPreset, "off"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config = DefaultAppConfig();
    ApplyConfigJson(*base::ParseJson(c.json), config);
    c.check(config);
  }
}

TEST(Logger, AppendsLinesInCallOrderAndRecreatesTheFile) {
  std::string tmpl = std::string(std::getenv("TMPDIR")) + "/log.XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  auto log = makeLogger(dir);
  log("first");
  log("second");
  std::string body = Slurp(dir + "/tethering_mac.log");
  auto lines = base::Split(body, '\n');
  // Two lines that each end in a line feed split into three pieces, the last one empty.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "");
  for (int i = 0; i < 2; ++i) {
    // The prefix has 22 characters: a bracket, 19 for date and time, then a bracket and a space at
    // 20 and 21. With "first" the line is 27 long, with "second" 28.
    ASSERT_EQ(lines[i].size(), 22u + (i == 0 ? 5 : 6));
    EXPECT_EQ(lines[i][0], '[');
    EXPECT_EQ(lines[i][5], '-');
    EXPECT_EQ(lines[i][11], ' ');
    EXPECT_EQ(lines[i][14], ':');
    EXPECT_EQ(lines[i].substr(20, 2), "] ");
  }
  EXPECT_EQ(lines[0].substr(22), "first");
  EXPECT_EQ(lines[1].substr(22), "second");
  // A logger that kept writing to the removed file would lose the next line; it has to turn up in
  // a new file at the same path.
  unlink((dir + "/tethering_mac.log").c_str());
  log("third");
  EXPECT_NE(Slurp(dir + "/tethering_mac.log").find("] third\n"), std::string::npos);
  // A logger whose folder is a file logs nothing and does not fail.
  std::ofstream(dir + "/blocked") << "x";
  makeLogger(dir + "/blocked")("lost");
}

}  // namespace
}  // namespace session
