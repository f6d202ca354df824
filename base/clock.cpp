/*
 * Turns system_clock time points into local-time text or plain seconds and keeps no state between
 * calls. Each formatter has localtime_r fill a tm of its own, so threads share no buffer.
 */
#include "base/clock.h"

#include <ctime>

namespace base {

std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit, so an overlong result comes back empty.
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

std::string FormatLocalDateTime(std::chrono::system_clock::time_point t) {
  return FormatLocalTime(t, "%Y-%m-%d %H:%M:%S");
}

std::string FormatIso8601Local(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  // The sign is already kept, so -210 minutes splits into 3 and 30 and prints as -03:30.
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(ms), sign, off / 60,
                off % 60);
  return buf;
}

double UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace base
