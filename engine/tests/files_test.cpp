#include "engine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_version.h"
#include "base/folder_watch.h"
#include "base/paths.h"
#include "engine/tests/slow_writer.h"

namespace engine {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/files.XXXXXX";
    root_ = mkdtemp(tmpl.data());
    ASSERT_FALSE(root_.empty());
  }
  void Touch(const std::string& rel) {
    base::MakeDirs(base::DirName(root_ + "/" + rel));
    std::ofstream(root_ + "/" + rel) << "x";
  }
  std::string root_;
};

TEST_F(FilesTest, ExistenceChecks) {
  Touch("a.jpg");
  base::MakeDirs(root_ + "/d");
  ASSERT_EQ(symlink((root_ + "/a.jpg").c_str(), (root_ + "/link.jpg").c_str()), 0);
  EXPECT_FALSE(fileExists(""));
  EXPECT_FALSE(fileExists("   "));
  EXPECT_FALSE(dirExists(""));
  EXPECT_TRUE(fileExists(root_ + "/a.jpg"));
  EXPECT_TRUE(fileExists(root_ + "/link.jpg"));
  EXPECT_FALSE(fileExists(root_ + "/d"));
  EXPECT_TRUE(dirExists(root_ + "/d"));
  EXPECT_FALSE(dirExists(root_ + "/a.jpg"));
  EXPECT_FALSE(fileExists(root_ + "/missing"));
}

TEST(PhotoTypes, IgnoredFilesAndExtensions) {
  struct Case {
    const char* path;
    bool ignored;
  };
  const Case ignored[] = {
      {"", true},          {"/x/.hidden.jpg", true},
      {"Thumbs.DB", true}, {"/a/DESKTOP.INI", true},
      {"/a/b.jpg", false}, {"desktop.ini.jpg", false},
      {".tmp_123", true},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsIgnoredSystemFile(c.path), c.ignored);
  }
  EXPECT_TRUE(IsSupportedPhotoExt(" .JPG "));
  EXPECT_TRUE(IsSupportedPhotoExt(".HeIc"));
  EXPECT_FALSE(IsSupportedPhotoExt("jpg"));
  EXPECT_FALSE(IsSupportedPhotoExt(".gif"));
  EXPECT_TRUE(IsRawExt(".ARW"));
  EXPECT_FALSE(IsRawExt(".jpg"));
  EXPECT_EQ(standardExtensions().size(), 7u);
  EXPECT_EQ(rawExtensions().size(), 12u);
  EXPECT_EQ(exportSubfolderNames().size(), 14u);
  EXPECT_TRUE(IsExportSubfolder("/x/Selezionate"));
  EXPECT_FALSE(IsExportSubfolder("/x/Master"));
}

