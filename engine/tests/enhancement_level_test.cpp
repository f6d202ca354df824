/*
 * A table-driven check that the parser ignores case and surrounding spaces, maps a few listed
 * words to "off", and answers "low" for the other inputs, even an empty or misspelt one.
 */
#include "engine/enhancement_level.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(ParseEnhancementLevel, MapsEverySettingToOffOrLow) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"0", "off"},         {" OFF ", "off"}, {"none", "off"}, {"False", "off"},
      {"Originale", "off"}, {"", "low"},      {"low", "low"},  {"medium", "low"},
      {"hard", "low"},      {"1", "low"},     {"offf", "low"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseEnhancementLevel(c.in), c.want);
  }
}

}  // namespace
}  // namespace engine
