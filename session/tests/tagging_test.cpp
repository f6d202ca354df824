/*
 * Runs ApplyTag and the tag lookup against real files in a temporary Master folder with two export
 * folders beside it. A test writes photos, tags them through the fixture, then compares the places
 * that must agree: the reply, the tags cached in the state, the photo or its sidecar, and the
 * exported copies. Later tests set a tag write against a deletion, a Master switch, an unfinished
 * file, an export or a scan. They fix the moment with the photo's write lock or the readTag hook,
 * or repeat the race many times. Direct access to the config or the cached tags holds state_->mu.
 */
#include "session/tagging.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file_version.h"
#include "base/folder_watch.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/output_files.h"
#include "engine/tag_store.h"
#include "engine/tests/scratch_disk.h"
#include "engine/xmp_edit.h"
#include "engine/xmp_tags.h"
#include "engine/tests/slow_writer.h"
#include "session/app_state.h"
#include "session/competitors.h"
#include "session/export_jobs.h"
#include "session/tests/excel_fixtures.h"

namespace session {
namespace {

// A 16x16 grey baseline JPEG without metadata.
const std::string kJpeg(
    "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00"
    "\x43"
    "\x00\x14\x0E\x0F\x12\x0F\x0D\x14\x12\x10\x12\x17\x15\x14\x18\x1E\x32\x21\x1E\x1C\x1C\x1E\x3D"
    "\x2C"
    "\x2E\x24\x32\x49\x40\x4C\x4B\x47\x40\x46\x45\x50\x5A\x73\x62\x50\x55\x6D\x56\x45\x46\x64\x88"
    "\x65"
    "\x6D\x77\x7B\x81\x82\x81\x4E\x60\x8D\x97\x8C\x7D\x96\x73\x7E\x81\x7C\xFF\xC0\x00\x0B\x08\x00"
    "\x10"
    "\x00\x10\x01\x01\x22\x00\xFF\xC4\x00\x15\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00"
    "\x00\x00\x00\x00\x01\xFF\xC4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00"
    "\x00\x00\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x80\x3F\xFF\xD9",
    161);

// The same JPEG as an export of ours: it carries our output mark.
std::string OurCopy() {
  const engine::Bytes out = engine::AddOutputMark(engine::AsBytes(kJpeg));
  return std::string(out.begin(), out.end());
}
// Has to stay below kJpeg: objects in one file are initialised in the order they are defined, and
// this one is made from it.
const std::string kOurCopy = OurCopy();

class TaggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::MakeTempDir();
    master_ = root_ + "/Master";
    for (const auto& d :
         {root_ + "/data", master_, master_ + "/sub", root_ + "/2000", root_ + "/provini"}) {
      base::MakeDirs(d);
    }
    // Written before the state is created, which takes its Master and export folders from here.
    testing::WriteBytes(root_ + "/data/config_tethering.json",
                        R"({"migrated_mac_direct_v119": true, "cartella_remote": ")" + master_ +
                            R"(", "cartella_2000": ")" + root_ +
                            R"(/2000", "cartella_provini": ")" + root_ + R"(/provini"})");
    // An environment without variables or a home folder, so the state is not handed those of the
    // account that runs the tests.
    base::UserEnv env;
    env.getenv = [](const char*) { return std::string(); };
    env.accountHome = [] { return std::string(); };
    state_ = NewAppState(root_ + "/data", "", env);
  }

  // Ten competitors; row i has the label "10i | Rider i".
  void LoadList() {
    std::string text = "Pettorale;Nome\n";
    for (int i = 0; i < 10; ++i) {
      text += std::to_string(100 + i) + ";Rider " + std::to_string(i) + "\n";
    }
    testing::WriteBytes(root_ + "/list.csv", text);
    ASSERT_TRUE(LoadExcelFile(*state_, root_ + "/list.csv")["ok"].get<bool>());
  }
  // Must match the label the loaded list gives with its default columns: number, separator, name.
  // Row 4 is "104 | Rider 4".
  static std::string Label(int row) {
    return std::to_string(100 + row) + " | Rider " + std::to_string(row);
  }
  // Sets the active row directly and without a range check, so a test can also store a row past
  // the end of the list.
  void SetRow(std::int64_t row) {
    std::unique_lock lock(state_->mu);
    state_->config.rigaExcelCorrente = row;
  }
  std::int64_t Row() {
    std::shared_lock lock(state_->mu);
    return state_->config.rigaExcelCorrente;
  }
  std::int64_t Version() {
    std::shared_lock lock(state_->mu);
    return state_->stateVersion;
  }
  std::string Cached(const std::string& rel) {
    std::shared_lock lock(state_->mu);
    auto it = state_->tagsSalvati.find(rel);
    return it == state_->tagsSalvati.end() ? "<none>" : it->second;
  }
  // Writes the file only. The state does not list the photo until a scan runs, and tests that need
  // it listed start one.
  std::string Photo(const std::string& rel, const std::string& bytes = kJpeg) {
    testing::WriteBytes(master_ + "/" + rel, bytes);
    return master_ + "/" + rel;
  }
  // The order of `manual` and `clear` is the reverse of ApplyTag's. Leaving `manual` out asks for
  // the label of the active row.
  base::Json Tag(const std::vector<std::string>& rels, std::optional<std::string> manual = {},
                 bool clear = false, bool advance = true) {
    return ApplyTag(*state_, rels, clear, manual, advance);
  }

  std::string root_, master_;
  std::unique_ptr<AppState> state_;
};

