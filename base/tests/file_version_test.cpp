#include "base/file_version.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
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
// network copy writing a photo.
std::jthread SlowWriter(const std::string& path) {
  return std::jthread([path](std::stop_token stop) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    while (!stop.stop_requested()) {
      out << std::string(4096, 'x') << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

TEST(WholeVersions, APhotoStillBeingWrittenIsNotWhole) {
  const std::string dir = MakeDir();
  std::ofstream(dir + "/still.jpg") << "a whole photo";
  std::ofstream(dir + "/growing.jpg") << "the first piece";
  MakeDirs(dir + "/folder.jpg");
  const std::vector<std::string> paths = {dir + "/still.jpg", dir + "/growing.jpg",
                                          dir + "/missing.jpg", dir + "/folder.jpg"};
  std::vector<std::optional<FileVersion>> got;
  {
    std::jthread writer = SlowWriter(dir + "/growing.jpg");
    got = WholeVersions(paths);
  }
  ASSERT_EQ(got.size(), paths.size());
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0]->size, 13);
  EXPECT_FALSE(got[1]) << "a photo growing between the two looks";
  EXPECT_FALSE(got[2]);
  EXPECT_FALSE(got[3]);
  // Once the writer has finished, the same photo is whole.
  EXPECT_TRUE(WholeVersion(dir + "/growing.jpg"));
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
