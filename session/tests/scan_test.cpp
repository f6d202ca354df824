#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

#include "base/file_version.h"
#include "base/folder_watch.h"
#include "base/paths.h"
#include "engine/tests/slow_writer.h"
#include "session/app_state.h"
#include "session/photo_path.h"
#include "session/photo_sort.h"
#include "session/tests/state_fixtures.h"

namespace session {
namespace {

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/scan.XXXXXX";
    root_ = mkdtemp(tmpl.data());
    master_ = root_ + "/Master";
    state_ = testing::NewStateOnMaster(root_ + "/data", master_);
    // Tags come from a table instead of the files; every read is counted.
    state_->readTag = [this](const std::string& abs) {
      std::lock_guard lock(tagsMu_);
      ++reads_[abs.substr(master_.size() + 1)];
      auto it = tags_.find(abs.substr(master_.size() + 1));
      return it == tags_.end() ? std::string() : it->second;
    };
  }

  void Write(const std::string& rel, const std::string& body = "photo-bytes") {
    base::MakeDirs(base::DirName(master_ + "/" + rel));
    std::ofstream(master_ + "/" + rel) << body;
  }
  void SetTime(const std::string& rel, long seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, (master_ + "/" + rel).c_str(), times, 0);
  }
  std::vector<std::string> List() {
    std::shared_lock lock(state_->mu);
    return state_->immagini;
  }
  std::int64_t Version() {
    std::shared_lock lock(state_->mu);
    return state_->stateVersion;
  }
  std::string Newest() {
    std::shared_lock lock(state_->mu);
    return state_->newestFile;
  }
  int Reads(const std::string& rel) {
    std::lock_guard lock(tagsMu_);
    return reads_[rel];
  }

  std::string root_, master_;
  std::unique_ptr<AppState> state_;
  std::mutex tagsMu_;
  std::map<std::string, std::string> tags_;
  std::map<std::string, int> reads_;
};

TEST_F(ScanTest, ListsPhotosSkipsOthersAndFollowsTheNewest) {
  Write("DSC01234.ARW");
  SetTime("DSC01234.ARW", 1000);
  Write("sub/DSC00001.JPG");
  SetTime("sub/DSC00001.JPG", 900);
  Write("empty.jpg", "");
  Write("scan.tif");
  Write("scan.BMP");
  Write(".hidden.jpg");
  Write("Thumbs.db");
  Write("notes.txt");
  Write("Provini/p.jpg");
  Write("esportati_2000px/e.jpg");
  Write(".torchnadgirth_cache/c.jpg");
  Write(".git/x.jpg");

  EXPECT_TRUE(state_->ScanAndUpdate(true));
  EXPECT_EQ(List(), (std::vector<std::string>{"sub/DSC00001.JPG", "DSC01234.ARW"}));
  EXPECT_EQ(Newest(), "DSC01234.ARW");
  const auto v = Version();

  // A new shot next to the old one: a new arrival, the newest file, one version step.
  Write("DSC01235.ARW");
  SetTime("DSC01235.ARW", 2000);
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  EXPECT_EQ(Newest(), "DSC01235.ARW");
  EXPECT_EQ(Version(), v + 1);
  EXPECT_FALSE(state_->ScanAndUpdate(false));
  EXPECT_EQ(Version(), v + 1);

  // The zero-byte file is listed once it has content.
  Write("empty.jpg", "now");
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  EXPECT_EQ(List().size(), 4u);
}

TEST_F(ScanTest, ReadsTagsOnlyWhenSomethingChangedOrForced) {
  tags_["a.jpg"] = "101";
  Write("a.jpg");
  Write("b.jpg");
  state_->ScanAndUpdate(false);
  EXPECT_EQ(Reads("a.jpg"), 1);
  {
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->tagsSalvati.at("a.jpg"), "101");
    EXPECT_EQ(state_->tagsSalvati.count("b.jpg"), 0u);
  }
  state_->ScanAndUpdate(false);
  EXPECT_EQ(Reads("a.jpg"), 1);

  // Rewritten in place with the same tag: re-read, nothing visible changes.
  const auto v = Version();
  Write("a.jpg", "rewritten-with-the-same-tag");
  EXPECT_FALSE(state_->ScanAndUpdate(false));
  EXPECT_EQ(Reads("a.jpg"), 2);
  EXPECT_EQ(Version(), v);

  // A forced scan re-reads every tag.
  state_->ScanAndUpdate(true);
  EXPECT_EQ(Reads("a.jpg"), 3);
  EXPECT_EQ(Reads("b.jpg"), 2);

  // A sidecar appearing is a change of the photo: its tag is read again.
  tags_["b.jpg"] = "7";
  Write("b.xmp", "<x/>");
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  EXPECT_EQ(Reads("b.jpg"), 3);
}