TEST_F(FilesTest, ResolveSafePathStaysStrictlyInsideTheBase) {
  Touch("sub/p.jpg");
  base::MakeDirs(root_ + "/outside");
  base::MakeDirs(root_ + "/base/in");
  Touch("base/in/x.jpg");
  Touch("outside/secret.jpg");
  const std::string b = root_ + "/base";
  ASSERT_EQ(symlink((root_ + "/outside").c_str(), (b + "/out").c_str()), 0);

  struct Case {
    const char* rel;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {"in/x.jpg", true, b + "/in/x.jpg"},
      {"///in/x.jpg", true, b + "/in/x.jpg"},
      {"in/../in/x.jpg", true, b + "/in/x.jpg"},
      {"in/new.jpg", true, b + "/in/new.jpg"},  // not there yet
      {"../outside/secret.jpg", false, ""},
      {"in/../../outside/secret.jpg", false, ""},
      {".", false, ""},
      {"", false, ""},
      {"/", false, ""},
      {"..hidden", false, ""},
      {"out/secret.jpg", false, ""},   // link leading out
      {"out/not-yet.jpg", false, ""},  // not there yet, under a link out
      {"out/deeper/not-yet.jpg", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto [path, ok] = resolveSafePath(b, c.rel);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(path, c.want);
  }
  EXPECT_FALSE(resolveSafePath("", "a.jpg").second);
}

TEST(SameNormDir, ComparesCleanedAbsolutePaths) {
  EXPECT_TRUE(sameNormDir("/a/b", "/a/b/"));
  EXPECT_TRUE(sameNormDir("/a//b", "/a/b"));
  EXPECT_TRUE(sameNormDir("/a/./c/../b", "/a/b"));
  EXPECT_FALSE(sameNormDir("/a/B", "/a/b"));
  EXPECT_FALSE(sameNormDir("", "/a"));
  EXPECT_FALSE(sameNormDir(" ", " "));
}

TEST_F(FilesTest, AtomicWriteCreatesTheFolderAndLeavesNoTemporary) {
  const std::string target = root_ + "/new/deeper/config.json";
  ASSERT_TRUE(atomicWriteFile(target, "{}", 0644).ok());
  std::ifstream in(target);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, "{}");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(atomicWriteFile(target, "{\"a\":1}", 0644).ok());

  // A rename over a folder fails; the temporary file must be gone.
  base::MakeDirs(root_ + "/new/deeper/blocker/inner");
  auto st2 = atomicWriteFile(root_ + "/new/deeper/blocker", "x", 0644);
  EXPECT_FALSE(st2.ok());
  EXPECT_FALSE(st2.error().empty());
  DIR* d = opendir((root_ + "/new/deeper").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    EXPECT_FALSE(IsOurTemporaryName(e->d_name)) << e->d_name;
  }
  closedir(d);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  if (d) closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FilesTest, AnOutputTakesAFreeNameAndReplacesOnlyWhatIsAccepted) {
  const std::function<bool(const std::string&)> onlyOld = [](const std::string& p) {
    return ReadText(p) == "old output";
  };
  struct Case {
    const char* before;  // nullptr: no file there
    bool written;
    const char* after;
  };
  const Case kCases[] = {
      {nullptr, true, "new"},
      {"old output", true, "new"},
      {"a photo", false, "a photo"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before ? c.before : "free");
    const std::string dir = root_ + "/out" + std::to_string(&c - kCases);
    const std::string target = dir + "/IMG_0001.jpg";
    if (c.before) {
      base::MakeDirs(dir);
      std::ofstream(target) << c.before;
    }
    const base::Status st = atomicWriteNewOrReplace(target, "new", 0644, onlyOld);
    EXPECT_EQ(st.ok(), c.written) << st.error();
    EXPECT_EQ(ReadText(target), c.after);
    if (!c.written) {
      EXPECT_NE(st.error().find(target), std::string::npos) << "names the file";
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{"IMG_0001.jpg"}) << "no temporary is left";
  }
}

TEST_F(FilesTest, OurTemporariesAreRecognisedAndOnlyStaleOnesRemoved) {
  struct Name {
    std::string_view name;
    bool ours;
  };
  constexpr Name kNames[] = {
      {".korvane-123-456.tmp", true}, {".korvane-proof-1-2.tmp", true}, {".tmp_123456", true},
      {".korvane-.tmp", false},       {".tmp_notours", false},          {".tmp_", false},
      {"korvane-1-2.tmp", false},     {"IMG_0001.jpg", false},
  };
  for (const auto& n : kNames) EXPECT_EQ(IsOurTemporaryName(n.name), n.ours) << n.name;

  // A write leaves nothing, and what it writes meanwhile carries our name.
  ASSERT_TRUE(atomicWriteFile(root_ + "/t/settings.json", "{}").ok());
  EXPECT_EQ(Names(root_ + "/t"), std::vector<std::string>{"settings.json"});

  const std::string dir = root_ + "/t";
  // Written by this very process: a young one is a live write.
  const std::string live = ".korvane-" + std::to_string(::getpid()) + "-2.tmp";
  for (const std::string n : {".korvane-9-1.tmp", ".tmp_77", ".tmp_notours", live.c_str()}) {
    std::ofstream(dir + "/" + n) << "x";
  }
  base::MakeDirs(dir + "/.korvane-9-3.tmp");  // a folder is never ours to remove
  const struct timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  for (const char* n : {".korvane-9-1.tmp", ".tmp_77", ".tmp_notours", ".korvane-9-3.tmp"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + n).c_str(), old, 0), 0);
  }
  EXPECT_EQ(RemoveStaleTemporaries(dir), 2);
  // Sorted as Names sorts: where the live one falls depends on this process's number.
  std::vector<std::string> kept{live, ".korvane-9-3.tmp", ".tmp_notours", "settings.json"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(dir), kept);
  EXPECT_EQ(RemoveStaleTemporaries(root_ + "/missing"), 0);
}

