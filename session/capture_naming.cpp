/*
 * Derives a session name from the Master folder and expands the capture pattern into a file name
 * stem. RenderCapturePattern computes all token values first, copies the pattern while swapping
 * tokens for values, and cleans the finished text last.
 */
#include "session/capture_naming.h"

#include "base/clock.h"
#include "base/paths.h"
#include "base/text.h"

namespace session {
namespace {

bool Unusable(const std::string& name) {
  return name.empty() || name == "." || name == "/";
}

// The sign does not count towards the width and longer numbers are not cut: at width 4, 7 gives
// "0007", -7 gives "-0007" and 12345 stays whole.
std::string Padded(std::int64_t n, int width) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return n < 0 ? "-" + digits : digits;
}

}  // namespace

std::string SessionNameFromMaster(std::string_view masterDir) {
  std::string name = base::BaseName(base::CleanPath(masterDir));
  if (base::EqualsIgnoreCase(name, "master") || base::EqualsIgnoreCase(name, "capture")) {
    // "/Jobs/Gara/Master" gives "Gara". When the parent is unusable, as for "/Master", the
    // folder's own name is kept.
    std::string parent = base::BaseName(base::DirName(base::CleanPath(masterDir)));
    if (!Unusable(parent)) name = parent;
  }
  return Unusable(name) ? "Sessione" : name;
}

std::string ReplacePathSeparators(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  return out;
}

bool PatternHasSequence(std::string_view pattern) {
  return pattern.find("{seq4}") != std::string_view::npos ||
         pattern.find("{seq3}") != std::string_view::npos;
}

std::string RenderCapturePattern(std::string_view pattern, std::string_view sessionName,
                                 std::chrono::system_clock::time_point when, std::int64_t seq,
                                 std::string_view origStem) {
  const std::pair<std::string_view, std::string> tokens[] = {
      {"{session}", std::string(sessionName)},
      {"{date}", base::FormatLocalTime(when, "%Y%m%d")},
      {"{time}", base::FormatLocalTime(when, "%H%M%S")},
      {"{seq4}", Padded(seq, 4)},
      {"{seq3}", Padded(seq, 3)},
      {"{orig}", std::string(origStem)},
  };
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    bool replaced = false;
    if (pattern[i] == '{') {
      // Text that matches no token, such as "{foo}", is copied character by character, and tokens
      // are case-sensitive.
      for (const auto& [token, value] : tokens) {
        if (pattern.substr(i, token.size()) == token) {
          out += value;
          i += token.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += pattern[i++];
  }
  // Cleaning comes after the expansion so that it covers the values too: a session named "A/B"
  // yields "A_B" and no extra folder level.
  return ReplacePathSeparators(base::TrimView(out));
}

}  // namespace session
