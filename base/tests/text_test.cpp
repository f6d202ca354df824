/*
 * Tests the text helpers with tables of inputs chosen at the edges of what they accept: the first
 * and last code point of each UTF-8 length, the surrogate range and malformed sequences. Encoding
 * and decoding are tested apart, against bytes written out by hand, so a mistake made the same way
 * in both would still show. Bad input is expected to turn into U+FFFD.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace base {
namespace {

TEST(Text, TrimsAsciiAndUnicodeSpaces) {
  EXPECT_EQ(Trim("  a b \t\n"), "a b");
  // These are U+00A0 in front and U+3000 at the end, so trimming has to step over two and three
  // bytes at a time.
  EXPECT_EQ(Trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_TRUE(IsBlank(" \t"));
  EXPECT_FALSE(IsBlank(" . "));
}

// The second list holds close neighbours of the spaces, such as 0x84 and 0x86 around 0x85 or
// 0x1FFF and 0x200B around the run from 0x2000 to 0x200A, to catch a range that is off by one.
TEST(Text, SpaceRunesAreGosWhiteSpace) {
  constexpr char32_t kSpaces[] = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',
                                  0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                                  0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  constexpr char32_t kOthers[] = {0,      0x08,   0x0E,   0x1F,   'a',    0x84,
                                  0x86,   0x9F,   0x180E, 0x1FFF, 0x200B, 0x2027,
                                  0x202A, 0x2060, 0x3001, 0xFEFF, 0xFFFD, 0x10FFFF};
  for (char32_t c : kSpaces) EXPECT_TRUE(IsSpaceRune(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : kOthers) EXPECT_FALSE(IsSpaceRune(c)) << static_cast<std::uint32_t>(c);
}

TEST(Text, ChecksUtf8) {
  EXPECT_TRUE(IsValidUtf8("perché"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));      // cut short
  // Each byte of a broken sequence is replaced on its own, so the two bytes left of a three-byte
  // sequence give two U+FFFD.
  EXPECT_EQ(SanitizeUtf8("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, AppendsCodePointsAsUtf8) {
  struct Case {
    char32_t cp;
    std::string_view want;
  };
  // Rows come in pairs where the encoded length grows: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
  // 0x10000. The NUL row gives its length because a view made from the bare literal would stop at
  // the NUL and be empty.
  constexpr Case kCases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // surrogates never go out as such
      {0xDBFF, "\xEF\xBF\xBD"},
      {0xDC00, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},  // above the last code point
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    // Starting from a non-empty string shows that the bytes are appended and what was there stays.
    std::string out = "x";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "x" + std::string(c.want));
    EXPECT_TRUE(IsValidUtf8(out));
  }
}

TEST(Text, Utf16ToUtf8PairsSurrogatesAndReplacesLoneOnes) {
  struct Case {
    std::u16string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {u"", ""},
      {u"DSC0001.ARW", "DSC0001.ARW"},
      {u"perch\u00e9 \u20ac", "perch\xC3\xA9 \xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                      // a pair
      {u"\xD800\xDC00", "\xF0\x90\x80\x80"},                    // the first pair
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},                    // the last pair
      {u"\xD800", "\xEF\xBF\xBD"},                              // high at the end
      {u"\xD800-", "\xEF\xBF\xBD-"},                            // high before a plain unit
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // high, then a pair
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // low before high
      {std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Utf16ToUtf8(c.in), c.want);
  }
}

// On success the index moves past the whole sequence; on failure it moves by exactly one byte, so
// the caller can pick up again at the next one.
TEST(Text, DecodesOneUtf8SequenceOrOneBadByte) {
  struct Case {
    std::string_view in;
    char32_t want;
    size_t next;  // where decoding goes on
    bool valid;
  };
  const Case kCases[] = {
      {"A", 'A', 1, true},
      {std::string_view("\0", 1), 0, 1, true},
      {"\xC3\xA9x", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong lead
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong three bytes
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},  // overlong four bytes
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},  // no such lead
      {"\x80", 0xFFFD, 1, false},              // lone continuation
      {"\xE2\x82", 0xFFFD, 1, false},          // cut short
      {"\xE2(\xAC", 0xFFFD, 1, false},         // not a continuation
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    size_t i = 0;
    // Starts as the opposite of the expected answer, so a call that left the flag unset would fail
    // the test.
    bool valid = !c.valid;
    EXPECT_EQ(DecodeUtf8At(c.in, i, &valid), c.want);
    EXPECT_EQ(i, c.next);
    EXPECT_EQ(valid, c.valid);
  }
  std::string mixed = "a\xFF\xC3\xA9";
  // Decoding starts in the middle: 0xFF at index 1 is bad and moves to 2, then C3 A9 gives 0xE9
  // and moves to 4, the end. The flag is left out here, as it is optional.
  size_t i = 1;
  EXPECT_EQ(DecodeUtf8At(mixed, i), 0xFFFDu);
  EXPECT_EQ(DecodeUtf8At(mixed, i), 0xE9u);
  EXPECT_EQ(i, mixed.size());
}

TEST(Text, CaseAndAffixes) {
  EXPECT_EQ(AsciiLower(".JPG"), ".jpg");
  EXPECT_TRUE(EqualsIgnoreCase("Thumbs.DB", "thumbs.db"));
  EXPECT_TRUE(StartsWith("-psn_0", "-psn_"));
  EXPECT_TRUE(EndsWith("a_provini", "_provini"));
  // The empty piece between two separators is kept.
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace base
