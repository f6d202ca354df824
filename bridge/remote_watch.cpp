/*
 * Scans the numeric entries of a proc-style folder and compares each process's comm text with the
 * wanted name, stopping at the first match; a folder that cannot be opened counts as not running.
 */
#include "bridge/remote_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>

namespace bridge {

bool IsProcessNameRunning(std::string_view name, const std::string& procRoot) {
  DIR* d = ::opendir(procRoot.c_str());
  if (!d) return false;
  bool found = false;
  while (!found) {
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view pid(e->d_name);
    if (pid.empty()) continue;
    bool digits = true;
    for (char c : pid) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) continue;
    std::string path = procRoot + "/" + std::string(pid) + "/comm";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    // A process may exit after being listed, so an unreadable entry is skipped, not treated as an
    // error.
    if (n <= 0) continue;
    std::string_view comm(buf, static_cast<std::size_t>(n));
    if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
    found = comm == name;
  }
  ::closedir(d);
  return found;
}

}  // namespace bridge
