/*
 * Tests case mapping beyond ASCII and the comparison of two paths. Case mapping works code point
 * by code point, so a letter whose other case needs two letters stays as it is. Path comparison
 * keeps case but sees through dots, extra slashes, relative names and symbolic links; the link
 * test builds real folders under TMPDIR.
 */
#include "base/paths.h"
#include "base/unicode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace base {
namespace {

TEST(Unicode, LowerUpperAndFoldByCodePoint) {
  struct Case {
    std::string_view in, lower, upper, fold;
  };
  // In the last row an invalid byte becomes U+FFFD in each result. Its literals are split because
  // A is a hex digit and would otherwise be read as part of the escape.
  constexpr Case kCases[] = {
      {"Gara ABC", "gara abc", "GARA ABC", "gara abc"},
      {"ÀÉÎÕÜ", "àéîõü", "ÀÉÎÕÜ", "àéîõü"},
      {"ΣΟΦΙΑ", "σοφια", "ΣΟΦΙΑ", "σοφια"},
      {"Straße", "straße", "STRAßE", "straße"},  // ß has no one-letter upper case
      {"\xff" "A", "\xEF\xBF\xBD" "a", "\xEF\xBF\xBD" "A", "\xEF\xBF\xBD" "a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UnicodeLower(c.in), c.lower);
    EXPECT_EQ(FoldCase(c.in), c.fold);
    EXPECT_EQ(UnicodeUpper(c.in), c.upper);
  }
  // The two sides differ in byte length, three against one, so sizes cannot be compared before
  // folding.
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));  // KELVIN SIGN folds to k
  EXPECT_TRUE(EqualFold("Juniores", "JUNIORES"));
  EXPECT_FALSE(EqualFold("Straße", "STRASSE"));
  EXPECT_FALSE(EqualFold("a", "ab"));
}

TEST(SameCleanedPath, ComparesCleanAbsolutePathsWithTheirCase) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    std::string a, b;
    bool want;
  };
  // An empty or blank path matches nothing, not even itself, while "." stands for the current
  // folder.
  const Case kCases[] = {
      {"/Photos/Race", "/Photos/Race/", true},
      {"/photos/./race//", "/photos/x/../race", true},
      {"/Photos/Race", "/photos/race/", false},
      {"/photos/./race//", "/PHOTOS/x/../Race", false},
      {"/Città/Gara", "/CITTÀ/gara", false},
      {"/photos/race", "/photos/race2", false},
      {"", "", false},
      {"  ", "  ", false},
      {"", ".", false},
      {".", cwd, true},
      {"rel", JoinPath(cwd, "rel"), true},
      {"rel", JoinPath(cwd, "REL"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(sameCleanedPath(c.a, c.b), c.want);
  }
}

TEST(SameCleanedPath, OneFolderReachedThroughALinkIsTheSame) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = JoinPath(tmp ? tmp : "/tmp", "same_cleaned_path");
  ASSERT_TRUE(MakeDirs(JoinPath(dir, "Race")));
  // The two names make two folders only on a file system that tells case apart.
  ASSERT_TRUE(MakeDirs(JoinPath(dir, "race")));
  ::unlink(JoinPath(dir, "link").c_str());
  // symlink fails if the name exists, hence the unlink before it. The relative target is resolved
  // from the link's own folder.
  ASSERT_EQ(::symlink("Race", JoinPath(dir, "link").c_str()), 0);
  EXPECT_TRUE(sameCleanedPath(JoinPath(dir, "link"), JoinPath(dir, "Race")));
  EXPECT_FALSE(sameCleanedPath(JoinPath(dir, "link"), JoinPath(dir, "race")));
  EXPECT_FALSE(sameCleanedPath(JoinPath(dir, "Race"), JoinPath(dir, "race")));
}

}  // namespace
}  // namespace base
