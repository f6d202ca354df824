/*
 * Runs the competitor list through loading, relabelling, row insertion, clearing and start-up,
 * using real files in a temporary directory. An operation is judged by its JSON reply, by the
 * state it leaves in memory and, where it matters, by the configuration written to disk. Two
 * counters are followed: one for the state as a whole and one for the list, which decides whether
 * the state document carries the list again. Start-up tests write the configuration first, then
 * create a second state on the same directory and load its configured list as a separate step.
 */
#include "session/competitors.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "session/app_state.h"
#include "session/state_payload.h"
#include "session/tests/excel_fixtures.h"

namespace session {
namespace {

using Cells = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so directory, state and callback count start
// fresh and nothing carries over between tests.
class CompetitorListTest : public ::testing::Test {
 protected:
  // The order matters: the directories must exist before the configuration is written, and the
  // configuration must be there before the state is created from it.
  void SetUp() override {
    root_ = testing::MakeTempDir();
    base::MakeDirs(root_ + "/data");
    base::MakeDirs(root_ + "/Master");
    testing::WriteBytes(
        root_ + "/data/config_tethering.json",
        R"({"migrated_mac_direct_v119": true, "cartella_remote": ")" + root_ + R"(/Master"})");
    state_ = Start();
  }

  // The environment answers every lookup with an empty string, which keeps the user's own
  // variables and home directory out of the tests. The callback captures the fixture, so a second
  // state made here adds to the same externalCalls_ and must not outlive the test.
  std::unique_ptr<AppState> Start() {
    base::UserEnv env;
    env.getenv = [](const char*) { return std::string(); };
    env.accountHome = [] { return std::string(); };
    auto s = NewAppState(root_ + "/data", "", env);
    s->installCallbacks({[this] { ++externalCalls_; }, nullptr, nullptr});
    return s;
  }

  // A list of `n` rows: bib, name, team.
  std::string WriteList(const std::string& name, int n) {
    // Row i has bib 100 + i and team i % 3, so WriteList(name, 4) ends with "103;Rider 3;Team 0".
    // Labels expected in the tests can be worked out from this.
    std::string text = "Pettorale;Nome;Team\n";
    for (int i = 0; i < n; ++i) {
      text += std::to_string(100 + i) + ";Rider " + std::to_string(i) + ";Team " +
              std::to_string(i % 3) + "\n";
    }
    const std::string path = root_ + "/" + name;
    testing::WriteBytes(path, text);
    return path;
  }

  // This and the readers below take the state's lock themselves. Don't call them while the test
  // holds that lock, or the same thread would lock the mutex twice.
  std::int64_t Version() {
    std::shared_lock lock(state_->mu);
    return state_->stateVersion;
  }
  AppConfig Config() {
    std::shared_lock lock(state_->mu);
    return state_->config;
  }
  // Returns a copy, so a test can examine rows after the lock is released and compare them with a
  // later list.
  ExcelStateData List() {
    std::shared_lock lock(state_->mu);
    return state_->excelData();
  }
  // Takes the state as an argument because the start-up tests ask about a second state, not the
  // fixture's.
  static std::int64_t ListVersion(const AppState& s) {
    std::shared_lock lock(s.mu);
    return s.excelVersion();
  }
  // Reads the file again on each call, which shows what was saved and not merely what the state
  // holds.
  base::Json SavedConfig() {
    return base::ParseJsonObjectOrEmpty(testing::ReadBytes(root_ + "/data/config_tethering.json"));
  }

