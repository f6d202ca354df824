/*
 * Invokes renameat2 directly and returns errno values to the caller instead of -1.
 */
#include "base/rename.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace base {

int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  const int err = errno;
  // These codes lead to the fallback, as the flag may be unsupported; others, such as EEXIST, are
  // final.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
#endif
  // link fails with EEXIST when the name is taken, so the fallback does not overwrite either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int RenameExchange(const std::string& a, const std::string& b) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return 0;
  }
  return errno;
#else
  return ENOSYS;
#endif
}

}  // namespace base
