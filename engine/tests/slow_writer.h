#pragma once
// A program still writing a photo, as a card reader or a network copy does: it holds the file
// open and appends a piece every 50 ms until it is stopped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine::testing {

class SlowWriter {
 public:
  // Writes `first` at once, then pieces of `pieceBytes` bytes.
  SlowWriter(std::string path, std::string first, std::size_t pieceBytes);
  ~SlowWriter() { Stop(); }
  SlowWriter(const SlowWriter&) = delete;
  SlowWriter& operator=(const SlowWriter&) = delete;

  // Returns once `n` writes (the first one included) are on disk.
  void WaitForWrites(int n) const;
  // Stops the writer; the file's final size.
  std::int64_t Stop();

 private:
  std::atomic<std::int64_t> written_{0};
  std::atomic<int> writes_{0};
  std::jthread thread_;
};

// A program that has the photo open for writing and pauses as long as the test wants: a slow
// card reader between two pieces. After each piece it sets the file's times back, as some copy
// tools do.
class PausedWriter {
 public:
  // Opens `path` for writing (made or emptied) and writes `first`.
  PausedWriter(const std::string& path, std::string_view first);
  ~PausedWriter() { Close(); }
  PausedWriter(const PausedWriter&) = delete;
  PausedWriter& operator=(const PausedWriter&) = delete;

  void Write(std::string_view piece);
  // The file it writes still has a name in a folder (nobody unlinked it under the writer).
  bool StillLinked() const;
  void Close();

 private:
  int fd_ = -1;
};

// The writers a step meets while a photo is still being written: a card reader writing a piece
// every moment, and a copy paused between pieces that sets the file's times back. `start` begins
// writing `path` (`first`, then pieces of `pieceBytes`); what it returns ends the writing and
// gives the file's final size.
struct StillWritingCase {
  const char* name;
  std::function<std::function<std::int64_t()>()> start;
};
std::vector<StillWritingCase> StillWritingCases(const std::string& path, const std::string& first,
                                                std::size_t pieceBytes);

}  // namespace engine::testing
