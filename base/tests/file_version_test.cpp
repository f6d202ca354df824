#include "base/file_version.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/folder_watch.h"
#include "base/paths.h"

namespace base {
namespace {

constexpr const char* kOrdinaryAccountRole = "KORVANE_TEST_ORDINARY_ACCOUNT";

// Korvane run by an ordinary account: this test program, started again by OrdinaryAccount
// below, becomes uid 65534 before anything else and answers one question a line on its
// standard input: "W<folder>" watches it, "w<path>" is the file whole (WholeVersion), "n<path>"
// are its writers known to be none (ReadLease), "x<path>" is it seen being written without a
// lease, "L"/"U" limit the watches to none / lift the
// limit, "P"/"R" pause / resume reading the watch's queue. Each answer is '1' or '0'.
const bool kAsOrdinaryAccount = [] {
  if (std::getenv(kOrdinaryAccountRole) == nullptr) return false;
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const std::string arg = line.substr(1);
    bool yes = true;
    switch (line[0]) {
      case 'W': WriteWatch::Shared().Watch(arg); break;
      case 'w': yes = WholeVersion(arg).has_value(); break;
      case 'n': yes = ReadLease(arg).WritersThen() == Writers::none; break;
      case 'x': {
        const ReadLease lease(arg);
        yes = lease.WritersThen() == Writers::writing && !lease.Leased();
        break;
      }
      case 'L': WriteWatch::Shared().LimitWatchesForTesting(0); break;
      case 'U': WriteWatch::Shared().LimitWatchesForTesting(-1); break;
      case 'P': WriteWatch::Shared().PauseReadingForTesting(true); break;
      case 'R': WriteWatch::Shared().PauseReadingForTesting(false); break;
      default: yes = false;
    }
    std::cout << (yes ? '1' : '0') << std::flush;
  }
  ::_exit(0);
}();

// The ordinary account's Korvane (see kAsOrdinaryAccount), a process of its own with a watch
// of its own, while this process, root, is the other account at work.
class OrdinaryAccount {
 public:
  OrdinaryAccount() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv(kOrdinaryAccountRole, "1", 1);
      char self[] = "/proc/self/exe";
      char* argv[] = {self, nullptr};
      ::execv(self, argv);
      ::_exit(4);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~OrdinaryAccount() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Ask(char what, const std::string& arg = "") {
    const std::string line = what + arg + "\n";
    char c = 0;
    return ::write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
           ::read(from_, &c, 1) == 1 && c == '1';
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// Lets every account pass through the folders above `dir` up to the test's own private folder
// (the one holding TMPDIR, removed after the run): search only.
void ReachableByOthers(const std::string& dir) {
  const std::string top = DirName(std::getenv("TMPDIR"));
  for (std::string at = dir; at.size() > 1 && at.rfind(top, 0) == 0; at = DirName(at)) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
      ::chmod(at.c_str(), (st.st_mode & 07777) | 0011);
    }
  }
}

std::string MakeDir() {
  std::string tmpl = std::string(std::getenv("TMPDIR")) + "/version.XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// Appends a piece to `path` every 50 ms, holding it open, until stopped: a card reader or a
// network copy writing a photo. Returns once the first piece is written.
std::jthread SlowWriter(const std::string& path) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  std::jthread writer([path, started](std::stop_token stop) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    while (!stop.stop_requested()) {
      out << std::string(4096, 'x') << std::flush;
      *started = true;
      started->notify_one();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  started->wait(false);
  return writer;
}

// The rule and its fallback where leases are not available both tell a photo that grows.
TEST(WholeVersions, APhotoStillBeingWrittenIsNotWhole) {
  struct Case {
    const char* name;
    std::function<std::vector<std::optional<FileVersion>>(std::span<const std::string>)> judge;
  };
  const Case cases[] = {
      {"writers known", [](std::span<const std::string> p) { return WholeVersions(p); }},
      {"two looks",
       [](std::span<const std::string> p) {
         std::vector<std::optional<FileVersion>> seen;
         for (const auto& path : p) seen.push_back(VersionOf(path));
         return SettledByLooks(p, std::move(seen));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeDir();
    std::ofstream(dir + "/still.jpg") << "a whole photo";
    std::ofstream(dir + "/growing.jpg") << "the first piece";
    MakeDirs(dir + "/folder.jpg");
    const std::vector<std::string> paths = {dir + "/still.jpg", dir + "/growing.jpg",
                                            dir + "/missing.jpg", dir + "/folder.jpg"};
    std::vector<std::optional<FileVersion>> got;
    {
      std::jthread writer = SlowWriter(dir + "/growing.jpg");
      got = c.judge(paths);
    }
    ASSERT_EQ(got.size(), paths.size());
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->size, 13);
    EXPECT_FALSE(got[1]) << "a photo growing while it was judged";
    EXPECT_FALSE(got[2]);
    EXPECT_FALSE(got[3]);
    // Once the writer has finished, the same photo is whole.
    EXPECT_TRUE(WholeVersion(dir + "/growing.jpg"));
  }
}

// A writer holding the file open is seen however long it pauses and whatever it does to the
// file's times; once it closes the file, the photo is whole at once. Where no lease can be had
// (a file of another owner), the folder watch tells the same: modified and not closed since.
TEST(WholeVersions, AWriterThatPausesOrSetsTimesBackIsStillWriting) {
  struct Way {
    const char* name;
    bool leases;
  };
  for (const Way way : {Way{"read lease", true}, Way{"folder watch, no lease", false}}) {
    SCOPED_TRACE(way.name);
    const std::string dir = MakeDir();
    WriteWatch::Shared().Watch(dir);
    RefuseLeasesForTesting(!way.leases);
    const std::string p = dir + "/paused.jpg";
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "piece", 5), 5);
    ASSERT_EQ(::futimens(fd, old), 0);
    EXPECT_FALSE(WholeVersion(p)) << "open for writing, paused, times set back";
    {
      const ReadLease lease(p);
      EXPECT_EQ(lease.WritersThen(), Writers::writing);
      EXPECT_FALSE(lease.WriterCame());
      EXPECT_FALSE(lease.StillAsTaken());
    }
    ::close(fd);
    auto whole = WholeVersion(p);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size, 5);
    {
      const ReadLease lease(p);
      EXPECT_EQ(lease.WritersThen(), Writers::none);
      EXPECT_TRUE(lease.StillAsTaken());
    }
    // Noted whole, then written again with another size by a writer that pauses.
    fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "a longer piece", 14), 14);
    ASSERT_EQ(::futimens(fd, old), 0);
    EXPECT_FALSE(WholeVersion(p)) << "rewritten since it was noted whole";
    EXPECT_EQ(ReadLease(p).WritersThen(), Writers::writing);
    ::close(fd);
    whole = WholeVersion(p);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size, 14);
    RefuseLeasesForTesting(false);
  }
}

