/*
 * Checks the local-time texts in a known zone. The fixture sets TZ for the whole process before
 * each test and sets UTC afterwards, so results do not depend on the machine's own zone.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace base {
namespace {

class Clock : public ::testing::Test {
 protected:
  // POSIX offsets count westwards, so CET-1 is UTC+1; summer time runs from the last Sunday of
  // March to the last of October.
  void SetUp() override { SetZone("CET-1CEST,M3.5.0,M10.5.0/3"); }
  void TearDown() override { SetZone("UTC0"); }
  static void SetZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
};

// 2025-03-09 13:07:02.250 UTC.
const auto kWhen =
    std::chrono::system_clock::from_time_t(1741525622) + std::chrono::milliseconds(250);

TEST_F(Clock, FormatsLocalTimeWithAnyPattern) {
  struct Case {
    const char* format;
    std::string want;
  };
  const Case cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2025-03-09 14:07:02"},
      {"Sessione_%Y-%m-%d_%H%M", "Sessione_2025-03-09_1407"},
      {"%H%M%S", "140702"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatLocalTime(kWhen, c.format), c.want);
  }
  EXPECT_EQ(FormatLocalDateTime(kWhen), "2025-03-09 14:07:02");
  // March 9 is still winter time, so 13:07 UTC reads 14:07 at +01:00.
  EXPECT_EQ(FormatIso8601Local(kWhen), "2025-03-09T14:07:02.250+01:00");
}

TEST_F(Clock, FollowsTheZonesSummerTime) {
  const auto july = std::chrono::system_clock::from_time_t(1751374800);  // 2025-07-01 13:00 UTC
  EXPECT_EQ(FormatLocalDateTime(july), "2025-07-01 15:00:00");
  // Changing zone midway shows that the conversion follows the current setting.
  SetZone("UTC0");
  EXPECT_EQ(FormatLocalDateTime(july), "2025-07-01 13:00:00");
}

}  // namespace
}  // namespace base
