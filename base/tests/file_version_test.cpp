#include "base/file_version.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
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

// The same with a real account of its own: this process, as another user, judges a photo that
// root is writing. No lease can be taken on another owner's file; the watch knows.
TEST(WholeVersions, AnotherAccountsWriterIsSeenWithoutALease) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const std::string dir = MakeDir();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string p = dir + "/card.jpg";
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Korvane run by an ordinary account. Answers: 'r' ready, then '1'/'0' per question.
    ::close(toChild[1]);
    ::close(fromChild[0]);
    char c = 0;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::access(dir.c_str(), R_OK | X_OK) != 0) {
      c = 's';
      (void)!::write(fromChild[1], &c, 1);
      ::_exit(0);
    }
    WriteWatch::Shared().Watch(dir);
    c = 'r';
    (void)!::write(fromChild[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);  // root is writing, paused
    const bool seenWriting =
        !WholeVersion(p) && ReadLease(p).WritersThen() == Writers::writing && !ReadLease(p).Leased();
    c = seenWriting ? '1' : '0';
    (void)!::write(fromChild[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);  // root closed it
    const ReadLease after(p);
    c = WholeVersion(p) && after.WritersThen() == Writers::none ? '1' : '0';
    (void)!::write(fromChild[1], &c, 1);
    ::_exit(0);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  char c = 0;
  ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
  if (c == 's') {
    ::waitpid(child, nullptr, 0);
    GTEST_SKIP() << "the other account cannot reach " << dir;
  }
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "first megabyte", 14), 14);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::futimens(fd, old), 0);
  (void)!::write(toChild[1], "w", 1);
  ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
  EXPECT_EQ(c, '1') << "a photo another account is writing was taken for whole";
  ASSERT_EQ(::write(fd, " and the rest", 13), 13);
  ::close(fd);
  (void)!::write(toChild[1], "c", 1);
  ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
  EXPECT_EQ(c, '1') << "closed by its writer, the photo is whole";
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(toChild[1]);
  ::close(fromChild[0]);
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

}  // namespace
}  // namespace base
