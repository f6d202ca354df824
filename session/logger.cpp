/*
 * Builds a log function that captures only the file's path and opens the file anew on each call,
 * so calls share no descriptor.
 */
#include "session/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "base/clock.h"
#include "base/paths.h"

namespace session {

LogFn makeLogger(const std::string& userDataDir) {
  const std::string path = base::JoinPath(userDataDir, kLogFileName);
  return [path](std::string_view message) {
    std::string line = "[" + base::FormatLocalDateTime(std::chrono::system_clock::now()) + "] ";
    line.append(message);
    line += '\n';
    // O_APPEND places each write at the file's current end, so concurrent callers do not overwrite
    // one another's lines.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  };
}

}  // namespace session
