/*
 * Checks how a file or folder choice is set up and how a typed path stands in for it. A mode word
 * selects the title and the allowed types; the start folder comes from the current value, the
 * session or home; a typed path is then held to the same mode's rules. The tests that need real
 * files build a small tree under the test temp directory, clear it first and remove it at the end.
 * The others work on text alone.
 */
#include "app/pick_modes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Copies the types into strings so that a whole list can be compared at once, order included.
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
  // The mode is trimmed and its case ignored, but the word must match in full: "folders" is
  // unknown and, like an empty mode, falls back to the list file chooser. A folder has no types to
  // filter by, hence the count of 0.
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
  // The order matters beyond this test: the refusal message for a typed path lists these
  // extensions in the same sequence.
  EXPECT_EQ(Types(app::PickModeFor("file")),
            (std::vector<std::string>{"xlsx", "csv", "tsv", "txt"}));
  EXPECT_EQ(Types(app::PickModeFor("png")), (std::vector<std::string>{"png"}));
  const auto photo = Types(app::PickModeFor("photo"));
  // Samples ten of the types; their total, 21, is pinned by the test of the modes above.
  for (const char* t : {"jpg", "jpeg", "arw", "cr3", "nef", "dng", "heic", "heif", "tif", "webp"}) {
    EXPECT_NE(std::find(photo.begin(), photo.end(), t), photo.end()) << t;
  }
}

// A chooser opens in the folder of what it is choosing; home only when nothing better is known.
TEST(PickStartFolder, TheValuesFolderElseItsNearestParentElseTheSessionElseHome) {
  const std::string root = std::filesystem::path(testing::TempDir()) / "pick_start";
  // A run that stopped at a failed assertion skips the removal at the end, so leftovers are
  // cleared before building the tree.
  std::filesystem::remove_all(root);
  const std::string race = root + "/race";
  const std::string session = root + "/Sessione/Master";
  const std::string home = root + "/home";
  const std::string logo = race + "/logo.png";
  std::filesystem::create_directories(race);
  std::filesystem::create_directories(session);
  std::filesystem::create_directories(home);
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // cases run.
  std::ofstream(logo) << "png";
  struct Case {
    std::string current, session, home, want;
  };
  // Climbing applies to the current value: from race/Selezionate/2026/Gara three missing levels
  // are passed before race is found. Reaching "/" counts as finding nothing. The session folder is
  // not climbed: root/gone is missing and root exists, yet home is chosen.
  const Case kCases[] = {
      {race, session, home, race},                              // the current folder
      {" " + race + "/\t", session, home, race},                // trimmed, cleaned
      {logo, session, home, race},                              // a file: its folder
      {race + "/Selezionate", session, home, race},             // not made yet: its parent
      {race + "/Selezionate/2026/Gara", session, home, race},   // nearest existing parent
      {"/nowhere-korvane/Selezionate", session, home, session},  // only "/" left: the session
      {"", session, home, session},
      {"   ", session, home, session},
      {"Selezionate", session, home, session},                  // relative means nothing here
      {"", root + "/gone", home, home},                         // no session folder: home
      {"", "", home, home},
      {"", "relative", "", ""},
      {"", "", "", ""},                                         // GTK's own choice
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.current + " | " + c.session + " | " + c.home);
    EXPECT_EQ(app::PickStartFolder(c.current, c.session, c.home), c.want);
  }
  std::filesystem::remove_all(root);
}

// An output folder's chooser, with nothing better, opens beside the session: the folder that
// holds the session's own folder, never the Master.
TEST(BesideSession, TheFolderHoldingTheSessionNeverTheMaster) {
  struct Case {
    std::string master, want;
  };
  // A last part named Master or Capture is taken as the inside of a session, so the answer lies
  // two levels up: /home/f/Gare/Sessione/Master gives /home/f/Gare. Other names are the session
  // folder itself, one level below the answer. "/Master" leaves "/" as the session, which no
  // folder holds, so the result is empty.
  const Case kCases[] = {
      {"/home/f/Gare/Sessione/Master", "/home/f/Gare"},
      {"/home/f/Gare/Sessione/master/", "/home/f/Gare"},
      {" /home/f/Gare/Sessione/Capture ", "/home/f/Gare"},
      {"/home/f/Desktop/Scatti_Tethering", "/home/f/Desktop"},
      {"/Master", ""},
      {"/Scatti", "/"},
      {"relative/Master", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.master);
    EXPECT_EQ(app::BesideSession(c.master), c.want);
  }
}