  std::string root_;
  std::unique_ptr<AppState> state_;
  // Counts calls of the first installed callback. Loading and clearing raise it; a relabelling
  // does not.
  int externalCalls_ = 0;
};

TEST_F(CompetitorListTest, LoadPublishesRelabelsSavesAndNotifies) {
  const std::string path = WriteList("start.csv", 4);
  {
    // Values other than the defaults, so the test can see the load move the active row from 3 to 0
    // and apply a selection that was already stored.
    std::unique_lock lock(state_->mu);
    state_->config.rigaExcelCorrente = 3;
    state_->config.excelColMode = "cols";
    state_->config.excelTagCols = {2, 0};
  }
  const auto before = Version();
  // The spaces around the path must be dropped: the configuration is later expected to hold the
  // bare path.
  const auto reply = LoadExcelFile(*state_, "  " + path + " ");
  // The whole text is compared, which fixes the order of the members as well as their values.
  EXPECT_EQ(
      base::WriteJson(reply),
      R"({"count":4,"filename":"start.csv","message":"Listato caricato: 4 concorrenti da start.csv.","ok":true})");
  // Rows, labels, path and active row all change, but they are published as a single step.
  EXPECT_EQ(Version(), before + 1);
  EXPECT_EQ(externalCalls_, 1);
  const auto list = List();
  EXPECT_EQ(list.Filename, "start.csv");
  EXPECT_EQ(list.Columns, (Cells{"Pettorale", "Nome", "Team"}));
  ASSERT_EQ(list.Rows.size(), 4u);
  // Columns are joined in the order selected, not in file order: {2, 0} on row "101;Rider 1;Team
  // 1" puts the team before the bib.
  EXPECT_EQ(list.Rows[1].Label, "Team 1 | 101");  // the stored selection applies
  const auto cfg = Config();
  EXPECT_EQ(cfg.excelPath, path);
  EXPECT_EQ(cfg.rigaExcelCorrente, 0);
  const auto saved = SavedConfig();
  EXPECT_EQ(saved["excel_path"], path);
  EXPECT_EQ(saved["riga_excel_corrente"], 0);
}

TEST_F(CompetitorListTest, LoadFailuresLeaveThePreviousList) {
  const std::string good = WriteList("good.csv", 2);
  ASSERT_TRUE(LoadExcelFile(*state_, good)["ok"].get<bool>());
  // This file has lines but no usable row, just a blank line and one of empty fields. The .pdf
  // below does exist, so its error comes from the format and not from a missing file.
  testing::WriteBytes(root_ + "/empty.csv", "\n;;\n");
  testing::WriteBytes(root_ + "/list.pdf", "x");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {"", "File Excel o CSV non trovato."},
      {"   ", "File Excel o CSV non trovato."},
      {root_ + "/missing.csv", "File Excel o CSV non trovato."},
      {root_ + "/list.pdf",
       "Impossibile leggere il file: formato file non supportato: .pdf. Usa .xlsx o .csv"},
      {root_ + "/empty.csv", "Il file caricato non contiene righe di concorrenti valide."},
  };
  const auto version = Version();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reply = LoadExcelFile(*state_, c.path);
    EXPECT_EQ(base::WriteJson(reply),
              base::WriteJson(base::Json{{"error", c.error}, {"ok", false}}));
  }
  // A refused load must not move the version, or pages would be told of a change that did not
  // happen.
  EXPECT_EQ(Version(), version);
  EXPECT_EQ(List().Filename, "good.csv");
  EXPECT_EQ(Config().excelPath, good);
  // The one call comes from the good load at the top; the five refusals add none.
  EXPECT_EQ(externalCalls_, 1);
}

TEST_F(CompetitorListTest, LoadMakesAStaleColumnSelectionCanonical) {
  {
    std::unique_lock lock(state_->mu);
    state_->config.excelColMode = "cols";
    // Index 5 is outside the three columns (0 to 2) of the file loaded next. With no valid column
    // left, the mode falls back to "auto", which here joins all three.
    state_->config.excelTagCols = {5};
  }
  ASSERT_TRUE(LoadExcelFile(*state_, WriteList("three.csv", 2))["ok"].get<bool>());
  const auto cfg = Config();
  EXPECT_EQ(cfg.excelColMode, "auto");
  EXPECT_TRUE(cfg.excelTagCols.empty());
  EXPECT_EQ(List().Rows[0].Label, "100 | Rider 0 | Team 0");
}

