#include "base/file_version.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
// file's times; once it closes the file, the photo is whole at once.
TEST(WholeVersions, AWriterThatPausesOrSetsTimesBackIsStillWriting) {
  const std::string dir = MakeDir();
  const std::string p = dir + "/paused.jpg";
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "piece", 5), 5);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::futimens(fd, old), 0);
  EXPECT_FALSE(WholeVersion(p)) << "open for writing, paused, times set back";
  const ReadLease lease(p);
  EXPECT_EQ(lease.WritersThen(), Writers::writing);
  EXPECT_FALSE(lease.WriterCame());
  ::close(fd);
  const auto whole = WholeVersion(p);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size, 5);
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