TEST_F(TaggingTest, ActiveRowTagsEveryPhotoAndAdvances) {
  LoadList();
  for (const char* rel : {"a.jpg", "b.JPG", "sub/c.jpeg"}) Photo(rel);
  SetRow(4);
  const auto version = Version();
  // A request moves the active row by one however many photos it tags: three photos here take row
  // 4 to 5.
  auto reply = Tag({"a.jpg", "b.JPG", "sub/c.jpeg"});
  EXPECT_EQ(base::WriteJson(reply),
            base::WriteJson(base::Json{{"message", "Taggate 3 foto con: " + Label(4)},
                                       {"ok", true},
                                       {"riga_excel_corrente", 5},
                                       {"tag", Label(4)},
                                       {"tagged", 3}}));
  for (const char* rel : {"a.jpg", "b.JPG", "sub/c.jpeg"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(engine::ReadExistingTag(master_ + "/" + rel), Label(4));
    EXPECT_EQ(Cached(rel), Label(4));
  }
  EXPECT_EQ(Row(), 5);
  EXPECT_GT(Version(), version);
  // The new row is in the settings file as well as in memory.
  EXPECT_EQ(base::ParseJsonObjectOrEmpty(
                testing::ReadBytes(root_ + "/data/config_tethering.json"))["riga_excel_corrente"],
            5);

  // The last row stays active.
  SetRow(9);
  reply = Tag({"a.jpg"});
  EXPECT_EQ(reply["tag"], Label(9));
  EXPECT_EQ(reply["riga_excel_corrente"], 9);
  // Without advance the row stays; a row past the end is clamped.
  SetRow(42);
  reply = Tag({"a.jpg"}, std::nullopt, false, false);
  EXPECT_EQ(reply["tag"], Label(9));
  // Clamping picks the label only: row 42 is read as row 9, while the stored row remains 42.
  EXPECT_EQ(Row(), 42);
}

TEST_F(TaggingTest, ManualTextSelectsItsRowOrLeavesTheRowAlone) {
  LoadList();
  Photo("a.jpg");
  SetRow(2);
  // The text is trimmed and found to be the label of row 7. That row becomes the active one and
  // then advances, so the result is 8 although the row was 2 before.
  auto reply = Tag({"a.jpg"}, "  " + Label(7) + " ");
  EXPECT_EQ(reply["tag"], Label(7));
  EXPECT_EQ(reply["riga_excel_corrente"], 8);

  SetRow(2);
  // No row has this label, so the text is written as it stands and there is no row to advance
  // from.
  reply = Tag({"a.jpg"}, "Sconosciuto");
  EXPECT_EQ(reply["tag"], "Sconosciuto");
  EXPECT_EQ(reply["riga_excel_corrente"], 2);
  EXPECT_EQ(engine::ReadExistingTag(master_ + "/a.jpg"), "Sconosciuto");

  // A blank manual text is the active row's label.
  reply = Tag({"a.jpg"}, "   ");
  EXPECT_EQ(reply["tag"], Label(2));
  EXPECT_EQ(reply["riga_excel_corrente"], 3);
}

TEST_F(TaggingTest, ClearRemovesTagsAndNeverAdvances) {
  LoadList();
  Photo("a.jpg");
  Photo("b.jpg");
  SetRow(3);
  ASSERT_EQ(Tag({"a.jpg", "b.jpg"})["tagged"], 2);
  SetRow(3);
  // Clearing wins over the manual text, and the row stays at 3 although `advance` is true by
  // default.
  auto reply = Tag({"a.jpg", "b.jpg"}, "ignored", true);
  EXPECT_EQ(
      base::WriteJson(reply),
      R"({"message":"Tag rimosso da 2 foto.","ok":true,"riga_excel_corrente":3,"tag":"","tagged":2})");
  EXPECT_EQ(Cached("a.jpg"), "<none>");
  EXPECT_EQ(Cached("b.jpg"), "<none>");
  EXPECT_EQ(engine::ReadExistingTag(master_ + "/a.jpg"), "");
}

TEST_F(TaggingTest, Refusals) {
  Photo("a.jpg");
  struct Case {
    std::string name;
    std::vector<std::string> rels;
    std::optional<std::string> manual;
    std::string error;
  };
  const Case noList[] = {
      {"no photos", {}, "x", "Seleziona almeno una foto da taggare."},
      {"no list, no text",
       {"a.jpg"},
       std::nullopt,
       "Inserisci un testo Tag oppure carica un file Excel/CSV con i concorrenti!"},
      {"no list, blank text",
       {"a.jpg"},
       "  ",
       "Inserisci un testo Tag oppure carica un file Excel/CSV con i concorrenti!"},
  };
  const auto version = Version();
  for (const auto& c : noList) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::WriteJson(Tag(c.rels, c.manual)),
              base::WriteJson(base::Json{{"error", c.error}, {"ok", false}}));
  }
  // A refused request publishes nothing, so the version does not move.
  EXPECT_EQ(Version(), version);

  // The active row's label is empty: the chosen column is blank in that row.
  testing::WriteBytes(root_ + "/gaps.csv", "Bib;Team\n1;Blu\n2;\n");
  ASSERT_TRUE(LoadExcelFile(*state_, root_ + "/gaps.csv")["ok"].get<bool>());
  // Columns and rows count from 0: column 1 is Team, and row 1 is the line "2;", whose team is
  // blank.
  SetExcelColumns(*state_, "cols", std::vector<std::int64_t>{1});
  SetRow(1);
  EXPECT_EQ(Tag({"a.jpg"})["error"], "Il testo del tag \xC3\xA8 vuoto.");

  {
    std::unique_lock lock(state_->mu);
    // A Master folder that is set but does not exist gets the same answer as one never chosen.
    state_->config.cartellaRemote = root_ + "/gone";
  }
  EXPECT_EQ(Tag({"a.jpg"}, "x")["error"], "Seleziona prima la Cartella Master.");
}