TEST(CheckTypedPath, TakesOnlyWhatThatModesDialogWouldAllow) {
  const std::string root = std::filesystem::path(testing::TempDir()) / "typed_path";
  // mkfifo fails on a name that already exists, so a leftover pipe would stop the test below.
  std::filesystem::remove_all(root);
  const std::string home = root + "/home";
  std::filesystem::create_directories(home + "/Gara");
  std::filesystem::create_directories(root + "/Foto.jpg");  // a folder with a photo's name
  // The upper-case extension shows that types are matched without regard to case, while the
  // returned path keeps its spelling.
  std::ofstream(root + "/iscritti.XLSX") << "x";
  std::ofstream(root + "/logo.png") << "x";
  std::ofstream(root + "/a.NEF") << "x";
  // The expected result is the link's own path, so a link to a folder is accepted without being
  // resolved to its target.
  std::filesystem::create_directory_symlink(home + "/Gara", root + "/link");
  // A pipe with an allowed extension shows that the name is not enough: the path must also be a
  // regular file.
  ASSERT_EQ(mkfifo((root + "/pipe.csv").c_str(), 0600), 0);
  struct Case {
    std::string mode, typed, home, want, error;
  };
  // An empty error means the path is accepted and must equal want; otherwise error is the start of
  // the expected message. "~" is expanded alone or before a slash, and only with a known home;
  // "~altro" stays relative and is refused. Cleaning turns home//Gara/./ into home/Gara.
  const Case kCases[] = {
      {"folder", home + "/Gara", home, home + "/Gara", ""},
      {"folder", " " + home + "//Gara/./ \n", home, home + "/Gara", ""},
      {"folder", root + "/link", home, root + "/link", ""},
      {"folder", "~", home, home, ""},
      {"folder", "~/Gara", home, home + "/Gara", ""},
      {"folder", "~/Gara", "", "", "Scrivi il percorso completo, che comincia con /"},
      {"folder", "~altro/Gara", home, "", "Scrivi il percorso completo"},
      {"folder", "Gara", home, "", "Scrivi il percorso completo"},
      {"folder", "", home, "", "Scrivi il percorso."},
      {"folder", root + "/manca", home, "", "Percorso non trovato: " + root + "/manca"},
      {"folder", root + "/logo.png", home, "", "Non è una cartella: " + root + "/logo.png"},
      {"file", root + "/iscritti.XLSX", home, root + "/iscritti.XLSX", ""},
      {"file", root + "/logo.png", home, "",
       "Tipo di file non ammesso (.xlsx, .csv, .tsv, .txt): "},
      {"file", root + "/pipe.csv", home, "", "Non è un file: " + root + "/pipe.csv"},
      {"photo", root + "/a.NEF", home, root + "/a.NEF", ""},
      {"photo", root + "/Foto.jpg", home, "", "Non è un file: "},
      {"png", root + "/logo.png", home, root + "/logo.png", ""},
      {"png", root + "/a.NEF", home, "", "Tipo di file non ammesso (.png): " + root + "/a.NEF"},
      // A folder not made yet, where the operator may make one: only inside an existing folder.
      {"new folder", root + "/manca", home, root + "/manca", ""},
      {"new folder", "~/Gara/Selezionate/", home, home + "/Gara/Selezionate", ""},
      {"new folder", home + "/Gara", home, home + "/Gara", ""},
      {"new folder", root + "/manca/Selezionate", home, "",
       "Percorso non trovato: " + root + "/manca/Selezionate"},
      {"new folder", root + "/logo.png/Selezionate", home, "", "Percorso non trovato: "},
      {"new folder", root + "/logo.png", home, "", "Non è una cartella: "},
      {"file", root + "/manca.csv", home, "", "Percorso non trovato: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode + " | " + c.typed + " | " + c.home);
    // "new folder" is a label of this table, not a mode. Passed on as it stands it would select
    // the list file chooser, so it is mapped to "folder" plus the flag that permits a missing last
    // part.
    const bool newFolder = c.mode == "new folder";
    const auto got = app::CheckTypedPath(app::PickModeFor(newFolder ? "folder" : c.mode), c.typed,
                                         c.home, newFolder);
    if (c.error.empty()) {
      // Must stop here on failure, since the next line reads the value, which exists only on
      // success.
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      // rfind with position 0 can match only at the start, so this is a prefix test; cases may
      // leave out the path that ends a message.
      EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
    }
  }
  std::filesystem::remove_all(root);
}

TEST(CaseInsensitiveGlob, MatchesEveryLetterCase) {
  struct Case {
    std::string_view ext, glob;
  };
  // A letter becomes a bracket pair of both cases and a digit stays as it is, so "rw2" gives
  // [rR][wW]2. A star in the extension is bracketed so that it matches a literal star instead of
  // acting as a wildcard.
  constexpr Case kCases[] = {
      {"jpg", "*.[jJ][pP][gG]"},
      {"rw2", "*.[rR][wW]2"},
      {"sr2", "*.[sS][rR]2"},
      {"a*b", "*.[aA][*][bB]"},
  };
  for (const auto& c : kCases) EXPECT_EQ(app::CaseInsensitiveGlob(c.ext), c.glob);
}

}  // namespace
