#pragma once
// The capture naming pattern: tokens {session} {date} {time} {seq4} {seq3} {orig}.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace session {

// The session name of a Master folder: its base name, or its parent's when it is called
// "Master" or "Capture"; "Sessione" when nothing usable is left.
std::string SessionNameFromMaster(std::string_view masterDir);

// Replaces every token in one left-to-right pass (replacements are not searched again), trims,
// and turns "/", ":" and "\" into "_".
std::string RenderCapturePattern(std::string_view pattern, std::string_view sessionName,
                                 std::chrono::system_clock::time_point when, std::int64_t seq,
                                 std::string_view origStem);

// True when the pattern numbers its files ({seq4} or {seq3}).
bool PatternHasSequence(std::string_view pattern);

// Replaces "/", ":" and "\" with "_".
std::string ReplacePathSeparators(std::string_view text);

}  // namespace session