TEST_F(TaggingTest, SkipsPhotosItCannotReachOrWrite) {
  testing::WriteBytes(root_ + "/outside.jpg", kJpeg);
  Photo("fake.jpg", "not a jpeg at all");
  Photo("ok.jpg");
  // One name for each way to be passed over: a path that leaves the Master, a missing file, bytes
  // that are no JPEG, and a folder. The good photo among them must still be tagged.
  auto reply = Tag({"../outside.jpg", "missing.jpg", "fake.jpg", "ok.jpg", "sub"}, "Bib 7");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["tagged"], 1);
  EXPECT_EQ(reply["message"], "Taggate 1 foto con: Bib 7");
  // This file exists and is a proper JPEG, so it is its place outside the Master that keeps it
  // from being tagged.
  EXPECT_EQ(testing::ReadBytes(root_ + "/outside.jpg"), kJpeg);
  EXPECT_EQ(testing::ReadBytes(master_ + "/fake.jpg"), "not a jpeg at all");
  EXPECT_EQ(Cached("fake.jpg"), "<none>");
  EXPECT_EQ(Cached("ok.jpg"), "Bib 7");
}

// A name that is no photo of the Master is never answered as done: a request of such names
// alone fails, and a request that tagged others says which names it could not find.
TEST_F(TaggingTest, NamesThatAreNoPhotoAreSaidByName) {
  Photo("a.jpg");
  struct Case {
    const char* name;
    std::vector<std::string> rels;
    bool ok;
    int tagged;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"only missing names", {"nope.jpg", "../a.jpg"}, false, 0, {"nope.jpg", "../a.jpg"}},
      {"a photo and a missing name", {"a.jpg", "nope.jpg"}, true, 1, {"nope.jpg"}},
      {"only photos", {"a.jpg"}, true, 1, {}},
  };
  // Clearing has to answer for unknown names exactly as tagging does.
  for (const bool clear : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (clear ? ", clearing" : ""));
      const base::Json r = Tag(c.rels, "Bib 9", clear, false);
      EXPECT_EQ(r["ok"], c.ok) << base::WriteJson(r);
      // Read with a default of 0, so a refusal may leave the member out.
      EXPECT_EQ(r.value("tagged", 0), c.tagged);
      if (c.missing.empty()) {
        // When every name was found the member is absent, not an empty list.
        EXPECT_FALSE(r.contains("missing"));
        continue;
      }
      // Names come back as they were sent and in the same order, "../a.jpg" included, so the
      // caller can match them to its request.
      EXPECT_EQ(r["missing"], base::Json(c.missing));
      for (const auto& name : c.missing) {
        EXPECT_NE(r["error"].get<std::string>().find(name), std::string::npos) << name;
      }
    }
  }
}

TEST_F(TaggingTest, TheReplySaysWhyWritesFailed) {
  LoadList();
  Photo("fake.jpg", "not a jpeg at all");
  Photo("ok.jpg");
  SetRow(2);
  auto reply = Tag({"fake.jpg", "ok.jpg"});
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["tagged"], 1);
  EXPECT_EQ(reply["failed"], 1);
  EXPECT_EQ(reply["error"], "Tag non scritto: fake.jpg: " + std::string(engine::kErrNotJpeg));
  // One written photo is enough to advance the row, even though the other one failed.
  EXPECT_EQ(Row(), 3);

  // Nothing written: a failure, and the row stays for another try.
  reply = Tag({"fake.jpg"});
  EXPECT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_EQ(reply["failed"], 1);
  EXPECT_EQ(reply["error"], "Tag non scritto: fake.jpg: " + std::string(engine::kErrNotJpeg));
  EXPECT_EQ(Row(), 3);
  // The failure also goes to the log, with the name of the photo.
  const std::string log = testing::ReadBytes(root_ + "/data/tethering_mac.log");
  EXPECT_NE(log.find("fake.jpg"), std::string::npos);
}