TEST_F(FilesTest, StaleTemporariesGoFromEveryFolderBelow) {
  const struct timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  const std::string live = ".korvane-" + std::to_string(::getpid()) + "-4.tmp";
  for (const std::string& rel :
       std::vector<std::string>{".korvane-1-1.tmp", "Gara/.korvane-1-2.tmp", "Gara/Arrivo/.tmp_42",
                                ".cache/.korvane-1-3.tmp", "Gara/keep.jpg", "Gara/" + live}) {
    Touch(rel);
    // The last one is a live write: too young to be a leftover.
    if (rel != "Gara/" + live) {
      ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/" + rel).c_str(), old, 0), 0);
    }
  }
  // A link to a folder elsewhere is not followed.
  const std::string elsewhere = root_ + "-elsewhere";
  base::MakeDirs(elsewhere);
  std::ofstream(elsewhere + "/.korvane-1-5.tmp") << "x";
  ASSERT_EQ(utimensat(AT_FDCWD, (elsewhere + "/.korvane-1-5.tmp").c_str(), old, 0), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (root_ + "/Gara/link").c_str()), 0);

  EXPECT_EQ(RemoveStaleTemporariesBelow(root_), 4);
  EXPECT_EQ(Names(root_ + "/Gara"), (std::vector<std::string>{live, "Arrivo", "keep.jpg", "link"}));
  EXPECT_TRUE(Names(root_ + "/Gara/Arrivo").empty());
  EXPECT_TRUE(Names(root_ + "/.cache").empty());
  EXPECT_EQ(Names(elsewhere), std::vector<std::string>{".korvane-1-5.tmp"});
}

