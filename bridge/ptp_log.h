#pragma once
// printf-style formatting of the PTP layer's log lines and advice texts.

#include <algorithm>
#include <cstdio>
#include <string>

namespace bridge {

template <class... Args>
std::string FormatPtpText(const char* fmt, Args... args) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return "";
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

}  // namespace bridge
