#include "base/carried_name.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

using namespace std::string_literals;

// Names that are not UTF-8 travel to the page and back as a form of their own: distinct for
// distinct bytes, never equal to a real name, and read back to exactly those bytes.
TEST(CarriedName, MapsBackToTheNamesOwnBytes) {
  struct Case {
    std::string bytes, carried;
  };
  const Case cases[] = {
      {"DSC0001.JPG", "DSC0001.JPG"},
      {"\xEF\xBF\xBD\xEF\xBF\xBD.jpg", "\xEF\xBF\xBD\xEF\xBF\xBD.jpg"},  // a real name
      {"\xFF\xFE.jpg", "\0\xC3\xBF\0\xC3\xBE.jpg"s},
      {"\xFE\xFF.jpg", "\0\xC3\xBE\0\xC3\xBF.jpg"s},
      {"caf\xE9 \xC3\xA8.jpg", "caf\0\xC3\xA9 \xC3\xA8.jpg"s},  // Latin-1 beside UTF-8
      {"a/\x80/b.jpg", "a/\0\xC2\x80/b.jpg"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(CarriedName(c.bytes), c.carried);
    EXPECT_EQ(NameFromCarried(c.carried), c.bytes);
  }
}

TEST(CarriedName, AnyOtherTextHoldingNulNamesNoFile) {
  const std::string cases[] = {
      "a.jpg\0x"s, "\0"s, "a\0"s,
      "\0\xC3\x83\0\xC2\xA9"s,  // a valid "\xC3\xA9" spelt byte by byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(NameFromCarried(c), std::nullopt);
  }
}

}  // namespace
}  // namespace base