// A process that stays until the test lets it go, under the program name given.
class Process {
 public:
  explicit Process(const char* name) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (name) ::prctl(PR_SET_NAME, name);
      ::close(release_[1]);  // its end comes when the test closes its own
      char c = 0;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~Process() { End(); }
  pid_t Pid() const { return pid_; }
  void End() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::close(release_[0]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -pid_;  // its number, no longer running
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

// A crash's temporaries go at the next start however young they are, once their writer (the
// number in their name) is surely gone; a write that may be live stays until it is old.
TEST_F(FilesTest, TemporariesOfAWriterNoLongerRunningGoWhateverTheirAge) {
  Process ended(nullptr);
  ended.End();
  Process otherProgram("cp");     // the number of a dead writer, taken by another program
  Process otherKorvane(nullptr);  // named as this test program: a Korvane's live write
  struct Case {
    const char* name;
    pid_t pid;
    bool removed;
  };
  const Case cases[] = {
      {"writer no longer running", -ended.Pid(), true},
      {"its number now another program's", otherProgram.Pid(), true},
      {"another Korvane running", otherKorvane.Pid(), false},
      {"this process", ::getpid(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.pid, 0);
    const std::string name = ".korvane-" + std::to_string(c.pid) + "-7.tmp";
    Touch("crash/" + name);
    Touch("crash/.tmp_5");  // an earlier version's name carries no number: its age decides
    EXPECT_EQ(RemoveStaleTemporaries(root_ + "/crash"), c.removed ? 1 : 0);
    EXPECT_EQ(engine::fileExists(root_ + "/crash/" + name), !c.removed);
    EXPECT_TRUE(engine::fileExists(root_ + "/crash/.tmp_5"));
    ::unlink((root_ + "/crash/" + name).c_str());
  }
}

TEST_F(FilesTest, AReplacementHappensOnlyWhileTheFileIsTheOneRead) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> meanwhile;  // what another program does
    std::string_view error;                             // "" when ours is written
    // What another program does once ours is written and synced, just before the swap.
    std::function<void(const std::string&)> atSwap = {};
    // What it does after our last check for a writer, just before the exchange.
    std::function<void(const std::string&)> atExchange = {};
  };
  // Refused at once while our lease holds; the lease is broken all the same.
  const auto openForWriting = [](const std::string& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  };
  const Case cases[] = {
      {"left alone", [](const std::string&) {}, ""},
      {"saved anew by a rename over it",
       [](const std::string& p) {
         std::ofstream(p + ".new") << "their new picture";
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       kErrChangedMeanwhile},
      {"saved anew by a rename, same size and times",
       [](const std::string& p) {
         std::ofstream(p + ".new") << "their_picture";
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (p + ".new").c_str(), times, 0), 0);
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       kErrChangedMeanwhile},
      {"still being written",
       [](const std::string& p) { std::ofstream(p, std::ios::app) << " and more"; },
       kErrChangedMeanwhile},
      {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); },
       kErrChangedMeanwhile},
      {"opened for writing between our last check and our swap", [](const std::string&) {},
       kErrStillBeingWritten, openForWriting},
      // The swap happens, and is undone once the broken lease is seen.
      {"opened for writing after our last check, just before the exchange",
       [](const std::string&) {}, kErrStillBeingWritten, {}, openForWriting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/photo.jpg";
    std::ofstream(path, std::ios::trunc) << "their picture";
    const auto read = base::VersionOf(path);
    ASSERT_TRUE(read);
    c.meanwhile(path);
    std::ifstream in0(path);
    const std::string before((std::istreambuf_iterator<char>(in0)), {});
    SetBeforeSwapHookForTesting(c.atSwap);
    SetBeforeExchangeHookForTesting(c.atExchange);
    const base::Status st = atomicReplaceIfUnchanged(path, "our edit", *read);
    SetBeforeSwapHookForTesting({});
    SetBeforeExchangeHookForTesting({});
    const bool written = c.error.empty();
    EXPECT_EQ(st.ok(), written) << (st.ok() ? "" : st.error());
    std::ifstream in(path);
    const std::string after((std::istreambuf_iterator<char>(in)), {});
    if (written) {
      EXPECT_EQ(after, "our edit");
    } else {
      EXPECT_NE(st.error().find(c.error), std::string::npos) << st.error();
      EXPECT_EQ(after, before) << "what the other program left stays";
      EXPECT_EQ(engine::fileExists(path), !before.empty());
    }
    EXPECT_EQ(Names(root_), before.empty() && !written ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"photo.jpg"})
        << "no temporary is left";
    ::unlink(path.c_str());
  }
}