TEST_F(CompetitorListTest, ClearForgetsListAndSelection) {
  ASSERT_TRUE(LoadExcelFile(*state_, WriteList("l.csv", 3))["ok"].get<bool>());
  // Moves the mode away from its default, so that the return to "auto" after clearing is visible.
  SetExcelColumns(*state_, "all", {});
  const auto version = Version();
  EXPECT_EQ(base::WriteJson(ClearExcelList(*state_)), R"({"ok":true})");
  EXPECT_EQ(Version(), version + 1);
  // One call for the load and one for the clear; the column change between them adds nothing.
  EXPECT_EQ(externalCalls_, 2);
  const auto cfg = Config();
  EXPECT_EQ(cfg.excelPath, "");
  EXPECT_EQ(cfg.excelColMode, "auto");
  EXPECT_EQ(cfg.rigaExcelCorrente, 0);
  // A cleared list writes null for columns and rows, not empty arrays, and readers of the document
  // have to accept that.
  EXPECT_EQ(base::WriteJson(ExcelStateDataToJson(List())),
            R"({"filename":"","columns":null,"rows":null,"error":""})");
  EXPECT_EQ(SavedConfig()["excel_path"], "");
}

TEST_F(CompetitorListTest, ResetSettingsRelabelsForTheRestoredSelection) {
  ASSERT_TRUE(LoadExcelFile(*state_, WriteList("l.csv", 2))["ok"].get<bool>());
  // Column 2 alone gives "Team 0", a label that cannot be mistaken for the "auto" one expected
  // after the reset.
  const std::int64_t cols[] = {2};
  SetExcelColumns(*state_, "cols", cols);
  ASSERT_EQ(List().Rows[0].Label, "Team 0");

  // The list stays, its labels follow the default "auto" selection at once.
  auto reset = state_->ResetSettings();
  ASSERT_TRUE(reset.saved.ok()) << reset.saved.error();
  const AppConfig c = reset.config;
  EXPECT_EQ(c.excelColMode, "auto");
  ExcelStateData list = List();
  ASSERT_EQ(list.Rows.size(), 2u);
  EXPECT_EQ(list.Rows[0].Label, "100 | Rider 0 | Team 0");
  EXPECT_EQ(list.Rows[1].Label, "101 | Rider 1 | Team 1");
}

TEST_F(CompetitorListTest, SetColumnsRelabelsAndRepliesWithTheActiveLabel) {
  ASSERT_TRUE(LoadExcelFile(*state_, WriteList("l.csv", 3))["ok"].get<bool>());
  {
    std::unique_lock lock(state_->mu);
    state_->config.rigaExcelCorrente = 7;  // past the end: clamped for the reply
  }
  // Holds a duplicate, a negative and an index past the end. The first 2 and the 1 survive in the
  // given order, so the result is [2,1].
  const std::int64_t cols[] = {2, 2, -1, 1, 9};
  const auto version = Version();
  // The mode is trimmed and lower-cased. Row 7 is taken as the last of the three rows, index 2,
  // whose columns 2 and 1 give "Team 2 | Rider 2".
  auto reply = SetExcelColumns(*state_, " COLS ", cols);
  EXPECT_EQ(
      base::WriteJson(reply),
      R"({"active_label":"Team 2 | Rider 2","excel_col_mode":"cols","excel_tag_cols":[2,1],"ok":true})");
  EXPECT_EQ(Version(), version + 1);
  EXPECT_EQ(externalCalls_, 1);  // no window-shell call for a relabelling
  EXPECT_EQ(List().Rows[0].Label, "Team 0 | Rider 0");
  EXPECT_EQ(SavedConfig()["excel_tag_cols"], base::Json::parse("[2,1]"));

  // "cols" with no columns would leave labels empty, so it is stored as "auto".
  reply = SetExcelColumns(*state_, "cols", {});
  EXPECT_EQ(reply["excel_col_mode"], "auto");
  EXPECT_EQ(base::WriteJson(reply["excel_tag_cols"]), "[]");

  ASSERT_EQ(base::WriteJson(ClearExcelList(*state_)), R"({"ok":true})");
  // With no rows there is no active row to name, so the label is empty and the call still
  // succeeds.
  reply = SetExcelColumns(*state_, "all", {});
  EXPECT_EQ(reply["active_label"], "");
}

