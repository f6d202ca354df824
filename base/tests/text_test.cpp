#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Text, TrimsAsciiAndUnicodeSpaces) {
  EXPECT_EQ(Trim("  a b \t\n"), "a b");
  EXPECT_EQ(Trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_TRUE(IsBlank(" \t"));
  EXPECT_FALSE(IsBlank(" . "));
}

TEST(Text, ChecksUtf8) {
  EXPECT_TRUE(IsValidUtf8("perché"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));      // cut short
  EXPECT_EQ(SanitizeUtf8("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, CaseAndAffixes) {
  EXPECT_EQ(AsciiLower(".JPG"), ".jpg");
  EXPECT_TRUE(EqualsIgnoreCase("Thumbs.DB", "thumbs.db"));
  EXPECT_TRUE(StartsWith("-psn_0", "-psn_"));
  EXPECT_TRUE(EndsWith("a_provini", "_provini"));
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace base