// A program that has the file open for writing and pauses (times set back, nothing changed
// since we read it): our replacement is abandoned and never unlinks the file it writes into.
// The same holds where no lease can be had (a file of another owner): the folder watch saw it
// modified and not closed. There, a file is replaced only once the watch saw it closed.
TEST_F(FilesTest, AReplacementNeverUnlinksAFileAnotherProgramIsWriting) {
  struct Way {
    const char* name;
    bool leases;
  };
  for (const Way way : {Way{"read lease", true}, Way{"folder watch, no lease", false}}) {
    SCOPED_TRACE(way.name);
    const std::string dir = root_ + "/" + (way.leases ? "lease" : "watch");
    base::MakeDirs(dir);
    const std::string before = dir + "/before.jpg";
    std::ofstream(before) << "there before the watch began";
    base::WriteWatch::Shared().Watch(dir);
    base::RefuseLeasesForTesting(!way.leases);
    const std::string path = dir + "/photo.jpg";
    {
      testing::PausedWriter writer(path, "first piece");
      const auto read = base::VersionOf(path);
      ASSERT_TRUE(read);
      const base::Status st = atomicReplaceIfUnchanged(path, "our edit", *read);
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().find(kErrStillBeingWritten), std::string::npos) << st.error();
      EXPECT_NE(st.error().find("ancora in scrittura"), std::string::npos);
      EXPECT_TRUE(writer.StillLinked());
      writer.Write(" second piece");
      // Noted whole earlier, rewritten since with another size: still being written.
      const base::Status again = atomicReplaceIfUnchanged(path, "our edit", *base::VersionOf(path));
      EXPECT_NE(again.error().find(kErrStillBeingWritten), std::string::npos) << again.error();
      writer.Close();
    }
    std::ifstream in(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "first piece second piece");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"before.jpg", "photo.jpg"}))
        << "no temporary is left";
    // Once its writer is done, the photo is ours to replace.
    EXPECT_TRUE(atomicReplaceIfUnchanged(path, "our edit", *base::VersionOf(path)).ok());
    // Without a lease, a file nothing was seen of since the watch began is left alone: its
    // writer may only be pausing.
    const base::Status unseen =
        atomicReplaceIfUnchanged(before, "our edit", *base::VersionOf(before));
    EXPECT_EQ(unseen.ok(), way.leases) << (unseen.ok() ? "" : unseen.error());
    if (!way.leases) {
      EXPECT_NE(unseen.error().find(kErrWriterNotSeen), std::string::npos);
    }
    base::RefuseLeasesForTesting(false);
  }
}

// Without a lease (a file of another owner), a file the watch saw closed is replaced only while
// the watch has seen nothing of it since: a writer that opens it just before our swap and puts
// its size and times back, whether it closes the file again or holds it open, keeps its file and
// every byte it writes.
TEST_F(FilesTest, WithoutALeaseAWriterComingJustBeforeTheSwapKeepsItsFile) {
  struct Case {
    const char* name;
    bool closes;        // the writer closes the file before our swap
    std::string after;  // the file once the writer is done
  };
  const Case cases[] = {
      {"rewritten with the same size, times put back, closed", true, "THEIR PICTURE"},
      {"written with its times put back, left open", false, "THEIR PICTURE and more"},
  };
  struct Restore {
    ~Restore() {
      SetBeforeSwapHookForTesting({});
      base::RefuseLeasesForTesting(false);
    }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root_ + "/no-lease-" + std::to_string(&c - cases);
    base::MakeDirs(dir);
    base::WriteWatch::Shared().Watch(dir);
    base::RefuseLeasesForTesting(true);
    const std::string path = dir + "/photo.jpg";
    std::ofstream(path) << "their picture";
    const auto read = base::VersionOf(path);
    ASSERT_TRUE(read);
    int writer = -1;
    SetBeforeSwapHookForTesting([&](const std::string& p) {
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      writer = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(::pwrite(writer, "THEIR PICTURE", 13, 0), 13);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(::futimens(writer, times), 0);
      if (c.closes) {
        ::close(writer);
        writer = -1;
      }
    });
    const base::Status st = atomicReplaceIfUnchanged(path, "our edit", *read);
    SetBeforeSwapHookForTesting({});
    EXPECT_FALSE(st.ok()) << "replaced under its writer";
    if (!st.ok()) {
      EXPECT_NE(st.error().find(kErrStillBeingWritten), std::string::npos) << st.error();
      EXPECT_TRUE(base::SameVersion(*base::VersionOf(path), *read))
          << "the writer put size and times back";
    }
    if (writer >= 0) {
      ASSERT_EQ(::pwrite(writer, " and more", 9, 13), 9);
      ::close(writer);
    }
    std::ifstream in(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.after);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"photo.jpg"}) << "no temporary is left";
    base::RefuseLeasesForTesting(false);
  }
}