// The RAW of a RAW+JPEG pair reads the JPEG's own tag too: a JPEG rewritten alone (by another
// program) has the RAW's tag read again; a RAW alone, or a change elsewhere, does not.
TEST_F(ScanTest, APairsRawIsReadAgainWhenOnlyItsJpegChanged) {
  Write("p.jpg");
  Write("p.ARW");
  Write("lone.ARW");
  Write("other.jpg");
  state_->ScanAndUpdate(false);
  ASSERT_EQ(Reads("p.ARW"), 1);
  ASSERT_EQ(Reads("lone.ARW"), 1);
  tags_["p.ARW"] = "202";
  SetTime("p.jpg", 1700000100);
  SetTime("other.jpg", 1700000100);
  state_->ScanAndUpdate(false);
  EXPECT_EQ(Reads("p.ARW"), 2);
  EXPECT_EQ(Reads("lone.ARW"), 1);
  std::shared_lock lock(state_->mu);
  const auto tag = state_->tagsSalvati.find("p.ARW");
  EXPECT_EQ(tag == state_->tagsSalvati.end() ? "" : tag->second, "202");
}

// A photo that reads back without a tag after a change has none: a tag cleared by another
// program (or by us) never comes back from the scan's memory.
TEST_F(ScanTest, AnEmptyReadAfterAChangeMeansNoTag) {
  struct Case {
    const char* name;
    bool sidecar;  // the change is a new sidecar rather than new photo bytes
    bool force;
    const char* want;  // "" when the entry is gone
  };
  const Case cases[] = {
      {"photo rewritten, no sidecar", false, false, ""},
      {"forced, no sidecar", false, true, ""},
      {"sidecar appeared", true, false, ""},
      {"forced with a sidecar", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string(c.sidecar ? "s" : "n") + (c.force ? "f" : "") + ".jpg";
    tags_[rel] = "55";
    Write(rel);
    state_->ScanAndUpdate(false);
    tags_.erase(rel);
    if (c.sidecar) {
      Write(rel.substr(0, rel.size() - 4) + ".xmp", "<x/>");
    } else {
      Write(rel, "changed");
    }
    state_->ScanAndUpdate(c.force);
    std::shared_lock lock(state_->mu);
    const auto it = state_->tagsSalvati.find(rel);
    EXPECT_EQ(it == state_->tagsSalvati.end() ? "" : it->second, c.want);
  }
}

TEST_F(ScanTest, NewestFileFallsBackToTheLatestListedPhoto) {
  Write("a.jpg");
  SetTime("a.jpg", 1000);
  Write("b.jpg");
  SetTime("b.jpg", 1000);
  Write("c.jpg");
  SetTime("c.jpg", 3000);
  state_->ScanAndUpdate(false);
  EXPECT_EQ(Newest(), "c.jpg");
  // The followed photo is gone and nothing arrived: the latest listed one, and among equal
  // times the first in list order (descending names: b before a).
  unlink((master_ + "/c.jpg").c_str());
  state_->ScanAndUpdate(false);
  EXPECT_EQ(Newest(), "b.jpg");
  // A listed newest file stays even when an older photo is touched.
  SetTime("a.jpg", 5000);
  state_->ScanAndUpdate(false);
  EXPECT_EQ(Newest(), "b.jpg");
}

TEST_F(ScanTest, MarksExportedCopiesByLowerCasedStem) {
  base::MakeDirs(root_ + "/prov");
  base::MakeDirs(root_ + "/k2000");
  std::ofstream(root_ + "/prov/dsc01234.jpg") << testing::OurOutputBytes();
  std::ofstream(root_ + "/k2000/OTHER.JPEG") << testing::OurOutputBytes();
  // A stranger's file of a photo's name is no copy of ours.
  std::ofstream(root_ + "/k2000/dsc01234.jpg") << "x";
  {
    std::unique_lock lock(state_->mu);
    state_->config.cartellaProvini = root_ + "/prov";
    state_->config.cartella2000 = root_ + "/k2000";
  }
  Write("DSC01234.ARW");
  Write("other.jpg");
  state_->ScanAndUpdate(false);
  {
    std::shared_lock lock(state_->mu);
    EXPECT_TRUE(state_->fotoProvSalvate.count("DSC01234.ARW"));
    EXPECT_FALSE(state_->fotoProvSalvate.count("other.jpg"));
    EXPECT_TRUE(state_->foto2000Salvate.count("other.jpg"));
    EXPECT_FALSE(state_->foto2000Salvate.count("DSC01234.ARW"));
  }
  // A new proof is a change even though the list is the same.
  std::ofstream(root_ + "/prov/other.jpg") << testing::OurOutputBytes();
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  // The stranger's file replaced by a copy of ours counts from then on.
  std::ofstream(root_ + "/k2000/dsc01234.jpg") << testing::OurOutputBytes();
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  std::shared_lock lock(state_->mu);
  EXPECT_TRUE(state_->foto2000Salvate.count("DSC01234.ARW"));
}

// An export that writes its copy after the scan looked in the export folders marks the photo
// while the scan reads: the scan's older look does not take the mark away.
TEST_F(ScanTest, ACopyMarkedWhileTheScanReadsStays) {
  base::MakeDirs(root_ + "/prov");
  base::MakeDirs(root_ + "/k2000");
  {
    std::unique_lock lock(state_->mu);
    state_->config.cartellaProvini = root_ + "/prov";
    state_->config.cartella2000 = root_ + "/k2000";
  }
  Write("DSC1.jpg");
  Write("DSC2.jpg");
  state_->readTag = [this](const std::string& abs) {
    if (base::BaseName(abs) == "DSC1.jpg") {
      std::unique_lock lock(state_->mu);
      state_->fotoProvSalvate["DSC1.jpg"] = true;
      state_->foto2000Salvate["DSC1.jpg"] = true;
    }
    return std::string();
  };
  state_->ScanAndUpdate(true);
  {
    std::shared_lock lock(state_->mu);
    EXPECT_TRUE(state_->fotoProvSalvate["DSC1.jpg"]);
    EXPECT_TRUE(state_->foto2000Salvate["DSC1.jpg"]);
    EXPECT_FALSE(state_->fotoProvSalvate["DSC2.jpg"]);
  }
  // A mark the scan started from is judged by the folders again: no copy there, no mark.
  state_->readTag = [](const std::string&) { return std::string(); };
  state_->ScanAndUpdate(true);
  std::shared_lock lock(state_->mu);
  EXPECT_FALSE(state_->fotoProvSalvate["DSC1.jpg"]);
  EXPECT_FALSE(state_->foto2000Salvate["DSC1.jpg"]);
}

TEST_F(ScanTest, ExportFoldersInsideTheMasterAreSkippedByPath) {
  {
    std::unique_lock lock(state_->mu);
    state_->config.cartellaProvini = master_ + "/my_proofs/";
  }
  Write("my_proofs/a.jpg");
  Write("b.jpg");
  state_->ScanAndUpdate(false);
  EXPECT_EQ(List(), (std::vector<std::string>{"b.jpg"}));
}

TEST_F(ScanTest, AnExportFolderReachedThroughALinkIsNotScanned) {
  Write("arrivo/a.jpg");
  Write("b.jpg");
  ASSERT_EQ(symlink((master_ + "/arrivo").c_str(), (root_ + "/copie").c_str()), 0);
  {
    std::unique_lock lock(state_->mu);
    state_->config.cartella2000 = root_ + "/copie";
  }
  state_->ScanAndUpdate(false);
  EXPECT_EQ(List(), (std::vector<std::string>{"b.jpg"}));
}

TEST_F(ScanTest, APhotoStillBeingWrittenIsListedOnlyOnceWhole) {
  Write("done.jpg");
  const std::string path = master_ + "/slow.jpg";
  std::int64_t written = 0;
  {
    engine::testing::SlowWriter writer(path, std::string(8192, 'p'), 8192);
    writer.WaitForWrites(2);
    for (int i = 0; i < 3; ++i) {
      state_->ScanAndUpdate(false);
      EXPECT_EQ(List(), (std::vector<std::string>{"done.jpg"})) << "scan " << i;
    }
    written = writer.Stop();
  }
  state_->ScanAndUpdate(false);
  EXPECT_EQ(List(), (std::vector<std::string>{"slow.jpg", "done.jpg"}));
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(state_->fileMeta["slow.jpg"].size, written);
  EXPECT_EQ(state_->newestFile, "slow.jpg");
}

// A program that holds a photo open for writing, however long it pauses and whatever it does
// to the times, keeps it out of the list; so does one rewriting in place, with another size, a
// shot noted whole. Each is listed once its writer is done. Where no lease can be had (another
// account's writer), the folder watch tells the same.
TEST_F(ScanTest, APhotoOpenForWritingIsLeftOutUntilItsWriterIsDone) {
  struct Case {
    const char* name;
    bool notedWhole;  // put in place whole by a rename before the writer came
    bool leases;
  };
  const Case cases[] = {{"a copy paused between pieces", false, true},
                        {"a shot noted whole, then rewritten in place", true, true},
                        {"a copy paused between pieces, no lease", false, false},
                        {"a shot noted whole, then rewritten in place, no lease", true, false}};
  base::WriteWatch::Shared().Watch(master_);
  struct Restore {
    ~Restore() { base::RefuseLeasesForTesting(false); }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::RefuseLeasesForTesting(!c.leases);
    Write("done.jpg");
    const std::string path = master_ + "/shot.jpg";
    if (c.notedWhole) {
      Write("shot.jpg", "the shot as renamed in");
      state_->NoteArrivedWhole(master_, {"shot.jpg"});
    }
    {
      engine::testing::PausedWriter writer(path, "first piece");
      for (int i = 0; i < 2; ++i) {
        state_->ScanAndUpdate(false);
        EXPECT_EQ(List(), (std::vector<std::string>{"done.jpg"})) << "scan " << i;
        writer.Write(" and another");
      }
      std::shared_lock lock(state_->mu);
      EXPECT_EQ(state_->unsettledFolders, std::vector<std::string>{""}) << "walked again";
    }
    state_->ScanAndUpdate(false);
    EXPECT_EQ(List(), (std::vector<std::string>{"shot.jpg", "done.jpg"}));
    {
      std::shared_lock lock(state_->mu);
      EXPECT_EQ(state_->fileMeta["shot.jpg"].size, 35);
      EXPECT_TRUE(state_->unsettledFolders.empty());
    }
    ::unlink(path.c_str());
    state_->ScanAndUpdate(false);
  }
}

// The camera link's word that a shot arrived whole holds for the file it reported, not for what
// another program writes over it before the scan lists it. Without a lease, and where the watch
// has seen nothing of the file (here the folder is watched only from the scan on, as writers
// on a network folder are never seen), a shot rewritten with another size and still being
// written stays out of the list until its writer is done.
TEST_F(ScanTest, AShotReportedWholeThenRewrittenIsNotTakenOnTheLinksWord) {
  struct Restore {
    ~Restore() { base::RefuseLeasesForTesting(false); }
  } restore;
  base::RefuseLeasesForTesting(true);
  Write("shot.jpg", "the shot as the camera link saved it");
  state_->NoteArrivedWhole(master_, {"shot.jpg"});
  std::int64_t written = 0;
  {
    engine::testing::SlowWriter writer(master_ + "/shot.jpg", "another program's", 4096);
    writer.WaitForWrites(2);
    for (int i = 0; i < 2; ++i) {
      state_->ScanAndUpdate(false);
      EXPECT_EQ(List(), std::vector<std::string>{}) << "scan " << i;
    }
    written = writer.Stop();
  }
  state_->ScanAndUpdate(false);
  EXPECT_EQ(List(), (std::vector<std::string>{"shot.jpg"}));
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(state_->fileMeta["shot.jpg"].size, written);
}

// Without a lease (another account's photos) a photo is listed only once the watch saw its
// writer close it: one first looked at while its writer pauses, its times set back, is not
// listed by its times; nor is one that was there before the watch and never written since.
TEST_F(ScanTest, APhotoNotSeenFinishedIsLeftOutWithoutALease) {
  struct Restore {
    ~Restore() { base::RefuseLeasesForTesting(false); }
  } restore;
  base::RefuseLeasesForTesting(true);
  base::MakeDirs(master_ + "/late");
  Write("late/before.jpg", "there before any look");
  {
    engine::testing::PausedWriter writer(master_ + "/late/shot.jpg", "first piece");
    state_->ScanAndUpdate(false);
    EXPECT_EQ(List(), std::vector<std::string>{}) << "taken for whole by its times";
    writer.Write(" and the rest");
  }
  state_->ScanAndUpdate(false);
  EXPECT_EQ(List(), (std::vector<std::string>{"late/shot.jpg"}));
}

TEST_F(ScanTest, AScanOfAMasterFolderLeftMeanwhileStoresNothing) {
  // The old session's a.jpg carries a tag; the new session's a.jpg has none.
  const std::string other = root_ + "/Other";
  base::MakeDirs(other);
  std::ofstream(other + "/a.jpg") << "new session";
  Write("a.jpg");
  std::atomic<bool> switched{false};
  state_->readTag = [&](const std::string& abs) {
    if (abs != master_ + "/a.jpg") return std::string();
    if (!switched.exchange(true)) {
      // The operator picks another Master folder while this scan reads the old one.
      std::unique_lock lock(state_->mu);
      state_->config.cartellaRemote = other;
      state_->ForgetMasterPhotosLocked();
    }
    return std::string("OLD 1");
  };
  state_->ScanAndUpdate(true);
  ASSERT_TRUE(switched);
  state_->ScanAndUpdate(true);
  EXPECT_EQ(List(), (std::vector<std::string>{"a.jpg"}));
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(state_->tagsSalvati.count("a.jpg"), 0u) << state_->tagsSalvati["a.jpg"];
}

// The previous Master folder's tag writes mean nothing in the next one: they are forgotten
// with its photos (a long day of sessions must not keep every tag write ever made), while the
// write count only goes forward, so no reader's snapshot can take an old count for a new one.
TEST_F(ScanTest, LeavingAMasterFolderForgetsItsTagWrites) {
  std::unique_lock lock(state_->mu);
  state_->RecordTagWriteLocked("a.jpg", "7 ROSSI");
  state_->RecordTagWriteLocked("b.jpg", "");
  const std::uint64_t count = state_->tagWriteCount;
  state_->ForgetMasterPhotosLocked();
  EXPECT_TRUE(state_->tagWrittenAt.empty());
  EXPECT_FALSE(state_->TagWrittenSinceLocked("a.jpg", 0));
  EXPECT_EQ(state_->tagWriteCount, count);
  state_->RecordTagWriteLocked("a.jpg", "8 BIANCHI");
  EXPECT_TRUE(state_->TagWrittenSinceLocked("a.jpg", count));
}

TEST_F(ScanTest, DirectionChangeReordersAndCounts) {
  Write("a.jpg");
  Write("b.jpg");
  state_->ScanAndUpdate(false);
  EXPECT_EQ(List(), (std::vector<std::string>{"b.jpg", "a.jpg"}));
  {
    std::unique_lock lock(state_->mu);
    state_->config.ordineDiscendente = false;
  }
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  EXPECT_EQ(List(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(ScanTest, AnEmptiedOrMissingMasterEmptiesTheListButKeepsTheNewest) {
  Write("a.jpg");
  state_->ScanAndUpdate(false);
  EXPECT_EQ(Newest(), "a.jpg");
  unlink((master_ + "/a.jpg").c_str());
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(Newest(), "a.jpg");

  Write("b.jpg");
  state_->ScanAndUpdate(false);
  std::system(("rm -rf '" + master_ + "'").c_str());
  const auto v = Version();
  EXPECT_TRUE(state_->ScanAndUpdate(false));
  EXPECT_EQ(Version(), v + 1);
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(state_->ScanAndUpdate(false));
  EXPECT_EQ(Version(), v + 1);
}

TEST(PhotoPath, ResolvesOnlyExistingFilesInsideTheBase) {
  std::string tmpl = std::string(std::getenv("TMPDIR")) + "/pp.XXXXXX";
  std::string root = mkdtemp(tmpl.data());
  base::MakeDirs(root + "/m/sub");
  std::ofstream(root + "/m/sub/a.jpg") << "x";
  auto p = resolvePhotoPath(root + "/m", "sub/../sub/a.jpg");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.relPath, "sub/../sub/a.jpg");
  EXPECT_EQ(p.absPath, root + "/m/sub/a.jpg");
  EXPECT_FALSE(resolvePhotoPath(root + "/m", "sub/missing.jpg").ok);
  std::ofstream(root + "/outside.jpg") << "x";
  EXPECT_FALSE(resolvePhotoPath(root + "/m", "../outside.jpg").ok);
  EXPECT_FALSE(resolvePhotoPath(root + "/m", "sub").ok);

  EXPECT_TRUE(isValidScanExt(".JPG"));
  EXPECT_TRUE(isValidScanExt(".arw"));
  EXPECT_FALSE(isValidScanExt(".tif"));
  EXPECT_FALSE(isValidScanExt(".BMP"));
  EXPECT_FALSE(isValidScanExt(".gif"));

  std::ofstream(root + "/m/X.JPEG") << "x";
  std::ofstream(root + "/m/.h.jpg") << "x";
  std::ofstream(root + "/m/y.png") << "x";
  base::MakeDirs(root + "/m/dir.jpg");
  EXPECT_EQ(scanExportBasenames(root + "/m"), (std::unordered_set<std::string>{"X"}));
  EXPECT_TRUE(scanExportBasenames("").empty());
  EXPECT_TRUE(scanExportBasenames(root + "/none").empty());
}

// Outputs never go where the session lists photos: the Master and the folders of shots inside
// it, by real path; export folders inside it and folders outside are fine.
TEST(PhotoPath, FoldersTheSessionListsPhotosIn) {
  std::string tmpl = std::string(std::getenv("TMPDIR")) + "/listed.XXXXXX";
  const std::string root = mkdtemp(tmpl.data());
  const std::string master = root + "/S/Master";
  for (const char* d : {"/S/Master/sub/deeper", "/S/Master/Provini", "/S/Master/.hidden",
                        "/S/Master/Copie", "/S/Provini", "/other"}) {
    base::MakeDirs(root + d);
  }
  ASSERT_EQ(symlink(master.c_str(), (root + "/masterlink").c_str()), 0);
  struct Case {
    std::string folder;
    bool listed;
  };
  const Case cases[] = {
      {master, true},
      {master + "/", true},
      {root + "/S/Master/../Master", true},
      {root + "/masterlink", true},
      {master + "/sub", true},
      {master + "/sub/deeper", true},
      {master + "/not-made-yet", true},
      {master + "/Provini", false},  // an export folder by name
      {master + "/Copie", false},    // the copies' folder of the settings
      {master + "/.hidden", false},
      {master + "/Provini/new", false},
      {root + "/S/Provini", false},
      {root + "/S", false},
      {root + "/other", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(FolderListedBySession(master, c.folder, master + "/Copie", root + "/S/Provini"),
              c.listed);
  }
  EXPECT_FALSE(FolderListedBySession("", master, "", ""));
}

TEST(PhotoPath, ExportCopiesMarkThePhotoOfTheirOwnStem) {
  struct Case {
    std::string name;
    std::vector<std::string> list;
    std::unordered_set<std::string> copies;
    std::vector<std::string> marked;
  };
  const Case cases[] = {
      {"names that differ in case are different photos",
       {"Race.JPG", "race.JPG", "sub/RACE.jpg"},
       {"Race"},
       {"Race.JPG"}},
      {"each its own copy", {"Race.JPG", "race.JPG"}, {"Race", "race"}, {"Race.JPG", "race.JPG"}},
      {"a copy of no listed photo's stem marks the photos it matches ignoring case",
       {"DSC01234.ARW", "other.jpg"},
       {"dsc01234"},
       {"DSC01234.ARW"}},
      {"no copies, no marks", {"a.jpg"}, {}, {}},
      {"a pair's copy marks both members", {"P.ARW", "P.JPG", "P.png"}, {"P"}, {"P.ARW", "P.JPG"}},
      {"one name in two folders: each shot its own copy",
       {"a/DSC1.JPG", "b/DSC1.JPG"},
       {"DSC1"},
       {"a/DSC1.JPG"}},
      {"the second shot's copy", {"a/DSC1.JPG", "b/DSC1.JPG"}, {"DSC1_2"}, {"b/DSC1.JPG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> marked;
    for (const auto& [rel, on] : exportMarks(c.list, c.copies)) {
      if (on) marked.push_back(rel);
    }
    std::sort(marked.begin(), marked.end());
    std::vector<std::string> want = c.marked;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(marked, want);
  }
}

TEST(PhotoSort, NaturalCompareFold) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"abc", "abc", 0},
      {"abc", "abcd", -1},
      {"B", "a", 1},
      {"file2", "file10", -1},
      {"file002", "file2", 1},
      {"IMG_9", "img_10", -1},
      {"a2", "A10", -1},
      {"x01", "x1", 1},
      {"", "", 0},
      {"a", "", 1},
      {"0", "00", -1},
      {"img_12a", "IMG_12B", -1},
      {"99999999999999999999", "100000000000000000000", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(naturalCompareFold(c.a, c.b), c.want);
    EXPECT_EQ(naturalCompareFold(c.b, c.a), -c.want);
  }
}

TEST(PhotoSort, SortRulesGroupThenOrder) {
  struct P {
    std::string rel, tag, color;
    std::int64_t mtime;
    int rating;
  };
  auto fields = [](const P& p) {
    return PhotoSortFields{p.rel, p.tag, p.mtime, p.color, p.rating};
  };
  const std::vector<P> photos = {
      {"c.jpg", "", "blue", 3, 0},
      {"a10.jpg", "12", "", 1, 5},
      {"a9.jpg", "9", "red", 2, 2},
      {"b.jpg", " ", "purple", 4, 1},
  };
  struct Case {
    const char* sortBy;
    bool desc;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"name", false, {"a9.jpg", "a10.jpg", "b.jpg", "c.jpg"}},
      {"name", true, {"c.jpg", "b.jpg", "a10.jpg", "a9.jpg"}},
      {"whatever", false, {"a9.jpg", "a10.jpg", "b.jpg", "c.jpg"}},
      {"tag", false, {"a9.jpg", "a10.jpg", "b.jpg", "c.jpg"}},
      {"tag", true, {"a10.jpg", "a9.jpg", "c.jpg", "b.jpg"}},
      {"date", false, {"a10.jpg", "a9.jpg", "c.jpg", "b.jpg"}},
      {"date", true, {"b.jpg", "c.jpg", "a9.jpg", "a10.jpg"}},
      {"color", false, {"a9.jpg", "c.jpg", "a10.jpg", "b.jpg"}},
      {"color", true, {"c.jpg", "a9.jpg", "b.jpg", "a10.jpg"}},
      {" RATING ", true, {"a10.jpg", "a9.jpg", "b.jpg", "c.jpg"}},
      {"rating", false, {"b.jpg", "a9.jpg", "a10.jpg", "c.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sortBy) + (c.desc ? " desc" : " asc"));
    auto list = photos;
    sortTetherPhotos(list, c.sortBy, c.desc, fields);
    std::vector<std::string> got;
    for (const auto& p : list) got.push_back(p.rel);
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(sanitizeSortBy(" RATING "), "rating");
  EXPECT_EQ(sanitizeSortBy("size"), "name");
  EXPECT_EQ(colorSortRank(" Yellow "), 2);
  EXPECT_EQ(colorSortRank("purple"), 99);
  EXPECT_EQ(colorSortRank(""), 99);
}

}  // namespace
}  // namespace session
