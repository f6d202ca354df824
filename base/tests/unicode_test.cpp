#include "base/paths.h"
#include "base/unicode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace base {
namespace {

TEST(Unicode, LowerUpperAndFoldByCodePoint) {
  struct Case {
    std::string_view in, lower, upper, fold;
  };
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
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));  // KELVIN SIGN folds to k
  EXPECT_TRUE(EqualFold("Juniores", "JUNIORES"));
  EXPECT_FALSE(EqualFold("Straße", "STRASSE"));
  EXPECT_FALSE(EqualFold("a", "ab"));
}

TEST(SameCleanedPath, ComparesCleanAbsolutePathsIgnoringCase) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case kCases[] = {
      {"/Photos/Race", "/photos/race/", true},
      {"/photos/./race//", "/PHOTOS/x/../Race", true},
      {"/Città/Gara", "/CITTÀ/gara", true},
      {"/photos/race", "/photos/race2", false},
      {"", "", false},
      {"  ", "  ", false},
      {"", ".", false},
      {".", cwd, true},
      {"rel", JoinPath(cwd, "REL"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(sameCleanedPath(c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace base