// Without a lease, a photo seen whole and then written by another program through a shared
// mapping (opened, mapped, its descriptor closed: no write or close event comes until the
// mapping goes) is not replaced while it is held; its save is never lost under a tag.
TEST_F(FilesTest, APhotoWrittenThroughAMappingIsNotReplacedWhileItIsHeld) {
  const std::string dir = root_ + "/mapped";
  base::MakeDirs(dir);
  base::WriteWatch::Shared().Watch(dir);
  base::RefuseLeasesForTesting(true);
  struct Restore {
    ~Restore() { base::RefuseLeasesForTesting(false); }
  } restore;
  const std::string path = dir + "/photo.jpg";
  const std::string whole(8000, 'w');
  std::ofstream(path, std::ios::binary) << whole;
  ASSERT_TRUE(base::WholeVersion(path)) << "seen written and closed";
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, whole.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  ::close(fd);
  for (int piece = 0; piece < 3; ++piece) {
    SCOPED_TRACE(piece);
    std::memset(static_cast<char*>(map) + piece * 2000, 'm', 2000);
    const base::Status tag = atomicReplaceIfUnchanged(path, "our edit", *base::VersionOf(path));
    ASSERT_FALSE(tag.ok()) << "a tag during the other program's save";
    EXPECT_NE(tag.error().find(kErrWriterNotSeen), std::string::npos) << tag.error();
  }
  std::memset(static_cast<char*>(map) + 6000, 'm', 2000);
  ::munmap(map, whole.size());
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(8000, 'm'))
      << "the other program's save is whole";
  EXPECT_TRUE(atomicReplaceIfUnchanged(path, "our edit", *base::VersionOf(path)).ok())
      << "the mapping gone, the photo is ours to replace";
}

TEST_F(FilesTest, ACacheWriteNeverMakesItsFolderAgain) {
  // The folder was renamed away meanwhile: no ghost folder appears under its old name.
  const std::string gone = root_ + "/Master/.cache/thumb.jpg";
  EXPECT_FALSE(atomicWriteStampedFile(gone, "x", 0644, 0).ok());
  EXPECT_FALSE(dirExists(root_ + "/Master"));
  base::MakeDirs(root_ + "/Master/.cache");
  EXPECT_TRUE(atomicWriteStampedFile(gone, "x", 0644, 0).ok());
}

TEST_F(FilesTest, AtomicWriteIntoAnUnwritableFolderFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  base::MakeDirs(root_ + "/ro");
  chmod((root_ + "/ro").c_str(), 0555);
  EXPECT_FALSE(atomicWriteFile(root_ + "/ro/f", "x", 0644).ok());
  chmod((root_ + "/ro").c_str(), 0755);
}

TEST_F(FilesTest, ResourcesDirPrefersTheBundleLayout) {
  base::MakeDirs(root_ + "/app/Contents/MacOS");
  EXPECT_EQ(resolveResourcesDirFor(root_ + "/app/Contents/MacOS/korvane", "/"),
            root_ + "/app/Contents/MacOS");
  base::MakeDirs(root_ + "/app/Contents/Resources");
  EXPECT_EQ(resolveResourcesDirFor(root_ + "/app/Contents/MacOS/korvane", "/"),
            root_ + "/app/Contents/Resources");
  EXPECT_EQ(resolveResourcesDirFor("./bin/korvane", "/opt/k"), "/opt/k/bin");
  EXPECT_EQ(resolveResourcesDirFor("bin/korvane", ""), "");
  EXPECT_EQ(resolveResourcesDirFor("", "/"), "");
  EXPECT_FALSE(resolveResourcesDir().empty());
}

}  // namespace
}  // namespace engine
