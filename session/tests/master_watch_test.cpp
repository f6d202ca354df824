/*
 * Runs the folder watch, and the scan tick built on it, against real temporary directories changed
 * with real file operations. The watch works as a handshake: Due returns a plan saying whether and
 * where to walk, and Walked reports that walk as done, so a change stays pending between the two.
 * The first Due asks for a full walk, which the tests use up before the change they want to
 * observe. Time is passed in rather than waited for, so safety walks are reached by adding to a
 * fixed start. The MasterWatchTest cases check the plans alone, while the ScanTickTest cases check
 * the list, tags and marks that AppState ends up with.
 */
#include "session/master_watch.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_id.h"
#include "base/folder_watch.h"
#include "base/paths.h"
#include "session/app_state.h"
#include "session/tests/state_fixtures.h"

namespace session {
namespace {

using Clock = MasterWatch::Clock;

// TMPDIR has to be set. mkdtemp overwrites the six X characters in place, which is why it gets the
// buffer of a local, writable string.
std::string MakeTempDir(const char* name) {
  std::string tmpl = std::string(std::getenv("TMPDIR")) + "/" + name + ".XXXXXX";
  return mkdtemp(tmpl.data());
}

// Creates missing parent folders, so one call can also bring new directories into the watched
// tree. An existing file is truncated and rewritten in place, which the watch has to tell apart
// from a rename.
void WriteFile(const std::string& path, const std::string& body = "photo-bytes") {
  base::MakeDirs(base::DirName(path));
  std::ofstream(path) << body;
}

// Rewrites a file the way editors and our own writers do: a new file renamed over the old one.
void ReplaceByRename(const std::string& path, const std::string& body) {
  // The temporary file sits in the target's own folder, so the rename stays on one file system and
  // replaces the old file in one step. The leading dot makes it a hidden name, which the scan does
  // not list.
  const std::string tmp = base::DirName(path) + "/.edit.tmp";
  WriteFile(tmp, body);
  ASSERT_EQ(::rename(tmp.c_str(), path.c_str()), 0);
}

class MasterWatchTest : public ::testing::Test {
 public:
  // Leaves the proof folder uncreated on purpose: a later test needs it to appear after the first
  // walk. The method can be called again to move the fixture to a fresh, empty tree.
  void SetUp() override {
    root_ = MakeTempDir("watch");
    folders_ = {root_ + "/Master", root_ + "/Copie2000", root_ + "/Provini", true};
    base::MakeDirs(folders_.master);
    base::MakeDirs(folders_.folder2000);
  }
  std::string M(const std::string& rel) const { return folders_.master + "/" + rel; }
  // Due at a moment when the safety walk is not, then the walk it asked for.
  MasterWatch::Plan Plan() {
    // Both calls use t0_, so no time passes and a due plan can only come from the first walk or
    // from a change. Confirming the walk at once means a second call shows whether anything was
    // left pending.
    const MasterWatch::Plan plan = watch_->Due(folders_, t0_);
    if (plan.due) watch_->Walked(plan, t0_);
    return plan;
  }
  bool DueThenWalk() { return Plan().due; }

