/*
 * Checks Base64Encode against known pairs, and long input against its parts encoded separately.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace base {
namespace {

TEST(Base64, EncodesWithStandardAlphabetAndPadding) {
  struct Case {
    std::string_view in, want;
  };
  // The last pair calls for "/", a character that the URL-safe alphabet replaces.
  constexpr Case kCases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Base64Encode(c.in), c.want) << c.in;
}

TEST(Base64, LongInputAcrossChunksEqualsOneBlock) {
  // 3*16384 bytes is one internal chunk; one byte more forces a padded second chunk.
  std::string data(3 * 16384 + 1, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string enc = Base64Encode(data);
  // 49153 bytes make 16385 groups of four characters, 65540 in all; the last group encodes a
  // single byte.
  EXPECT_EQ(enc.size(), 4 * ((data.size() + 2) / 3));
  EXPECT_EQ(enc.substr(enc.size() - 4), Base64Encode(data.substr(data.size() - 1)));
  EXPECT_EQ(enc.substr(0, 4 * 16384), Base64Encode(data.substr(0, 3 * 16384)));
}

}  // namespace
}  // namespace base
