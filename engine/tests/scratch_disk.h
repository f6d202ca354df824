#pragma once
// A small tmpfs mounted on a test's folder, to make a disk full or read-only. Mounting needs
// root: a test checks mounted() and skips without it.

#include <cstddef>
#include <string>

namespace engine::testing {

class ScratchDisk {
 public:
  // Mounts a tmpfs of `bytes` on `dir` (created when missing).
  ScratchDisk(std::string dir, std::size_t bytes);
  ~ScratchDisk();  // unmounts (detached, so a file still open never keeps it)
  ScratchDisk(const ScratchDisk&) = delete;
  ScratchDisk& operator=(const ScratchDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  // Takes every free byte with one hidden file; true when the disk is full afterwards.
  bool Fill();
  // Remounts read-only; true on success.
  bool MakeReadOnly();

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace engine::testing