  std::string root_;
  ScanFolders folders_;
  std::unique_ptr<MasterWatch> watch_ = std::make_unique<MasterWatch>();
  Clock::time_point t0_ = Clock::now();
};

TEST_F(MasterWatchTest, WalksOnlyAfterChangesTheScanCanSee) {
  // One change and whether it must cause a walk. A null `before` means the first walk sees empty
  // folders.
  struct Case {
    const char* what;
    std::function<void(MasterWatchTest&)> before;  // part of the tree at the first walk
    std::function<void(MasterWatchTest&)> change;
    bool due;
  };
  const Case cases[] = {
      {"nothing happens", nullptr, [](auto&) {}, false},
      {"a new shot", nullptr, [](auto& t) { WriteFile(t.M("DSC00002.ARW")); }, true},
      {"a photo removed", [](auto& t) { WriteFile(t.M("a.jpg")); },
       [](auto& t) { ::unlink(t.M("a.jpg").c_str()); }, true},
      {"a photo edited through a rename", [](auto& t) { WriteFile(t.M("a.jpg")); },
       [](auto& t) { ReplaceByRename(t.M("a.jpg"), "new tag"); }, true},
      {"a photo touched", [](auto& t) { WriteFile(t.M("a.jpg")); },
       [](auto& t) {
         // Sets access and modification time to 5 seconds after the epoch without touching the
         // content, so a change of metadata alone must count.
         struct timespec times[2] = {{5, 0}, {5, 0}};
         utimensat(AT_FDCWD, t.M("a.jpg").c_str(), times, 0);
       },
       true},
      {"a sidecar written", [](auto& t) { WriteFile(t.M("a.jpg")); },
       [](auto& t) { WriteFile(t.M("a.XMP"), "<x/>"); }, true},
      {"a new sub-folder", nullptr, [](auto& t) { base::MakeDirs(t.M("Batteria 2")); }, true},
      {"a shot in a sub-folder", [](auto& t) { base::MakeDirs(t.M("sub/deeper")); },
       [](auto& t) { WriteFile(t.M("sub/deeper/b.jpg")); }, true},
      {"a sub-folder removed", [](auto& t) { base::MakeDirs(t.M("sub")); },
       [](auto& t) { ::rmdir(t.M("sub").c_str()); }, true},
      {"a sub-folder moved in with its photos", nullptr,
       [](auto& t) {
         // The photo is written outside the Master folder and arrives with its directory in a
         // single rename. No event names the photo itself, so the folder's arrival has to be
         // enough.
         WriteFile(t.root_ + "/outside/c.jpg");
         ::rename((t.root_ + "/outside").c_str(), t.M("moved").c_str());
       },
       true},
      {"a 2000-pixel copy made", nullptr,
       [](auto& t) { WriteFile(t.folders_.folder2000 + "/a.jpg"); }, true},
      {"files the scan never lists", nullptr,
       [](auto& t) {
         // WriteFile also creates the cache and Provini folders inside Master here. Unlike the
         // ordinary new sub-folder above, their arrival must not ask for a walk either.
         WriteFile(t.M("notes.txt"));
         WriteFile(t.M(".hidden.jpg"));
         WriteFile(t.M("scan.tif"));
         WriteFile(t.M(".torchnadgirth_cache/a_thumb.jpg"));
         WriteFile(t.M("Provini/a.jpg"));
         WriteFile(t.folders_.folder2000 + "/log.txt");
       },
       false},
      {"inside a hidden folder", [](auto& t) { base::MakeDirs(t.M(".cache")); },
       [](auto& t) { WriteFile(t.M(".cache/x.jpg")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own tree and its own watch, so files and pending events of one case
    // cannot make the next one due.
    SetUp();
    watch_ = std::make_unique<MasterWatch>();
    if (c.before) c.before(*this);
    EXPECT_TRUE(DueThenWalk());  // the first tick always walks
    // Shows that the first walk settled everything `before` put there; otherwise the check after
    // the change could pass for the wrong reason.
    EXPECT_FALSE(DueThenWalk());
    c.change(*this);
    EXPECT_EQ(DueThenWalk(), c.due);
    EXPECT_FALSE(DueThenWalk());
  }
}

// A walk is confirmed between creating a folder and writing into it. The file is then the only
// news, and it is seen only if the new folder is itself being watched.
TEST_F(MasterWatchTest, SeesShotsInFoldersThatCameLater) {
  EXPECT_TRUE(DueThenWalk());
  base::MakeDirs(M("new"));
  EXPECT_TRUE(DueThenWalk());
  WriteFile(M("new/a.jpg"));
  EXPECT_TRUE(DueThenWalk());
  // The proof folder did not exist at first: a proof made in it still counts.
  base::MakeDirs(folders_.folderProofs);
  EXPECT_TRUE(DueThenWalk());
  WriteFile(folders_.folderProofs + "/a.jpg");
  EXPECT_TRUE(DueThenWalk());
  // The Master folder itself replaced by a new one.
  ASSERT_EQ(::rename(folders_.master.c_str(), (root_ + "/old").c_str()), 0);
  // At this point nothing exists at the Master path, and the loss alone must be due. The next
  // WriteFile creates the folder again along with its photo.
  EXPECT_TRUE(DueThenWalk());
  WriteFile(M("b.jpg"));
  EXPECT_TRUE(DueThenWalk());
  EXPECT_FALSE(DueThenWalk());
  // The previous walk could be explained by the folder reappearing. This second photo proves that
  // the new directory is watched, not the renamed one.
  WriteFile(M("c.jpg"));
  EXPECT_TRUE(DueThenWalk());
}

TEST_F(MasterWatchTest, WalksOnlyTheFoldersThatChanged) {
  base::MakeDirs(M("a/deeper"));
  base::MakeDirs(M("b"));
  EXPECT_TRUE(Plan().full);  // the first walk covers everything
  using Names = std::vector<std::string>;
  // Folder names are relative to Master, with the empty name standing for Master itself. They are
  // compared only for partial plans, since a full plan covers the whole tree.
  struct Case {
    const char* what;
    std::function<void(MasterWatchTest&)> change;
    bool full;
    Names folders;
  };
  const Case cases[] = {
      {"a shot in the Master folder", [](auto& t) { WriteFile(t.M("x.jpg")); }, false, {""}},
      {"shots in two folders",
       [](auto& t) {
         WriteFile(t.M("a/deeper/x.jpg"));
         WriteFile(t.M("b/x.XMP"), "<x/>");
       },
       false, {"a/deeper", "b"}},
      {"a 2000-pixel copy: the marks alone",
       [](auto& t) { WriteFile(t.folders_.folder2000 + "/x.jpg"); }, false, {}},
      {"a folder came: everything", [](auto& t) { base::MakeDirs(t.M("a/new")); }, true, {}},
  };
  // The cases share one tree and one watch, so their order matters: each must end with nothing due
  // before the next change is made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(*this);
    MasterWatch::Plan plan = Plan();
    // Sorted because the order in which the plan names its folders is not part of what is tested.
    std::sort(plan.folders.begin(), plan.folders.end());
    EXPECT_TRUE(plan.due);
    EXPECT_EQ(plan.full, c.full);
    if (!c.full) {
      EXPECT_EQ(plan.folders, c.folders);
    }
    EXPECT_FALSE(Plan().due);
  }
}

TEST_F(MasterWatchTest, WalksEverythingWhenTheFoldersChangeAndAtTheSafetyRhythm) {
  EXPECT_TRUE(DueThenWalk());
  // The interval used below is the one for local folders, so the temporary directory must not be
  // on a network file system.
  ASSERT_FALSE(base::OnNetworkFileSystem(folders_.master));
  const auto safety = MasterWatch::kLocalSafetyWalk;
  EXPECT_FALSE(watch_->Due(folders_, t0_ + safety - std::chrono::seconds(1)).due);
  // A partial walk does not put the safety walk off.
  WriteFile(M("a.jpg"));
  auto plan = watch_->Due(folders_, t0_ + std::chrono::seconds(1));
  EXPECT_FALSE(plan.full);
  watch_->Walked(plan, t0_ + std::chrono::seconds(1));
  // The full walk was at t0_ and the partial one a second later. The safety walk is still due at
  // t0_ + safety, not a second after that, because only full walks restart the interval.
  plan = watch_->Due(folders_, t0_ + safety);
  EXPECT_TRUE(plan.due && plan.full);
  // Recorded at t0_ because the loop below goes through Plan(), which also asks at t0_.
  watch_->Walked(plan, t0_);
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type. The changes add up on the same folders_, and each must cause exactly one full
  // walk, even when the new path does not exist on disk.
  for (auto change : {+[](ScanFolders& f) { f.descending = false; },
                      +[](ScanFolders& f) { f.folderProofs = f.master + "/../Proofs2"; },
                      +[](ScanFolders& f) { f.master += "/../Other"; }}) {
    change(folders_);
    plan = Plan();
    EXPECT_TRUE(plan.due && plan.full);
    EXPECT_FALSE(DueThenWalk());
  }
}

TEST_F(MasterWatchTest, ADueWalkIsNotForgottenUntilItRan) {
  EXPECT_TRUE(DueThenWalk());
  WriteFile(M("a.jpg"));
  // Due is called without Walked, so asking must not use up the change; only the confirmation
  // below does.
  EXPECT_TRUE(watch_->Due(folders_, t0_).due);
  // The tick could not scan (another scan ran): the next one still walks.
  const auto plan = watch_->Due(folders_, t0_);
  EXPECT_TRUE(plan.due);
  watch_->Walked(plan, t0_);
  EXPECT_FALSE(watch_->Due(folders_, t0_).due);
}

TEST_F(MasterWatchTest, AnOverflowedQueueWalksAndKeepsWatching) {
  long limit = 0;
  // The limit stays 0 if it cannot be read, and the test is then skipped. It is also skipped above
  // a million, where filling the queue would take too long.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 1'000'000) GTEST_SKIP() << "queue limit " << limit;
  base::MakeDirs(M("sub"));
  EXPECT_TRUE(DueThenWalk());
  // Three events a round (created, written, removed) of a name the scan ignores.
  const std::string junk = M("junk.txt");
  // With a limit of 16384 this makes 5461 + 100 = 5561 rounds, or 16683 events, 299 more than fit.
  // Due is not called inside the loop, so nothing drains the queue meanwhile.
  for (long i = 0; i < limit / 3 + 100; ++i) {
    const int fd = ::open(junk.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink(junk.c_str());
  }
  // Events of junk.txt alone would not be due. Once the queue overflows, the kernel drops events,
  // so any change may have been lost and a walk is the only way to know.
  EXPECT_TRUE(DueThenWalk());
  EXPECT_FALSE(DueThenWalk());
  WriteFile(M("sub/a.jpg"));
  EXPECT_TRUE(DueThenWalk());
}

TEST_F(MasterWatchTest, TellsPhotosRenamedInWholeFromPhotosStillWritten) {
  base::MakeDirs(M("sub"));
  EXPECT_TRUE(DueThenWalk());
  ReplaceByRename(M("saved.jpg"), "a whole shot");        // a tether program's save
  ReplaceByRename(M("sub/saved.ARW"), "a whole shot");    // in a sub-folder too
  WriteFile(M("copied.jpg"), "the first piece");          // a copy in progress
  ReplaceByRename(M("touched.jpg"), "renamed in");        // renamed in, then written again
  // The append cancels the earlier rename: a file written after it arrived may still be growing,
  // so it must not be listed as whole.
  std::ofstream(M("touched.jpg"), std::ios::app) << " and more";
  const auto plan = Plan();
  std::vector<std::string> whole = plan.arrivedWhole;
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(whole, (std::vector<std::string>{"saved.jpg", "sub/saved.ARW"}));
  EXPECT_TRUE(Plan().arrivedWhole.empty()) << "told once";
}

TEST_F(MasterWatchTest, FollowsTheMasterPathWhenItLeadsToAnotherFolder) {
  struct Case {
    // The loop picks its setup by the beginning of this text, so rewording a case also means
    // changing the starts_with checks.
    std::string what;
    std::function<bool(const std::string& root, const std::string& other)> change;
  };
  const Case cases[] = {
      {"a Master folder given as a link, then retargeted",
       [](const std::string& root, const std::string& other) {
         return ::unlink((root + "/Gara").c_str()) == 0 &&
                ::symlink(other.c_str(), (root + "/Gara").c_str()) == 0;
       }},
      {"its parent folder renamed, another put in its place",
       [](const std::string& root, const std::string& other) {
         // The folder holding `other` takes the name Evento, so the unchanged path
         // root/Evento/Master now leads to what was Nuovo/Master. Neither Master directory sees a
         // change in its own contents.
         return ::rename((root + "/Evento").c_str(), (root + "/Evento-vecchio").c_str()) == 0 &&
                ::rename(base::DirName(other).c_str(), (root + "/Evento").c_str()) == 0;
       }},
      {"a folder mounted on it unmounted",
       [](const std::string&, const std::string&) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = MakeTempDir("follow");
    const std::string first = root + "/Evento/Master";
    const std::string other = root + "/Nuovo/Master";
    base::MakeDirs(first);
    base::MakeDirs(other);
    ScanFolders folders{first, "", "", true};
    bool mounted = false;
    if (c.what.starts_with("a Master folder given as a link")) {
      ASSERT_EQ(::symlink(first.c_str(), (root + "/Gara").c_str()), 0);
      folders.master = root + "/Gara";
    } else if (c.what.starts_with("a folder mounted")) {
      // The Master path shows `other` through a bind mount, then the mount goes.
      mounted = ::mount(other.c_str(), first.c_str(), nullptr, MS_BIND, nullptr) == 0;
      if (!mounted) continue;  // mounting needs root
    }
    MasterWatch watch;
    auto plan = watch.Due(folders, t0_);
    ASSERT_TRUE(plan.due && plan.full);
    watch.Walked(plan, t0_);
    ASSERT_FALSE(watch.Due(folders, t0_).due);

    if (mounted) {
      // MNT_DETACH takes the mount off the path even while something still holds it open, as a
      // watch may; a plain unmount could fail as busy.
      ASSERT_EQ(::umount2(first.c_str(), MNT_DETACH), 0);
    } else {
      ASSERT_TRUE(c.change(root, other));
    }
    plan = watch.Due(folders, t0_ + std::chrono::seconds(1));
    EXPECT_TRUE(plan.due && plan.full) << "the path leads elsewhere: a full walk";
    watch.Walked(plan, t0_ + std::chrono::seconds(1));
    EXPECT_FALSE(watch.Due(folders, t0_ + std::chrono::seconds(2)).due);
    // The folder now behind the path is the one watched.
    WriteFile(base::RealPath(folders.master) + "/DSC00009.ARW");
    // The photo was written through the resolved path, straight into the directory now behind it.
    // A watch still attached to the earlier directory would miss it.
    EXPECT_TRUE(watch.Due(folders, t0_ + std::chrono::seconds(3)).due);
  }
}

TEST_F(MasterWatchTest, FoldersItCannotWatchAreLoggedOnceAndWalkedAtTheSafetyRhythm) {
  base::MakeDirs(M("a"));
  base::MakeDirs(M("b"));
  std::vector<std::string> logged;
  // Room for the Master folder's own watch only, as when the system's limit is reached.
  MasterWatch watch([&](const std::string& line) { logged.push_back(line); }, 1);
  auto plan = watch.Due(folders_, t0_);
  ASSERT_TRUE(plan.due && plan.full);
  watch.Walked(plan, t0_);
  EXPECT_FALSE(watch.Due(folders_, t0_ + std::chrono::seconds(1)).due) << "not every tick";
  // The Master folder's own level is still watched.
  WriteFile(M("new.jpg"));
  plan = watch.Due(folders_, t0_ + std::chrono::seconds(2));
  EXPECT_TRUE(plan.due && !plan.full);
  watch.Walked(plan, t0_ + std::chrono::seconds(2));
  // A shot in an unwatched folder waits for the safety walk, which comes at the short rhythm.
  WriteFile(M("a/shot.jpg"));
  EXPECT_FALSE(watch.Due(folders_, t0_ + std::chrono::seconds(3)).due);
  // Counted from the full walk at t0_; the partial walk at two seconds does not move it. The
  // interval is kSafetyWalk instead of kLocalSafetyWalk because some folders have no watch.
  plan = watch.Due(folders_, t0_ + MasterWatch::kSafetyWalk);
  EXPECT_TRUE(plan.due && plan.full);
  watch.Walked(plan, t0_ + MasterWatch::kSafetyWalk);
  // Two folders, a and b, went without a watch and several walks followed, yet only one line may
  // be logged.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Cartella Master"), std::string::npos) << logged[0];
}

// The scan loop's tick on a real state: the list follows the folder, and an idle tick walks
// nothing.
class ScanTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("tick");
    master_ = root_ + "/Master";
    state_ = testing::NewStateOnMaster(root_ + "/data", master_);
    // Tags come from a map instead of the photos, keyed by the path below Master:
    // ".../Master/sub/b.jpg" is looked up as "sub/b.jpg". A tag can thus change with no file
    // event, and a test can tell whether a photo was read again.
    state_->readTag = [this](const std::string& abs) {
      std::lock_guard lock(tagsMu_);
      auto it = tags_.find(abs.substr(master_.size() + 1));
      return it == tags_.end() ? std::string() : it->second;
    };
  }
  // The time never moves, so a true result after the first tick comes from a change in the folders
  // and not from the safety rhythm.
  bool Tick() { return state_->ScanTick(watch_, t0_); }
  std::vector<std::string> List() {
    std::shared_lock lock(state_->mu);
    return state_->immagini;
  }
  std::string Tag(const std::string& rel) {
    std::shared_lock lock(state_->mu);
    auto it = state_->tagsSalvati.find(rel);
    return it == state_->tagsSalvati.end() ? std::string() : it->second;
  }
  void SetTag(const std::string& rel, const std::string& tag) {
    std::lock_guard lock(tagsMu_);
    tags_[rel] = tag;
  }

  std::string root_, master_;
  std::unique_ptr<AppState> state_;
  MasterWatch watch_;
  Clock::time_point t0_ = Clock::now();
  std::mutex tagsMu_;
  std::map<std::string, std::string> tags_;
};

using Names = std::vector<std::string>;

TEST_F(ScanTickTest, ListFollowsTheFolderAndIdleTicksWalkNothing) {
  WriteFile(master_ + "/a.jpg");
  SetTag("a.jpg", "1 Rossi");
  EXPECT_TRUE(Tick());
  EXPECT_EQ(List(), Names{"a.jpg"});
  EXPECT_EQ(Tag("a.jpg"), "1 Rossi");

  // Nothing happened in the folder: nothing is walked.
  SetTag("a.jpg", "2 Verdi");
  // The new tag is only in the map and no file was touched, so the saved tag has to stay old until
  // the rewrite below.
  EXPECT_FALSE(Tick());

  // An outside program rewrites the photo through a rename: the tag is read again.
  ReplaceByRename(master_ + "/a.jpg", "rewritten photo");
  EXPECT_TRUE(Tick());
  EXPECT_EQ(Tag("a.jpg"), "2 Verdi");

  WriteFile(master_ + "/b.jpg");
  EXPECT_TRUE(Tick());
  EXPECT_EQ(List(), (Names{"b.jpg", "a.jpg"}));

  base::MakeDirs(master_ + "/Batteria 1");
  EXPECT_TRUE(Tick());
  WriteFile(master_ + "/Batteria 1/c.jpg");
  EXPECT_TRUE(Tick());
  EXPECT_EQ(List(), (Names{"b.jpg", "a.jpg", "Batteria 1/c.jpg"}));

  ::unlink((master_ + "/b.jpg").c_str());
  EXPECT_TRUE(Tick());
  EXPECT_EQ(List(), (Names{"a.jpg", "Batteria 1/c.jpg"}));
  EXPECT_FALSE(Tick());
}

// Whatever a tick walked, the state is what a full scan of the folder gives.
TEST_F(ScanTickTest, PartialWalksGiveAFullScansResult) {
  {
    // The proof folder lies inside Master here, unlike in the tests above, so proofs must set
    // marks without entering the photo list.
    std::unique_lock lock(state_->mu);
    state_->config.cartella2000 = root_ + "/Copie2000";
    state_->config.cartellaProvini = master_ + "/Provini";
  }
  base::MakeDirs(root_ + "/Copie2000");
  for (const char* rel : {"a.jpg", "sub/b.jpg", "sub/deep/c.ARW", "other/d.jpg"}) {
    WriteFile(master_ + "/" + rel);
  }
  SetTag("sub/b.jpg", "7 Bianchi");
  EXPECT_TRUE(Tick());
  // The steps run in order on one tree and build on each other: the last one moves the folder that
  // earlier steps added a photo and a sidecar to.
  const std::function<void()> steps[] = {
      [&] { WriteFile(master_ + "/sub/e.jpg"); },
      [&] {
        // The tag is set before the sidecar is written, so the walk the sidecar causes finds the
        // new value although the photo itself is unchanged.
        SetTag("sub/deep/c.ARW", "9 Neri");
        WriteFile(master_ + "/sub/deep/c.xmp", "<x/>");
      },
      [&] { WriteFile(root_ + "/Copie2000/D.jpg", testing::OurOutputBytes()); },
      [&] { WriteFile(master_ + "/Provini/a.jpg"); },
      [&] { ::unlink((master_ + "/a.jpg").c_str()); },
      [&] {
        SetTag("other/d.jpg", "3 Gialli");
        ReplaceByRename(master_ + "/other/d.jpg", "edited elsewhere");
        WriteFile(master_ + "/f.jpg");
      },
      [&] {
        // The map is keyed by path, so the tag must also exist under the new name before the move,
        // or the moved photo would read as untagged.
        SetTag("moved/deep/c.ARW", "9 Neri");
        ::rename((master_ + "/sub").c_str(), (master_ + "/moved").c_str());
      },
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i]();
    EXPECT_TRUE(Tick());
    std::vector<std::string> list;
    std::unordered_map<std::string, FileMetaInfo> meta;
    std::unordered_map<std::string, std::string> tags;
    std::unordered_map<std::string, bool> has2000, hasProof;
    {
      // Copies what the tick produced, because the full scan below updates these same members. The
      // block releases the shared lock before that scan starts.
      std::shared_lock lock(state_->mu);
      list = state_->immagini;
      meta = state_->fileMeta;
      tags = state_->tagsSalvati;
      has2000 = state_->foto2000Salvate;
      hasProof = state_->fotoProvSalvate;
    }
    state_->ScanAndUpdate(false);
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(list, state_->immagini);
    EXPECT_EQ(meta.size(), state_->fileMeta.size());
    for (const auto& [rel, info] : state_->fileMeta) {
      // The count check comes first so that operator[] never inserts a missing entry. Together
      // with the equal sizes above, it proves that both maps hold the same photos.
      EXPECT_TRUE(meta.count(rel) && meta[rel].mtimeNs == info.mtimeNs &&
                  meta[rel].size == info.size && meta[rel].xmpMtime == info.xmpMtime)
          << rel;
    }
    EXPECT_EQ(tags, state_->tagsSalvati);
    EXPECT_EQ(has2000, state_->foto2000Salvate);
    EXPECT_EQ(hasProof, state_->fotoProvSalvate);
  }
  std::shared_lock lock(state_->mu);
  // The comparisons above would also pass if tick and full scan missed the same thing, so a few
  // final values are checked outright. The last one shows that the copy D.jpg marks other/d.jpg,
  // whatever the letter case or sub-folder.
  EXPECT_EQ(state_->tagsSalvati.at("moved/deep/c.ARW"), "9 Neri");
  EXPECT_EQ(state_->tagsSalvati.at("other/d.jpg"), "3 Gialli");
  EXPECT_TRUE(state_->foto2000Salvate.count("other/d.jpg"));
}

TEST_F(ScanTickTest, ATickDuringAnotherScanStaysDue) {
  EXPECT_TRUE(Tick());
  WriteFile(master_ + "/a.jpg");
  {
    // The test holds the scan lock on its own thread, so ScanTick has to give up and return false;
    // waiting for the lock would hang here. The new photo must still be due once the lock is
    // released.
    std::lock_guard busy(state_->scanMu);
    EXPECT_FALSE(Tick());
  }
  EXPECT_TRUE(Tick());
  EXPECT_EQ(List(), Names{"a.jpg"});
}

}  // namespace
}  // namespace session
