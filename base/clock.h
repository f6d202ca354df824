#pragma once
// Local time texts for log lines.

#include <chrono>
#include <string>

namespace base {

// The local time written with a strftime format (texts up to 127 bytes).
std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* format);
// "2025-03-09 14:07:02" in local time.
std::string FormatLocalDateTime(std::chrono::system_clock::time_point t);
// "2025-03-09T14:07:02.123+01:00" in local time.
std::string FormatIso8601Local(std::chrono::system_clock::time_point t);
// Seconds since 1970 with fractions.
double UnixSeconds(std::chrono::system_clock::time_point t);

}  // namespace base