// The same with a real account of its own: Korvane as another user judges a photo that root
// is writing. No lease can be taken on another owner's file; the watch knows.
TEST(WholeVersions, AnotherAccountsWriterIsSeenWithoutALease) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const std::string dir = MakeDir();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ReachableByOthers(dir);
  const std::string p = dir + "/card.jpg";
  OrdinaryAccount korvane;
  ASSERT_TRUE(korvane.Ask('W', dir));
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "first megabyte", 14), 14);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::futimens(fd, old), 0);
  EXPECT_FALSE(korvane.Ask('w', p)) << "a photo another account is writing was taken for whole";
  EXPECT_TRUE(korvane.Ask('x', p)) << "seen being written, without a lease";
  ASSERT_EQ(::write(fd, " and the rest", 13), 13);
  ::close(fd);
  EXPECT_TRUE(korvane.Ask('w', p)) << "closed by its writer, the photo is whole";
  EXPECT_TRUE(korvane.Ask('n', p));
}

// Opens `path` for writing and writes `piece` at its start with its times set back, as a paused
// copy tool does; the open descriptor, or -1.
int PausedWrite(const std::string& path, std::string_view piece) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  if (::pwrite(fd, piece.data(), piece.size(), 0) != static_cast<ssize_t>(piece.size()) ||
      ::futimens(fd, old) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// With two folders watched, what happens in each is told of its own files: a paused writer in
// either folder, the one watched first included, is writing, and its photo is not whole.
TEST(WholeVersions, APausedWriterIsSeenInWhicheverWatchedFolderItWrites) {
  struct Restore {
    ~Restore() { RefuseLeasesForTesting(false); }
  } restore;
  for (const int writing : {0, 1}) {
    SCOPED_TRACE(writing == 0 ? "in the folder watched first" : "in the folder watched last");
    const std::string dirs[2] = {MakeDir(), MakeDir()};
    for (const auto& dir : dirs) WriteWatch::Shared().Watch(dir);
    RefuseLeasesForTesting(true);
    const std::string p = dirs[writing] + "/paused.jpg";
    std::ofstream(dirs[1 - writing] + "/paused.jpg") << "a whole photo";
    const int fd = PausedWrite(p, "first piece");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadLease(p).WritersThen(), Writers::writing);
    EXPECT_FALSE(WholeVersion(p)) << "open for writing, paused, times set back";
    EXPECT_EQ(ReadLease(dirs[1 - writing] + "/paused.jpg").WritersThen(), Writers::none)
        << "the other folder's photo of the same name is whole";
    ::close(fd);
    EXPECT_EQ(ReadLease(p).WritersThen(), Writers::none);
    RefuseLeasesForTesting(false);
  }
}

