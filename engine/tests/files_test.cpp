#include "engine/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/paths.h"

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
    EXPECT_NE(std::string(e->d_name).rfind(".tmp_", 0), 0u) << e->d_name;
  }
  closedir(d);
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