TEST_F(CompetitorListTest, InsertedTagRowGoesFirstAndIsRelabelledLater) {
  struct Case {
    std::string second;
    bool insert;
    std::string inserted;
  };
  // A leading "tag" in any case is replaced by "TAG", not doubled, and inner spaces are collapsed.
  // A blank text inserts nothing even when insertion is asked for.
  const Case cases[] = {
      {"  tag  podio finale ", true, "TAG podio finale"},
      {"Premiazione", true, "TAG Premiazione"},
      {"Premiazione", false, ""},
      {"   ", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // Empties the list before each case, so that a row inserted by the case before is not counted.
    ASSERT_EQ(base::WriteJson(ClearExcelList(*state_)), R"({"ok":true})");
    const auto version = Version();
    // The blank target must fall back to "exif_desc" in both the reply and the configuration.
    const auto reply = SaveTagMapAndInsert(*state_, "  ", c.second, " Anna ", "", c.insert);
    EXPECT_EQ(base::WriteJson(reply),
              base::WriteJson(
                  base::Json{{"inserted", c.inserted}, {"ok", true}, {"target", "exif_desc"}}));
    EXPECT_EQ(Version(), version + 1);
    const auto cfg = Config();
    EXPECT_EQ(cfg.tagMapTarget, "exif_desc");
    // The stored text is trimmed but otherwise kept as typed: "tag  podio finale" keeps its double
    // space and small letters, unlike the row made from it.
    EXPECT_EQ(cfg.tagMapSecondTag, base::Trim(c.second));
    EXPECT_EQ(cfg.authorText, "Anna");
    EXPECT_EQ(cfg.copyrightText, "");
    const auto list = List();
    if (c.inserted.empty()) {
      EXPECT_TRUE(list.Rows.empty());
      continue;
    }
    EXPECT_EQ(list.Filename, "Lista_Concorrenti");
    EXPECT_EQ(list.Columns, (Cells{"Voce", "Campo"}));
    ASSERT_EQ(list.Rows.size(), 1u);
    EXPECT_EQ(list.Rows[0].Values, (Cells{c.inserted, "exif_desc"}));
    // A fresh row is labelled with its text alone, although it also holds the target as a second
    // value.
    EXPECT_EQ(list.Rows[0].Label, c.inserted);
  }

  // Into a loaded list: first, others shifted, active row 0, file untouched.
  const std::string path = WriteList("l.csv", 2);
  const std::string bytes = testing::ReadBytes(path);
  ASSERT_TRUE(LoadExcelFile(*state_, path)["ok"].get<bool>());
  {
    std::unique_lock lock(state_->mu);
    // Starts from row 1, so that the move of the active row to the inserted one can be seen.
    state_->config.rigaExcelCorrente = 1;
  }
  SaveTagMapAndInsert(*state_, "iptc_all", "Arrivo", "", "", true);
  auto list = List();
  ASSERT_EQ(list.Rows.size(), 3u);
  EXPECT_EQ(list.Filename, "l.csv");
  EXPECT_EQ(list.Columns, (Cells{"Pettorale", "Nome", "Team"}));
  // The row keeps its two values in a list of three columns, so code reading Values must not
  // assume one value per column.
  EXPECT_EQ(list.Rows[0].Values, (Cells{"TAG Arrivo", "iptc_all"}));
  // Index follows the position: the rider who was at 0 is now at 1.
  EXPECT_EQ(list.Rows[1].Index, 1);
  EXPECT_EQ(list.Rows[2].Index, 2);
  EXPECT_EQ(list.Rows[2].Label, "101 | Rider 1 | Team 1");
  EXPECT_EQ(Config().rigaExcelCorrente, 0);
  EXPECT_EQ(Config().excelPath, path);
  EXPECT_EQ(testing::ReadBytes(path), bytes);

  // From here the inserted row is treated like the others, so "auto" joins both of its values.
  SetExcelColumns(*state_, "auto", {});
  EXPECT_EQ(List().Rows[0].Label, "TAG Arrivo | iptc_all");
}

TEST_F(CompetitorListTest, ConfiguredListIsLoadedAtStartUp) {
  const std::string path = WriteList("start.csv", 3);
  // Column 7 and row 9 do not fit a file of three columns and three rows. The load keeps column 1
  // and moves the active row to 2, the last one.
  testing::WriteBytes(
      root_ + "/data/config_tethering.json",
      R"({"migrated_mac_direct_v119": true, "excel_path": ")" + path +
          R"(", "riga_excel_corrente": 9, "excel_col_mode": "cols", "excel_tag_cols": [1, 7]})");
  auto s = Start();
  loadConfiguredExcelList(*s);
  {
    // The lock stays inside its own block because s is assigned again further down, which destroys
    // this state together with its mutex.
    std::shared_lock lock(s->mu);
    EXPECT_EQ(s->excelData().Filename, "start.csv");
    ASSERT_EQ(s->excelData().Rows.size(), 3u);
    EXPECT_EQ(s->excelData().Rows[0].Label, "Rider 0");
    EXPECT_EQ(s->config.excelTagCols, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(s->config.rigaExcelCorrente, 2);
    EXPECT_EQ(s->excelData().Error, "");
  }

  // An unreadable list keeps its path and shows the reader's error.
  testing::WriteBytes(root_ + "/bad.xlsx", "not a zip");
  testing::WriteBytes(
      root_ + "/data/config_tethering.json",
      R"({"migrated_mac_direct_v119": true, "excel_path": ")" + root_ + "/bad.xlsx\"}");
  s = Start();
  loadConfiguredExcelList(*s);
  {
    std::shared_lock lock(s->mu);
    EXPECT_FALSE(s->excelData().Error.empty());
    EXPECT_EQ(s->excelData().Filename, "");
    EXPECT_TRUE(s->excelData().Rows.empty());
    // Keeping the path means that a passing read error does not make the user's choice disappear.
    EXPECT_EQ(s->config.excelPath, root_ + "/bad.xlsx");
  }
}