// Without a lease, a file the watch has seen nothing of (there before its folder was watched)
// is judged by its status alone while it is held: rewritten in place with its size and
// modification time put back, it is not as taken, as its change time tells.
TEST(ReadLease, WithoutALeaseAFileRewrittenWithItsLooksPutBackIsNotAsTaken) {
  struct Case {
    const char* name;
    bool rewritten;
  };
  struct Restore {
    ~Restore() { RefuseLeasesForTesting(false); }
  } restore;
  for (const Case c : {Case{"left alone", false}, Case{"rewritten, size and time put back", true}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeDir();
    const std::string p = dir + "/before.jpg";
    std::ofstream(p) << "their picture";
    RefuseLeasesForTesting(true);
    const ReadLease lease(p);
    ASSERT_FALSE(lease.Leased());
    ASSERT_EQ(lease.WritersThen(), Writers::unknown) << "nothing seen of it since the watch began";
    ASSERT_TRUE(lease.Version());
    if (c.rewritten) {
      // File times move with the kernel's coarse clock: wait until it is past the change time
      // taken, so the rewrite's change time is a new one.
      for (timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                           static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec <=
                               lease.Version()->ctimeNs;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "THEIR PICTURE", 13, 0), 13);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(::futimens(fd, times), 0);
      ::close(fd);
      ASSERT_TRUE(SameVersion(*VersionOf(p), *lease.Version())) << "size and time put back";
    }
    EXPECT_EQ(lease.StillAsTaken(), !c.rewritten);
    RefuseLeasesForTesting(false);
  }
}

