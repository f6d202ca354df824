/*
 * Checks on real files under TMPDIR that a rename onto an existing name fails with EEXIST and
 * leaves both files' content alone, while one onto a free name moves it.
 */
#include "base/rename.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace base {
namespace {

std::string Slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RenameNoReplace, MovesButNeverReplaces) {
  const std::string dir = std::getenv("TMPDIR");
  std::ofstream(dir + "/from") << "new";
  std::ofstream(dir + "/taken") << "old";
  EXPECT_EQ(RenameNoReplace(dir + "/from", dir + "/taken"), EEXIST);
  EXPECT_EQ(Slurp(dir + "/taken"), "old");
  EXPECT_EQ(Slurp(dir + "/from"), "new");
  EXPECT_EQ(RenameNoReplace(dir + "/from", dir + "/free"), 0);
  EXPECT_EQ(Slurp(dir + "/free"), "new");
  // The move above took the source away, so renaming it again must fail.
  EXPECT_NE(RenameNoReplace(dir + "/from", dir + "/again"), 0);
}

}  // namespace
}  // namespace base