// A list past the limits is refused at once and its path is never saved; saved before (by an
// older version), it leaves the list empty at start and the state document working.
TEST_F(CompetitorListTest, AListPastItsLimitsIsRefusedAndNeverSaved) {
  const std::string good = WriteList("good.csv", 2);
  ASSERT_TRUE(LoadExcelFile(*state_, good)["ok"].get<bool>());
  // Ten rows over the limit, so the refusal does not depend on the exact boundary.
  const std::string huge = WriteList("huge.csv", static_cast<int>(kMaxListRows) + 10);
  const auto reply = LoadExcelFile(*state_, huge);
  // A load by hand puts "Impossibile leggere il file: " before the reader's message; the start-up
  // error checked below holds the message alone.
  EXPECT_EQ(base::WriteJson(reply),
            base::WriteJson(base::Json{
                {"error", "Impossibile leggere il file: " + TooManyCellsMessage() + ": huge.csv"},
                {"ok", false}}));
  EXPECT_EQ(Config().excelPath, good);
  EXPECT_EQ(SavedConfig()["excel_path"], good);
  EXPECT_EQ(List().Filename, "good.csv");

  // The load refuses to save this path, so it is written into the configuration directly.
  testing::WriteBytes(root_ + "/data/config_tethering.json",
                      R"({"migrated_mac_direct_v119": true, "excel_path": ")" + huge + "\"}");
  auto s = Start();
  loadConfiguredExcelList(*s);
  {
    std::shared_lock lock(s->mu);
    EXPECT_TRUE(s->excelData().Rows.empty());
    EXPECT_EQ(s->excelData().Error, TooManyCellsMessage() + ": huge.csv");
  }
  const auto doc = base::ParseJson(BuildStatePayload(*s));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["excel"]["rows"], nullptr);
  EXPECT_EQ((*doc)["excel"]["error"], TooManyCellsMessage() + ": huge.csv");
}

