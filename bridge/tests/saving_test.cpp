/*
 * Covers how a shot's name is derived and how its file gets onto disk. A raw camera name is first
 * reduced to a plain file name, CollisionCandidate then offers numbered variants, and
 * SaveShotNoReplace takes the first free one. The bytes pass through a hidden temporary name, so
 * the tests look at the whole folder afterwards and not just at the finished file.
 */
#include "bridge/saving.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/paths.h"
#include "bridge_fixture.h"

namespace bridge {
namespace {

using testing::ListDir;
using testing::MakeTempDir;
using testing::ReadFile;

// Only the part after the last slash survives, with surrounding spaces trimmed. Control characters
// make the whole name unusable, which shows as an empty result, while a byte that isn't valid
// UTF-8 becomes U+FFFD. The entry with a NUL passes its length, 8, because the literal would
// otherwise end at that byte.
TEST(PlainCameraFileName, Table) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case kCases[] = {
      {"DSC00001.JPG", "DSC00001.JPG"},
      {"DCIM/100MSDCF/DSC00001.JPG", "DSC00001.JPG"},
      {"/etc/passwd", "passwd"},
      {"../../x.ARW", "x.ARW"},
      {"dir/", ""},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"  spaced.JPG  ", "spaced.JPG"},
      {"tab\tname.JPG", ""},
      {std::string("nul\0.JPG", 8), ""},
      {"del\x7f.JPG", ""},
      {"caff\xc3\xa8.JPG", "caff\xc3\xa8.JPG"},
      {"bad\xff.JPG", "bad\xEF\xBF\xBD.JPG"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(PlainCameraFileName(c.raw), c.want);
  }
}

// Number 1 is the name itself; from 2 on the number goes before the last dot. A name without a dot
// gains one at its end.
TEST(CollisionCandidate, Table) {
  EXPECT_EQ(CollisionCandidate("DSC01234.ARW", 1), "DSC01234.ARW");
  EXPECT_EQ(CollisionCandidate("DSC01234.ARW", 2), "DSC01234_2.ARW");
  EXPECT_EQ(CollisionCandidate("a.b.JPG", 3), "a.b_3.JPG");
  EXPECT_EQ(CollisionCandidate("NOEXT", 2), "NOEXT_2.");
  EXPECT_EQ(CollisionCandidate("x.jpg", 9998), "x_9998.jpg");
}

// Past the file system's 255 bytes a name keeps its extension and its number, and its stem is
// cut at a character boundary; a name that fits is never touched.
TEST(CollisionCandidate, NamesPastTheLimitAreShortenedKeepingTheirExtension) {
  const std::string fits = std::string(251, 'a') + ".JPG";  // 255 bytes
  const std::string wide = std::string(250, 'b') + ".JPG";  // 254 bytes
  std::string han;                                          // 3 bytes a character
  for (int i = 0; i < 100; ++i) han += "\xE6\xBC\xA2";
  const std::string longExt = "x." + std::string(300, 'e');
  struct Case {
    std::string name;
    int n;
    std::string want;
  };
  // The stem gets what the suffix leaves of 255 bytes: 255 - 4 - 2 = 249 for "_2.JPG" and 255 - 4
  // - 5 = 246 for "_9998.JPG". An extension that is too long by itself is simply cut with the
  // name.
  const Case cases[] = {
      {fits, 1, fits},
      {fits, 2, std::string(249, 'a') + "_2.JPG"},
      {wide, 9998, std::string(246, 'b') + "_9998.JPG"},
      {han + ".ARW", 1, han.substr(0, 249) + ".ARW"},    // 251 bytes would split a character
      {han + ".ARW", 3, han.substr(0, 249) + "_3.ARW"},  // 83 whole characters
      {longExt, 1, longExt.substr(0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string got = CollisionCandidate(c.name, c.n);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), kMaxFileNameBytes);
  }
  // The temporary name is ours: hidden, short, and the same for the same name.
  for (const std::string& name : {fits, han + ".ARW", std::string("DSC00001.JPG")}) {
    const std::string tmp = TemporaryShotName(name);
    EXPECT_EQ(tmp.front(), '.');
    EXPECT_LE(tmp.size(), 32u);
    EXPECT_EQ(tmp, TemporaryShotName(name));
  }
  EXPECT_NE(TemporaryShotName("a.JPG"), TemporaryShotName("b.JPG"));
}

std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(SaveShotNoReplace, WritesWholeAndLeavesNoTemporaryFile) {
  std::string dir = MakeTempDir("save");
  auto bytes = testing::PatternBytes(1 << 20, 3);
  auto r = SaveShotNoReplace(dir, "DSC00001.JPG", bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "DSC00001.JPG");
  EXPECT_EQ(r->path, base::JoinPath(dir, "DSC00001.JPG"));
  EXPECT_EQ(ReadFile(r->path), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"DSC00001.JPG"}));
  struct stat st {};
  ASSERT_EQ(::stat(r->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  // No execute bit for anyone and no write bit for group or others. Whether they may read is left
  // open.
  EXPECT_EQ(st.st_mode & 0133, 0u);
}

TEST(SaveShotNoReplace, NeverReplacesAndNumbersTheNewShot) {
  std::string dir = MakeTempDir("save");
  std::ofstream(base::JoinPath(dir, "A.JPG")) << "first";
  std::ofstream(base::JoinPath(dir, "A_2.JPG")) << "second";
  auto r = SaveShotNoReplace(dir, "A.JPG", Bytes("third"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "A_3.JPG");
  EXPECT_EQ(ReadFile(base::JoinPath(dir, "A.JPG")), "first");
  EXPECT_EQ(ReadFile(base::JoinPath(dir, "A_2.JPG")), "second");
  EXPECT_EQ(ReadFile(base::JoinPath(dir, "A_3.JPG")), "third");
  // A folder or a link under the name counts as taken too.
  ::mkdir(base::JoinPath(dir, "B.JPG").c_str(), 0755);
  ::symlink("/nonexistent", base::JoinPath(dir, "C.JPG").c_str());
  // The link's target doesn't exist, so a check that follows links would wrongly call C.JPG free.
  EXPECT_EQ(SaveShotNoReplace(dir, "B.JPG", Bytes("b"))->name, "B_2.JPG");
  EXPECT_EQ(SaveShotNoReplace(dir, "C.JPG", Bytes("c"))->name, "C_2.JPG");
}

// The temporary name is predictable, so something may already sit there. Saving must still
// succeed, must leave the link's target alone, and must not leave the link behind in the folder.
TEST(SaveShotNoReplace, NeverWritesThroughALinkAtTheTemporaryName) {
  std::string dir = MakeTempDir("save");
  std::string victim = base::JoinPath(MakeTempDir("victim"), "precious");
  std::ofstream(victim) << "keep me";
  ASSERT_EQ(::symlink(victim.c_str(), base::JoinPath(dir, TemporaryShotName("X.JPG")).c_str()), 0);
  auto r = SaveShotNoReplace(dir, "X.JPG", Bytes("shot"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(ReadFile(base::JoinPath(dir, "X.JPG")), "shot");
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"X.JPG"}));
}

TEST(SaveShotNoReplace, AMissingFolderIsAnErrorWithTheSystemText) {
  std::string dir = base::JoinPath(MakeTempDir("save"), "missing");
  auto r = SaveShotNoReplace(dir, "X.JPG", Bytes("shot"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace bridge
