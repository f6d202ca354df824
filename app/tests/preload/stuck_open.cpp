// Preloaded into the real program by a test: opening the file named by
// KORVANE_TEST_STUCK_NAME never returns once the file KORVANE_TEST_STUCK_TRIGGER exists, as an
// open on a stalled network share would. The first such open creates "<trigger>.hit".

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Stuck(const char* path) {
  const char* name = std::getenv("KORVANE_TEST_STUCK_NAME");
  const char* trigger = std::getenv("KORVANE_TEST_STUCK_TRIGGER");
  if (path == nullptr || name == nullptr || trigger == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  return std::strcmp(base, name) == 0 && ::access(trigger, F_OK) == 0;
}

int Open(const char* path, int flags, va_list ap) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(ap, mode_t);
  if (Stuck(path)) {
    char hit[4096];
    std::snprintf(hit, sizeof hit, "%s.hit", std::getenv("KORVANE_TEST_STUCK_TRIGGER"));
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, hit, O_WRONLY | O_CREAT, 0644));
    if (fd >= 0) ::close(fd);
    for (;;) ::sleep(3600);
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = Open(path, flags, ap);
  va_end(ap);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = Open(path, flags, ap);
  va_end(ap);
  return fd;
}