// The largest list accepted (100,000 rows, its text near the cap) loads whole and keeps the
// full state document to a few tens of megabytes, all of it written by the state.
TEST_F(CompetitorListTest, TheLargestListKeepsTheStateDocumentSmall) {
  std::string text = "Pettorale;Nome;Squadra;Categoria\n";
  char line[128];
  for (int i = 0; i < static_cast<int>(kMaxListRows); ++i) {
    std::snprintf(line, sizeof line, "%06d;Cognome Nome Atleta %06d;Squadra Sportiva %04d;Cat %02d\n",
                  i, i, i % 5000, i % 40);
    text += line;
  }
  testing::WriteBytes(root_ + "/big.csv", text);
  const auto reply = LoadExcelFile(*state_, root_ + "/big.csv");
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["count"], kMaxListRows);
  const std::string doc = BuildStatePayload(*state_);
  // 40u << 20 is 41,943,040 bytes. The real size is printed when the limit is passed.
  EXPECT_LT(doc.size(), 40u << 20) << doc.size();
  const auto parsed = base::ParseJson(doc);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["excel"]["rows"].size(), static_cast<size_t>(kMaxListRows));

  // Asked again with the list it holds, the page gets the state without the list.
  const std::int64_t held = (*parsed)["excel_version"].get<std::int64_t>();
  const std::string again = BuildStatePayload(*state_, held);
  // At most 16 KiB, which the list could not fit into, so it cannot have slipped in under another
  // name.
  EXPECT_LT(again.size(), 16u << 10) << again.size();
  const auto small = base::ParseJson(again);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->contains("excel"));
  EXPECT_TRUE(small->value("excel_unchanged", false));
  EXPECT_EQ((*small)["excel_version"], held);
}

// The state leaves the list out only for a caller that holds its current version.
TEST_F(CompetitorListTest, TheStateLeavesOutOnlyTheListTheCallerHolds) {
  ASSERT_TRUE(LoadExcelFile(*state_, WriteList("l.csv", 3))["ok"].get<bool>());
  const std::int64_t current = ListVersion(*state_);
  struct Case {
    const char* name;
    std::optional<std::int64_t> held;
    bool full;
  };
  // The match is by equality, not by age: a number above the current one gets the full list just
  // like an older one.
  const Case cases[] = {
      {"no version", std::nullopt, true},
      {"current", current, false},
      {"older", current - 1, true},
      {"newer", current + 1, true},
      {"zero", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = base::ParseJson(BuildStatePayload(*state_, c.held));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["excel_version"], current);
    // Exactly one of "excel" and "excel_unchanged" is present, so a page can tell the two replies
    // apart by either.
    EXPECT_EQ(doc->contains("excel_unchanged"), !c.full);
    if (c.full) {
      ASSERT_TRUE(doc->contains("excel"));
      EXPECT_EQ((*doc)["excel"], ExcelStateDataToJson(List()));
      EXPECT_EQ((*doc)["excel"]["rows"].size(), 3u);
    } else {
      EXPECT_TRUE(doc->value("excel_unchanged", false));
      EXPECT_FALSE(doc->contains("excel"));
    }
  }
}

