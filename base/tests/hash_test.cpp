/*
 * Compares three hex digest helpers with known digests of the empty input and of "abc", as exact
 * text, so uppercase or shortened output fails too.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Hash, DigestsMatchKnownVectors) {
  struct Case {
    std::string_view in, md5, sha1, sha256;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  // EXPECT keeps going after a mismatch, so one wrong algorithm doesn't hide the others.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Md5Hex(c.in), c.md5);
    EXPECT_EQ(Sha1Hex(c.in), c.sha1);
    EXPECT_EQ(Sha256Hex(c.in), c.sha256);
  }
}

}  // namespace
}  // namespace base
