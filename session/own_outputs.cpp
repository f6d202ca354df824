/*
 * Answers from a stored verdict while a file's stat identity is unchanged, and reads the file only
 * otherwise. Answers given in this pass gather in one map, with the previous pass's map as
 * fallback; ending the pass swaps them, which drops files nobody asked about.
 */
#include "session/own_outputs.h"

#include <sys/stat.h>

#include "engine/output_files.h"

namespace session {

bool OwnOutputCache::IsOurs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Entry now{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, false};
  auto same = [&](const Entry& e) {
    return e.dev == now.dev && e.ino == now.ino && e.size == now.size && e.mtimeNs == now.mtimeNs;
  };
  {
    std::lock_guard lock(mu_);
    for (auto* map : {&seen_, &known_}) {
      if (auto it = map->find(path); it != map->end() && same(it->second)) {
        seen_[path] = it->second;
        return it->second.ours;
      }
    }
  }
  // Runs unlocked, so a slow read holds up no other caller.
  now.ours = engine::IsOurOutput(path);
  std::lock_guard lock(mu_);
  seen_[path] = now;
  return now.ours;
}

void OwnOutputCache::EndPass() {
  std::lock_guard lock(mu_);
  known_.swap(seen_);
  seen_.clear();
}

}  // namespace session