// Every change of the list moves its version (so the page is sent the new list); what only
// moves the active row or the tags leaves it, so the list is not sent again.
TEST_F(CompetitorListTest, EveryChangeOfTheListMovesItsVersion) {
  const std::string path = WriteList("l.csv", 3);
  const std::string other = WriteList("other.csv", 3);
  const std::int64_t two[] = {2};
  struct Case {
    const char* name;
    // An ASSERT inside one of these lambdas leaves that lambda alone; the loop then goes on with
    // its own checks.
    std::function<void()> change;
    bool moves;
  };
  // The cases run in this order on one state and build on each other: the first load gives the
  // later ones a list to change, and the clear comes last.
  const Case cases[] = {
      {"load", [&] { LoadExcelFile(*state_, path); }, true},
      {"load the same file again", [&] { LoadExcelFile(*state_, path); }, true},
      {"load another file", [&] { LoadExcelFile(*state_, other); }, true},
      {"columns", [&] { SetExcelColumns(*state_, "cols", two); }, true},
      {"settings reset", [&] { ASSERT_TRUE(state_->ResetSettings().saved.ok()); }, true},
      {"tag map without insert",
       [&] { SaveTagMapAndInsert(*state_, "exif_desc", "Podio", "", "", false); }, false},
      {"tag map inserting a row",
       [&] { SaveTagMapAndInsert(*state_, "exif_desc", "Podio", "", "", true); }, true},
      {"row choice",
       [&] {
         std::unique_lock lock(state_->mu);
         // Moves the state's version but not the list's, which is the difference under test.
         state_->config.rigaExcelCorrente = 2;
         ++state_->stateVersion;
       },
       false},
      {"a load refused", [&] { LoadExcelFile(*state_, root_ + "/missing.csv"); }, false},
      {"clear", [&] { ClearExcelList(*state_); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = ListVersion(*state_);
    c.change();
    EXPECT_EQ(ListVersion(*state_) != before, c.moves);
    // Asks as a page holding the earlier version, so the counter and the content of the document
    // are checked together.
    const auto doc = base::ParseJson(BuildStatePayload(*state_, before));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->contains("excel"), c.moves);
  }

  // The list read at start (or its error) is a new list for a page that held another one.
  struct StartCase {
    const char* name;
    std::string path;
    bool loaded;
  };
  testing::WriteBytes(root_ + "/bad.xlsx", "not a zip");
  const StartCase starts[] = {{"saved list", path, true}, {"unreadable list", root_ + "/bad.xlsx", false}};
  for (const auto& c : starts) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(root_ + "/data/config_tethering.json",
                        R"({"migrated_mac_direct_v119": true, "excel_path": ")" + c.path + "\"}");
    auto s = Start();
    // Read after the state is created but before its list is loaded, so it is the version of the
    // still empty list.
    const std::int64_t before = ListVersion(*s);
    loadConfiguredExcelList(*s);
    EXPECT_NE(ListVersion(*s), before);
    const auto doc = base::ParseJson(BuildStatePayload(*s, before));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->contains("excel"));
    // The unreadable list has null rows, and the size of a JSON null is 0, so one check covers
    // both cases.
    EXPECT_EQ((*doc)["excel"]["rows"].size(), c.loaded ? 3u : 0u);
  }
}

// A pipe saved as the list must not stop the start (it used to block before the port opened):
// the list is reported unreadable and the program goes on.
TEST_F(CompetitorListTest, APipeSavedAsTheListDoesNotHoldUpTheStart) {
  const std::string pipe = root_ + "/list.csv";
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test. The .csv
  // ending gets it past the check on the file type.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  testing::WriteBytes(root_ + "/data/config_tethering.json",
                      R"({"migrated_mac_direct_v119": true, "excel_path": ")" + pipe + "\"}");
  auto s = Start();
  loadConfiguredExcelList(*s);
  {
    std::shared_lock lock(s->mu);
    EXPECT_NE(s->excelData().Error.find("è una pipe"), std::string::npos) << s->excelData().Error;
    EXPECT_TRUE(s->excelData().Rows.empty());
  }
  // The same pipe chosen by hand, on the fixture's own state, has to be refused with the same
  // reason.
  const auto reply = LoadExcelFile(*state_, pipe);
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_NE(reply["error"].get<std::string>().find("è una pipe"), std::string::npos);
}

}  // namespace
}  // namespace session