TEST_F(TaggingTest, AFullOrReadOnlyDiskIsReportedWithItsReason) {
  // The Master folder on a full disk: no photo can be written.
  engine::testing::ScratchDisk master(master_, 256 * 1024);
  if (!master.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  Photo("a.jpg");
  // The disk is filled after the photo is on it, so the tag finds a photo to change but no room to
  // write.
  ASSERT_TRUE(master.Fill());
  auto reply = Tag({"a.jpg"}, "Bib 9");
  EXPECT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_NE(reply["error"].get<std::string>().find(std::strerror(ENOSPC)), std::string::npos)
      << reply.dump();
  // A write that fails for lack of space must leave the old photo byte for byte, not cut short.
  EXPECT_EQ(testing::ReadBytes(master_ + "/a.jpg"), kJpeg);

  // A copy on a read-only disk: the photo is tagged, the copy is named with the reason.
  engine::testing::ScratchDisk copies(root_ + "/2000", 256 * 1024);
  ASSERT_TRUE(copies.mounted());
  testing::WriteBytes(root_ + "/2000/b.jpg", kOurCopy);
  // The copy has to be put there first, as nothing can be written after this.
  ASSERT_TRUE(copies.MakeReadOnly());
  // The first Master disk is still full, so the second half of the test moves to a Master with
  // free space. Otherwise the photo itself would fail before its copy mattered.
  engine::testing::ScratchDisk master2(root_ + "/Master2", 256 * 1024);
  {
    std::unique_lock lock(state_->mu);
    state_->config.cartellaRemote = root_ + "/Master2";
  }
  testing::WriteBytes(root_ + "/Master2/b.jpg", kJpeg);
  reply = Tag({"b.jpg"}, "Bib 9");
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["tagged"], 1);
  const std::string error = reply["error"].get<std::string>();
  EXPECT_NE(error.find(root_ + "/2000/b.jpg"), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(EROFS)), std::string::npos) << error;
}

TEST_F(TaggingTest, RawPhotoGetsASidecarAndExportedCopiesAreRetagged) {
  Photo("IMG_1.ARW", "raw bytes");
  testing::WriteBytes(root_ + "/2000/IMG_1.jpg", kOurCopy);
  testing::WriteBytes(root_ + "/2000/IMG_1.JPG", kOurCopy);  // only the .jpg name is rewritten
  testing::WriteBytes(root_ + "/provini/IMG_1.JPG", kOurCopy);
  // The ampersand has to be escaped in the sidecar's XML and come back as a plain character when
  // it is read.
  auto reply = Tag({"IMG_1.ARW"}, "104 | Anna & Bay");
  EXPECT_EQ(reply["tagged"], 1);
  // The RAW file itself is not touched; its tag is in the sidecar of the same stem.
  EXPECT_EQ(testing::ReadBytes(master_ + "/IMG_1.ARW"), "raw bytes");
  EXPECT_TRUE(engine::fileExists(master_ + "/IMG_1.xmp"));
  EXPECT_EQ(engine::ReadExistingTag(master_ + "/IMG_1.ARW"), "104 | Anna & Bay");
  EXPECT_EQ(engine::ReadExistingTag(root_ + "/2000/IMG_1.jpg"), "104 | Anna & Bay");
  EXPECT_EQ(testing::ReadBytes(root_ + "/2000/IMG_1.JPG"), kOurCopy);
  // Here the .JPG name is the only copy, so it is re-tagged. In the other folder the same spelling
  // was left alone because a .jpg stood beside it.
  EXPECT_EQ(engine::ReadExistingTag(root_ + "/provini/IMG_1.JPG"), "104 | Anna & Bay");

  // Clearing reaches the copies too.
  Tag({"IMG_1.ARW"}, std::nullopt, true);
  EXPECT_EQ(engine::ReadExistingTag(master_ + "/IMG_1.ARW"), "");
  EXPECT_EQ(engine::ReadExistingTag(root_ + "/2000/IMG_1.jpg"), "");
}

// Runs a tag of `rel` on its own thread while the test holds the photo's write lock (as a
// deletion or an export of it would), does `meanwhile`, then lets the tag go on.
base::Json TagWhileLocked(AppState& state, const std::string& rel, const std::string& tag,
                          const std::function<void()>& meanwhile) {
  base::Json reply;
  {
    std::unique_lock photoLock(state.photoWriteLock(rel));
    std::thread tagger([&] { reply = ApplyTag(state, {rel}, false, tag, false); });
    // Time for the tag to reach the lock; were it slower, it would only find the change earlier.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    meanwhile();
    // Released before the join: the tagging thread is waiting for this lock, and joining first
    // would wait for ever. `reply` is read only after the join, when that thread no longer writes
    // it.
    photoLock.unlock();
    tagger.join();
  }
  return reply;
}

TEST_F(TaggingTest, APhotoDeletedWhileItsTagWaitedIsNeitherTaggedNorMadeAgain) {
  for (const std::string rel : {"Y.jpg", "Z.ARW"}) {
    SCOPED_TRACE(rel);
    const std::string path = Photo(rel, rel == "Y.jpg" ? kJpeg : std::string("raw bytes"));
    // The tag has been asked for when the file goes away, so the existence of the photo must be
    // checked again once the lock is held.
    const base::Json reply = TagWhileLocked(*state_, rel, "7 Verdi", [&] {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    });
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_NE(reply["error"].get<std::string>().find("non esiste"), std::string::npos)
        << reply.dump();
    EXPECT_FALSE(engine::fileExists(path));
    // A sidecar can be written without its RAW, so a tag that went on after the deletion would
    // leave one behind for Z.ARW.
    EXPECT_FALSE(engine::fileExists(engine::FindXmpPath(path))) << "no orphan sidecar";
    EXPECT_EQ(Cached(rel), "<none>");
  }
}

