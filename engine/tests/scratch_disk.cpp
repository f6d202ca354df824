/*
 * Mounts a tmpfs on a folder, fills it or turns it read-only on request, and detaches it at the
 * end; without a mount both requests return false.
 */
#include "engine/tests/scratch_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/paths.h"

namespace engine::testing {

ScratchDisk::ScratchDisk(std::string dir, std::size_t bytes) : dir_(std::move(dir)) {
  if (::geteuid() != 0 || !base::MakeDirs(dir_, 0755)) return;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScratchDisk::~ScratchDisk() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool ScratchDisk::Fill() {
  if (!mounted_) return false;
  const std::string path = dir_ + "/.filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  // Whole blocks first, then single bytes for what is left of the last one.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  // Read before close, which may overwrite errno. Writing that stopped for another reason, such as
  // an I/O error, does not count as full.
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

bool ScratchDisk::MakeReadOnly() {
  // A remount replaces the mount's flags, so nosuid and nodev are given again.
  return mounted_ &&
         ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
}

}  // namespace engine::testing
