#include "app/pick_modes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Types(const app::PickMode& m) {
  return {m.types.begin(), m.types.end()};
}

TEST(PickModes, EachModeChoosesWhatItsTitleSays) {
  struct Case {
    std::string_view mode;
    bool folder;
    std::string_view title;
    size_t typeCount;
  };
  constexpr Case kCases[] = {
      {"folder", true, "Seleziona Cartella", 0},
      {" \t FOLDER\n", true, "Seleziona Cartella", 0},
      {"photo", false, "Seleziona Foto o File RAW", 21},
      {"Png", false, "Seleziona Logo PNG", 1},
      {"file", false, "Seleziona File CSV / Excel", 4},
      {"", false, "Seleziona File CSV / Excel", 4},
      {"folders", false, "Seleziona File CSV / Excel", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const auto m = app::PickModeFor(c.mode);
    EXPECT_EQ(m.folder, c.folder);
    EXPECT_EQ(m.defaultTitle, c.title);
    EXPECT_EQ(m.types.size(), c.typeCount);
  }
}

TEST(PickModes, ListAndPhotoTypes) {
  EXPECT_EQ(Types(app::PickModeFor("file")),
            (std::vector<std::string>{"xlsx", "csv", "tsv", "txt"}));
  EXPECT_EQ(Types(app::PickModeFor("png")), (std::vector<std::string>{"png"}));
  const auto photo = Types(app::PickModeFor("photo"));
  for (const char* t : {"jpg", "jpeg", "arw", "cr3", "nef", "dng", "heic", "heif", "tif", "webp"}) {
    EXPECT_NE(std::find(photo.begin(), photo.end(), t), photo.end()) << t;
  }
}

TEST(PickStartFolder, TheInitialFolderElseTheHomeFolderNeverNothingWhileOneExists) {
  const std::string root = std::filesystem::path(testing::TempDir()) / "pick_start";
  const std::string initial = root + "/gara";
  const std::string home = root + "/home";
  const std::string file = root + "/iscritti.csv";
  std::filesystem::create_directories(initial);
  std::filesystem::create_directories(home);
  std::ofstream(file) << "1;Rossi\n";
  struct Case {
    std::string initial, home, want;
  };
  const Case kCases[] = {
      {initial, home, initial},
      {" " + initial + "\t", home, initial},
      {"", home, home},
      {"   ", home, home},
      {root + "/missing", home, home},
      {file, home, home},
      {root + "/missing", root + "/no-home", ""},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.initial + " | " + c.home);
    EXPECT_EQ(app::PickStartFolder(c.initial, c.home), c.want);
  }
  std::filesystem::remove_all(root);
}

TEST(CaseInsensitiveGlob, MatchesEveryLetterCase) {
  struct Case {
    std::string_view ext, glob;
  };
  constexpr Case kCases[] = {
      {"jpg", "*.[jJ][pP][gG]"},
      {"rw2", "*.[rR][wW]2"},
      {"sr2", "*.[sS][rR]2"},
      {"a*b", "*.[aA][*][bB]"},
  };
  for (const auto& c : kCases) EXPECT_EQ(app::CaseInsensitiveGlob(c.ext), c.glob);
}

}  // namespace