TEST_F(TaggingTest, ADeletionAnsweredDeletedLeavesThePhotoGone) {
  // Tag and deletion of the same photo at once, many times over: whichever goes first, a photo
  // the deletion counted is gone afterwards, sidecar included.
  constexpr int kRounds = 40;
  // JPEGs are tagged in place, RAWs in a sidecar.
  auto name = [](int i) { return "r" + std::to_string(i) + (i % 2 ? ".ARW" : ".jpg"); };
  for (int i = 0; i < kRounds; ++i) Photo(name(i), i % 2 ? std::string("raw bytes") : kJpeg);
  state_->ScanAndUpdate(true);
  // A fixed seed gives the same series of delays in each run, though the threads themselves may
  // still interleave differently.
  std::mt19937 rng(38);
  for (int i = 0; i < kRounds; ++i) {
    const std::string rel = name(i);
    SCOPED_TRACE(rel);
    // From 0 to 1999 microseconds, so the deletion can come before, during or after the tag.
    const int delayUs = static_cast<int>(rng() % 2000);
    base::Json tagged, deleted;
    std::thread tagger([&] { tagged = Tag({rel}, "3 Blu"); });
    std::thread deleter([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      const std::vector<std::string> rels{rel};
      deleted = state_->DeletePhotos(rels);
    });
    tagger.join();
    deleter.join();
    ASSERT_EQ(deleted["ok"], true) << deleted.dump();
    // The promise holds for a photo the deletion counted. When it did not count the photo, the
    // file may still be there.
    if (deleted["deleted"] == 1) {
      EXPECT_FALSE(engine::fileExists(master_ + "/" + rel)) << "the photo came back";
      EXPECT_FALSE(engine::fileExists(master_ + "/r" + std::to_string(i) + ".xmp"));
    }
  }
}

TEST_F(TaggingTest, ATagThatRanAcrossAMasterSwitchLeavesTheNewSessionAlone) {
  const std::string other = root_ + "/Other";
  base::MakeDirs(other);
  testing::WriteBytes(other + "/a.jpg", kJpeg);
  const std::string old = Photo("a.jpg");
  // Both folders have an a.jpg. The tag is asked for in the old Master, and the switch happens
  // while it waits for the photo.
  const base::Json reply = TagWhileLocked(*state_, "a.jpg", "9 Rossi", [&] {
    ASSERT_TRUE(state_->SetRemoteFolder(other).ok());
  });
  EXPECT_EQ(reply["tagged"], 1) << reply.dump();
  EXPECT_EQ(engine::ReadExistingTag(old), "9 Rossi") << "the photo it was asked for";
  EXPECT_EQ(engine::ReadExistingTag(other + "/a.jpg"), "");
  // Cached tags are keyed by relative path alone, so storing this result after the switch would
  // give the old photo's tag to the new folder's a.jpg.
  EXPECT_EQ(Cached("a.jpg"), "<none>") << "the new session's a.jpg has no tag";
  EXPECT_EQ(getCurrentTag(*state_, other, "a.jpg"), "");
}

// Whoever owns it: where no lease can be had (another account's writer), the folder watch
// tells. The photo was listed whole before, and is being written again with another size.
TEST_F(TaggingTest, APhotoStillBeingWrittenIsNotTagged) {
  const std::string path = master_ + "/slow.jpg";
  // Watching starts before any writer does, so the writing is seen even in the rounds that refuse
  // leases.
  base::WriteWatch::Shared().Watch(master_);
  for (const bool leases : {true, false}) {
    base::RefuseLeasesForTesting(!leases);
    for (const auto& c : engine::testing::StillWritingCases(path, kJpeg, 4096)) {
      SCOPED_TRACE(std::string(c.name) + (leases ? "" : ", no lease"));
      // Each case starts from a complete file of twice the JPEG's length, 322 bytes, and a scan
      // that lists it at that size.
      Photo("slow.jpg", kJpeg + kJpeg);
      state_->ScanAndUpdate(true);
      std::int64_t written = 0;
      base::Json reply;
      {
        // start() sets the unfinished write going and returns the function that ends it, which
        // gives the number of bytes written. The tag request falls between the two.
        const auto stop = c.start();
        reply = Tag({"slow.jpg"}, "5 Neri");
        written = stop();
      }
      EXPECT_EQ(reply["ok"], false) << reply.dump();
      EXPECT_NE(reply["error"].get<std::string>().find("ancora in scrittura"), std::string::npos)
          << reply.dump();
      // A tag written in the meantime would have changed the file, and its size would no longer be
      // what the writer produced.
      EXPECT_EQ(static_cast<std::int64_t>(testing::ReadBytes(path).size()), written)
          << "the writer's file is whole";
      // Once whole, it is tagged.
      EXPECT_EQ(Tag({"slow.jpg"}, "5 Neri")["tagged"], 1);
      ::unlink(path.c_str());
    }
  }
  // The refusal was set through a free function and does not end with the fixture, so it is lifted
  // here for the tests that follow.
  base::RefuseLeasesForTesting(false);
}