// A program that opens the file for writing while we hold a lease breaks it; its open waits
// until we let go (without blocking it is refused at once), and then succeeds.
TEST(ReadLease, AWriterArrivingBreaksTheLease) {
  const std::string dir = MakeDir();
  const std::string p = dir + "/a.jpg";
  std::ofstream(p) << "whole";
  {
    const ReadLease lease(p);
    ASSERT_EQ(lease.WritersThen(), Writers::none);
    ASSERT_TRUE(lease.Version());
    EXPECT_EQ(lease.Version()->size, 5);
    EXPECT_FALSE(lease.WriterCame());
    const int reader = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    ::close(reader);
    EXPECT_FALSE(lease.WriterCame()) << "readers do not count";
    EXPECT_EQ(::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(lease.WriterCame());
  }
  const int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(writer, 0) << "the lease is gone with its holder";
  ::close(writer);
  const ReadLease none(dir + "/missing.jpg");
  EXPECT_FALSE(none.Version());
  EXPECT_FALSE(none.WriterCame());
}

TEST(WholeVersions, ReplacedOrRewrittenFilesAreNotTheSameVersion) {
  const std::string dir = MakeDir();
  const std::string p = dir + "/a.jpg";
  std::ofstream(p) << "one";
  const auto first = VersionOf(p);
  ASSERT_TRUE(first);
  EXPECT_TRUE(ChangedRecently(*first));
  EXPECT_TRUE(SameVersion(*first, *VersionOf(p)));

  std::ofstream(p + ".new") << "two";
  ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
  const auto renamed = VersionOf(p);
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(SameVersion(*first, *renamed)) << "another file under the same name";

  const struct timespec old[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
  EXPECT_FALSE(SameVersion(*renamed, *VersionOf(p))) << "a new modification time";
}

// The reason a photo is not whole says which it is: being written, or not known yet.
TEST(WholeVersions, TheReasonSaysWhetherAPhotoIsBeingWrittenOrNotKnownYet) {
  const std::string dir = MakeDir();
  const std::string before = dir + "/before.jpg", paused = dir + "/paused.jpg";
  std::ofstream(before) << "there before any look";
  RefuseLeasesForTesting(true);
  EXPECT_FALSE(WholeVersion(before));
  EXPECT_EQ(NotWholeText(before), kErrWholeNotKnown);
  const int fd = ::open(paused.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "piece", 5), 5);
  EXPECT_FALSE(WholeVersion(paused));
  EXPECT_EQ(NotWholeText(paused), kErrStillWriting);
  ::close(fd);
  EXPECT_TRUE(WholeVersion(paused));
  RefuseLeasesForTesting(false);
  EXPECT_TRUE(WholeVersion(before)) << "ours, leased";
}

// Korvane as an ordinary account, judging photos root writes: where no lease can be had, what
// the watch cannot tell is not whole until it can, and is never guessed from the file's times.
TEST(WholeVersions, WhatTheWatchCannotTellOfAnotherAccountsPhotoIsNotWhole) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const std::string whole(4000, 'w');
  const auto writeWhole = [&](const std::string& p) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << whole;
  };
  // A writer that pauses with half the photo written, the file left open.
  struct Paused {
    int fd = -1;
    void Start(const std::string& p) {
      fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      (void)!::write(fd, "half a photo", 12);
    }
    void Finish() {
      (void)!::write(fd, " and the rest", 13);
      ::close(fd);
    }
  };
  struct Case {
    const char* name;
    std::function<void(OrdinaryAccount& korvane, const std::string& dir)> run;
  };
  const Case cases[] = {
      {"a writer through a shared mapping of a photo seen whole",
       [&](OrdinaryAccount& korvane, const std::string& dir) {
         const std::string p = dir + "/mapped.jpg";
         ASSERT_TRUE(korvane.Ask('W', dir));
         writeWhole(p);
         EXPECT_TRUE(korvane.Ask('w', p)) << "written and closed: whole";
         const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         void* map = ::mmap(nullptr, whole.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         ASSERT_NE(map, MAP_FAILED);
         ::close(fd);  // the mapping holds the file; no event comes until it goes
         std::memset(map, 'm', whole.size() / 2);
         EXPECT_FALSE(korvane.Ask('w', p)) << "half rewritten through a mapping, taken for whole";
         EXPECT_FALSE(korvane.Ask('n', p));
         std::memset(static_cast<char*>(map) + whole.size() / 2, 'm', whole.size() / 2);
         ::munmap(map, whole.size());
         EXPECT_TRUE(korvane.Ask('w', p)) << "the mapping is gone: whole";
       }},
      {"a folder no watch could be had for",
       [&](OrdinaryAccount& korvane, const std::string& dir) {
         ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
         const std::string p = dir + "/sub/unwatched.jpg";
         ASSERT_TRUE(korvane.Ask('L'));
         Paused writer;
         writer.Start(p);
         EXPECT_FALSE(korvane.Ask('w', p)) << "judged by its times without a watch";
         ASSERT_TRUE(korvane.Ask('U'));
         EXPECT_FALSE(korvane.Ask('w', p)) << "watched now, but its writer was not seen to finish";
         writer.Finish();
         EXPECT_TRUE(korvane.Ask('w', p)) << "asked again once the watch saw it closed";
       }},
      {"a photo first looked at while it is being written",
       [&](OrdinaryAccount& korvane, const std::string& dir) {
         ASSERT_EQ(::mkdir((dir + "/never-looked-at").c_str(), 0755), 0);
         const std::string p = dir + "/never-looked-at/first-look.jpg";
         Paused writer;
         writer.Start(p);
         EXPECT_FALSE(korvane.Ask('w', p)) << "first looked at mid-write, taken for whole";
         EXPECT_FALSE(korvane.Ask('w', p));
         writer.Finish();
         EXPECT_TRUE(korvane.Ask('w', p));
       }},
      {"an overflow of the watch's queue",
       [&](OrdinaryAccount& korvane, const std::string& dir) {
         const std::string kept = dir + "/kept.jpg", changed = dir + "/changed.jpg";
         ASSERT_TRUE(korvane.Ask('W', dir));
         writeWhole(kept);
         writeWhole(changed);
         EXPECT_TRUE(korvane.Ask('w', kept));
         EXPECT_TRUE(korvane.Ask('w', changed));
         ASSERT_TRUE(korvane.Ask('P'));
         // More events than the kernel queues, two files in turn so none merge: a flood of writes.
         int queued = 16384;
         if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
           if (std::fscanf(f, "%d", &queued) != 1) queued = 16384;
           std::fclose(f);
         }
         const int a = ::open((dir + "/flood-a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         const int b = ::open((dir + "/flood-b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         for (int i = 0; i <= queued; ++i) {
           (void)!::write(a, "x", 1);
           (void)!::write(b, "x", 1);
         }
         ::close(a);
         ::close(b);
         Paused rewrite;  // rewritten while events were lost, still open
         rewrite.Start(changed);
         ASSERT_TRUE(korvane.Ask('R'));
         EXPECT_TRUE(korvane.Ask('w', kept)) << "unchanged since it was seen closed: still whole";
         EXPECT_FALSE(korvane.Ask('w', changed)) << "changed while events were lost";
         rewrite.Finish();
         EXPECT_TRUE(korvane.Ask('w', changed));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeDir();
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ReachableByOthers(dir);
    writeWhole(dir + "/before.jpg");
    OrdinaryAccount korvane;
    // The ordinary account can read root's photo but takes no lease on it, and its watch has
    // seen nothing of it.
    EXPECT_FALSE(korvane.Ask('n', dir + "/before.jpg"));
    EXPECT_FALSE(korvane.Ask('w', dir + "/before.jpg")) << "never seen written, taken for whole";
    c.run(korvane, dir);
  }
}

}  // namespace
}  // namespace base