// exiftool reads what tagging wrote: the photo, both exported copies and the RAW's sidecar.
TEST_F(TaggingTest, ExiftoolReadsTheTagsBack) {
  const std::string exiftool = base::FindOnPath("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool not installed";
  LoadList();
  Photo("DSC_9.jpg");
  // These bytes need not be a real RAW, because only the sidecar is read back.
  Photo("DSC_10.NEF", "raw");
  testing::WriteBytes(root_ + "/2000/DSC_9.jpg", kOurCopy);
  testing::WriteBytes(root_ + "/provini/DSC_9.jpg", kOurCopy);
  SetRow(6);
  ASSERT_EQ(Tag({"DSC_9.jpg", "DSC_10.NEF"})["tagged"], 2);

  auto read = [&](const std::string& tagName, const std::string& path) {
    // With -s3 exiftool prints the bare value without the tag's name, so after trimming it can be
    // compared directly.
    auto run = base::RunAndCapture({exiftool, "-s3", "-" + tagName, path}, false);
    EXPECT_TRUE(run.ok());
    return run.ok() ? base::Trim(run->out) : std::string();
  };
  for (const std::string& path :
       {master_ + "/DSC_9.jpg", root_ + "/2000/DSC_9.jpg", root_ + "/provini/DSC_9.jpg"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read("EXIF:ImageDescription", path), Label(6));
  }
  EXPECT_EQ(read("XMP-dc:Description", master_ + "/DSC_10.xmp"), Label(6));
  // Two photos in one request, one step: row 6 becomes 7.
  EXPECT_EQ(Row(), 7);
}

TEST_F(TaggingTest, CurrentTagComesFromTheCacheElseFromThePhoto) {
  Photo("a.jpg");
  Photo("b.jpg");
  ASSERT_EQ(Tag({"b.jpg"}, "Rossi")["tagged"], 1);
  {
    std::unique_lock lock(state_->mu);
    // The file a.jpg has no tag, so getting "cached" back proves that the cache is asked first.
    // For b.jpg it is the reverse: the entry is removed while the file still holds the tag.
    state_->tagsSalvati["a.jpg"] = "cached";
    state_->tagsSalvati.erase("b.jpg");
  }
  EXPECT_EQ(getCurrentTag(*state_, master_, "a.jpg"), "cached");
  EXPECT_EQ(getCurrentTag(*state_, master_, "b.jpg"), "Rossi");
  // The lookup stores what it read, so the next one finds it in the cache.
  EXPECT_EQ(Cached("b.jpg"), "Rossi");
  EXPECT_EQ(getCurrentTag(*state_, master_, "missing.jpg"), "");
  // A photo that is not there gives an empty tag and leaves no entry behind.
  EXPECT_EQ(Cached("missing.jpg"), "<none>");
  testing::WriteBytes(root_ + "/out.jpg", kJpeg);
  EXPECT_EQ(getCurrentTag(*state_, master_, "../out.jpg"), "");
}

// Only copies of ours are re-tagged: a stranger's file of the same name in an export folder is
// left as it is.
TEST_F(TaggingTest, OnlyOurOwnCopiesAreRetagged) {
  Photo("DSC0002.jpg");
  testing::WriteBytes(root_ + "/2000/DSC0002.jpg", kJpeg);
  testing::WriteBytes(root_ + "/provini/DSC0002.jpg", kOurCopy);
  ASSERT_EQ(Tag({"DSC0002.jpg"}, "12 Neri")["tagged"], 1);
  EXPECT_EQ(testing::ReadBytes(root_ + "/2000/DSC0002.jpg"), kJpeg) << "not ours: untouched";
  EXPECT_EQ(engine::ReadExistingTag(root_ + "/provini/DSC0002.jpg"), "12 Neri");
  // Re-tagging must keep the output mark, or the next tag would take this copy for a stranger's
  // file and leave it out of date.
  EXPECT_TRUE(engine::IsOurOutput(root_ + "/provini/DSC0002.jpg"));
}

// A RAW+JPEG pair is one shot with one tag: after any order of tags, clears, exports and
// re-tags of either member (or both), the two are listed with one tag, both files hold it, and
// so does the pair's exported copy.
TEST_F(TaggingTest, APairKeepsOneTagThroughTagsClearsAndExports) {
  enum Kind { kTag, kClear, kExport };
  struct Step {
    Kind kind;
    const char* who;  // "JPG", "ARW" or "both"
    const char* tag;
  };
  struct Case {
    const char* name;
    const char* sidecarBefore;  // a tag only the stem sidecar holds, nullptr: none
    std::vector<Step> steps;
    const char* want;
  };
  const Case cases[] = {
      {"tag jpeg, export", nullptr, {{kTag, "JPG", "889"}, {kExport, "", ""}}, "889"},
      {"tag raw, export", nullptr, {{kTag, "ARW", "1234"}, {kExport, "", ""}}, "1234"},
      {"export, re-tag the raw",
       nullptr,
       {{kTag, "JPG", "101 ROSSI"}, {kExport, "", ""}, {kTag, "ARW", "202 BIANCHI"}},
       "202 BIANCHI"},
      {"export, re-tag the raw, clear the jpeg",
       nullptr,
       {{kTag, "JPG", "101 ROSSI"},
        {kExport, "", ""},
        {kTag, "ARW", "202 BIANCHI"},
        {kClear, "JPG", ""}},
       "",
      },
      {"both tagged, exported, cleared",
       nullptr,
       {{kTag, "both", "5"}, {kExport, "", ""}, {kClear, "both", ""}},
       ""},
      {"export first, then each member",
       nullptr,
       {{kExport, "", ""}, {kTag, "JPG", "1"}, {kTag, "ARW", "2"}},
       "2"},
      {"sidecar only, export", "88 FERRARI", {{kExport, "", ""}}, "88 FERRARI"},
      {"sidecar only, clear the raw, export", "88 FERRARI",
       {{kClear, "ARW", ""}, {kExport, "", ""}}, ""},
      {"sidecar only, export, re-tag the jpeg", "88 FERRARI",
       {{kExport, "", ""}, {kTag, "JPG", "9"}}, "9"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stem for each case, so files and cached tags from earlier cases cannot affect it.
    const std::string stem = "P" + std::to_string(n++);
    const std::string jpg = stem + ".JPG", raw = stem + ".ARW";
    Photo(jpg);
    Photo(raw, "raw bytes");
    if (c.sidecarBefore) {
      // Gives the pair a tag that only the RAW's sidecar holds, while the JPEG has none embedded.
      testing::WriteBytes(master_ + "/" + stem + ".xmp", engine::MinimalSidecarXmp(c.sidecarBefore));
    }
    state_->ScanAndUpdate(false);
    bool exported = false, written = false;
    // For "export, re-tag the raw, clear the jpeg": the tag "101 ROSSI" goes to both members and
    // the copy, re-tagging the RAW replaces it in all three with "202 BIANCHI", and clearing the
    // JPEG empties all three again.
    for (const Step& st : c.steps) {
      const std::string who = st.who;
      const std::vector<std::string> rels = who == "both" ? std::vector<std::string>{jpg, raw}
                                            : who == "JPG" ? std::vector<std::string>{jpg}
                                                           : std::vector<std::string>{raw};
      if (st.kind == kExport) {
        ASSERT_EQ(StartExportJob(*state_, kExportKind2000, {jpg, raw}, false, std::nullopt)["ok"],
                  true);
        // The job runs on after it is started, and the next step must find the finished copy.
        WaitForExportJobs(*state_);
        exported = true;
      } else {
        const auto reply = Tag(rels, std::string(st.tag), st.kind == kClear);
        // The reply counts the names in the request, not shots: "both" gives 2, a single member
        // gives 1 even though its partner follows.
        ASSERT_EQ(reply["tagged"], static_cast<int>(rels.size())) << reply.dump();
        written = true;
      }
    }
    const std::string want = c.want;
    const std::string listed = want.empty() ? "<none>" : want;
    EXPECT_EQ(Cached(jpg), listed);
    EXPECT_EQ(Cached(raw), listed);
    EXPECT_EQ(engine::ReadSidecarTag(master_ + "/" + raw), want);
    // In "sidecar only, export" nothing was tagged or cleared, so the JPEG in the Master need not
    // hold the tag itself.
    if (written) {
      EXPECT_EQ(engine::ReadEmbeddedJpegTag(master_ + "/" + jpg), want);
    }
    if (exported) {
      EXPECT_EQ(engine::ReadExistingTag(root_ + "/2000/" + stem + ".jpg"), want) << "the copy";
    }
    // A forced scan takes the tags from the files again, which shows that the disk and not just
    // the cache holds one tag for the pair.
    state_->ScanAndUpdate(true);
    EXPECT_EQ(Cached(jpg), listed) << "read back by a scan";
    EXPECT_EQ(Cached(raw), listed) << "read back by a scan";
  }
}

// A tag is stored and written as it reads back: cut to the cap on a character boundary.
TEST_F(TaggingTest, AnOversizedTagIsListedAsItIsWritten) {
  Photo("a.jpg");
  // Longer than the cap by the leading "7 " and the è, so the cut falls among the x's and leaves
  // exactly the cap.
  const std::string huge = "7 " + std::string(engine::kMaxRaceTagBytes, 'x') + "è";
  const auto reply = Tag({"a.jpg"}, huge);
  ASSERT_EQ(reply["tagged"], 1);
  const std::string listed = Cached("a.jpg");
  EXPECT_EQ(listed.size(), engine::kMaxRaceTagBytes);
  // The reply, the cache and the file must all hold the shortened text. If the cache kept the long
  // one, the next scan would change the listed tag.
  EXPECT_EQ(reply["tag"], listed);
  EXPECT_EQ(engine::ReadExistingTag(master_ + "/a.jpg"), listed);
  state_->ScanAndUpdate(true);
  EXPECT_EQ(Cached("a.jpg"), listed);
}

// A scan or a tag lookup that read a photo before a tag write (or clear) finished must not
// publish what it read over the write. Each case makes the write land at the worst moment:
// inside the read of the photo, or inside the read of another photo while the first one's old
// tag is carried over unread.
TEST_F(TaggingTest, AReadBeforeATagWriteNeverUndoesIt) {
  struct Case {
    const char* name;
    const char* before;  // the photo's tag before the write
    const char* write;   // "" clears
    enum { kScanReads, kScanCarries, kLookup } how;
  };
  const Case cases[] = {
      {"clear while a scan reads it", "55", "", Case::kScanReads},
      {"clear while a scan carries it", "55", "", Case::kScanCarries},
      {"clear while a lookup reads it", "55", "", Case::kLookup},
      {"tag while a scan reads it", "", "77", Case::kScanReads},
      {"retag while a scan carries it", "55", "77", Case::kScanCarries},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string photo = "p" + std::to_string(n) + ".jpg";
    const std::string other = "q" + std::to_string(n++) + ".jpg";
    // Put back before anything else runs, since the hook of the previous case refers to variables
    // of that case's round, which are gone by now.
    state_->readTag = [](const std::string& abs) { return engine::ReadExistingTag(abs); };
    Photo(photo);
    if (*c.before) {
      ASSERT_EQ(Tag({photo}, c.before)["tagged"], 1);
    }
    state_->ScanAndUpdate(false);
    ASSERT_EQ(Cached(photo), *c.before ? c.before : "<none>");

    // The file whose read sets off the write: another photo when the tag is to be carried over,
    // else the photo itself.
    const std::string trigger = master_ + "/" + (c.how == Case::kScanCarries ? other : photo);
    bool fired = false;
    state_->readTag = [&](const std::string& abs) {
      // The old tag is read first, then the write happens, then the old tag is returned. The
      // caller is left holding a value that is out of date, which is the situation under test.
      std::string tag = engine::ReadExistingTag(abs);
      if (abs == trigger && !fired) {
        // Set before the nested Tag, so a read of the same file from within that call does not
        // start another write.
        fired = true;
        // The write runs on the thread that is reading, so a scan or lookup must not hold a lock
        // ApplyTag needs while it calls readTag; it would wait for itself.
        EXPECT_EQ(Tag({photo}, std::string(c.write), !*c.write)["tagged"], 1);
      }
      return tag;
    };
    if (c.how == Case::kScanCarries) {
      // A new file makes the scan read something, while the first photo is unchanged and its known
      // tag is carried over.
      Photo(other);
    } else {
      // Another time makes the scan read the photo again.
      struct timespec times[2] = {{1000, 0}, {1000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (master_ + "/" + photo).c_str(), times, 0), 0);
    }
    if (c.how == Case::kLookup) {
      {
        std::unique_lock lock(state_->mu);
        // Without a cached entry the lookup has to read the file, which sets off the hook.
        state_->tagsSalvati.erase(photo);
      }
      // The lookup must answer with the tag just written, not with the one it had read before.
      EXPECT_EQ(getCurrentTag(*state_, master_, photo), c.write);
    } else {
      state_->ScanAndUpdate(false);
    }
    // If the hook never ran, no write fell inside a read and the checks below would prove nothing.
    EXPECT_TRUE(fired);
    EXPECT_EQ(Cached(photo), *c.write ? c.write : "<none>");
    EXPECT_EQ(engine::ReadExistingTag(master_ + "/" + photo), c.write);
  }
}

// Tag, clear and forced rescans racing, many times over: once the scan running at the end of a
// write has published, the listed tag is the one written.
TEST_F(TaggingTest, TagClearAndRescanRacing) {
  constexpr int kPhotos = 40;
  for (int i = 0; i < kPhotos; ++i) Photo("r" + std::to_string(i) + ".jpg");
  state_->ScanAndUpdate(true);
  std::atomic<bool> done{false};
  std::thread scanner([&] {
    while (!done.load()) state_->ScanAndUpdate(true);
  });
  int wrong = 0;
  // With 40 photos, round 40 comes back to r0.jpg, so most rounds work on a photo that was tagged
  // and cleared before.
  for (int round = 0; round < 150; ++round) {
    const std::string rel = "r" + std::to_string(round % kPhotos) + ".jpg";
    const std::string tag = std::to_string(round) + " Rider";
    // Each round writes the tag and then clears it at once, so a late scan could bring back either
    // state.
    for (const std::string& want : {tag, std::string()}) {
      ASSERT_EQ(Tag({rel}, want, want.empty())["tagged"], 1);
      // Held during the comparison as well, so no new scan can publish between the wait and the
      // check.
      std::lock_guard noScan(state_->scanMu);  // the scan in flight has published
      // Wrong results are counted and reported once at the end, so one fault does not flood the
      // output or stop the race early.
      if (Cached(rel) != (want.empty() ? "<none>" : want)) ++wrong;
    }
  }
  // The scanning thread ends only when it sees this, so it has to come before the join.
  done.store(true);
  scanner.join();
  EXPECT_EQ(wrong, 0) << "a scan published a tag read before the last write";
}

}  // namespace
}  // namespace session
