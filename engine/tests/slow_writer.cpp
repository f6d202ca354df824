/*
 * Provides two writers that keep a file open while a test runs: a thread that adds a piece every
 * 50 ms, and a descriptor written on demand. StillWritingCases hides both behind the same two
 * steps, a start and a returned function that ends the writing and gives the final size. That
 * function holds the writer by shared pointer, which keeps it alive in between.
 */
#include "engine/tests/slow_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <fstream>

namespace engine::testing {

// The thread starts here and uses both counters, so thread_ must stay declared after them.
SlowWriter::SlowWriter(std::string path, std::string first, std::size_t pieceBytes)
    : thread_([this, path = std::move(path), first = std::move(first),
               pieceBytes](std::stop_token stop) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string piece = first;
        while (!stop.stop_requested()) {
          out << piece << std::flush;
          // Counted after the flush, so WaitForWrites returns only once those pieces have left the
          // stream's buffer.
          written_ += static_cast<std::int64_t>(piece.size());
          ++writes_;
          piece.assign(pieceBytes, 'p');
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }) {}

void SlowWriter::WaitForWrites(int n) const {
  while (writes_.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::int64_t SlowWriter::Stop() {
  // A second call, such as the destructor's after an explicit Stop, skips the join and returns the
  // same total.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  return written_.load();
}

PausedWriter::PausedWriter(const std::string& path, std::string_view first)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
  if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  Write(first);
}

void PausedWriter::Write(std::string_view piece) {
  if (::write(fd_, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
    throw std::runtime_error("short write");
  }
  // Set after the write, which itself moves the modification time to now.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  (void)::futimens(fd_, old);
}

bool PausedWriter::StillLinked() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

void PausedWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<StillWritingCase> StillWritingCases(const std::string& path, const std::string& first,
                                                std::size_t pieceBytes) {
  return {
      {"a card reader writing a piece every moment",
       [=] {
         auto writer = std::make_shared<SlowWriter>(path, first, pieceBytes);
         writer->WaitForWrites(2);
         return std::function<std::int64_t()>([writer] { return writer->Stop(); });
       }},
      {"a copy paused between pieces, times set back",
       [=] {
         auto writer = std::make_shared<PausedWriter>(path, first);
         return std::function<std::int64_t()>([writer, pieceBytes, size = first.size()] {
           writer->Write(std::string(pieceBytes, 'q'));
           writer->Close();
           return static_cast<std::int64_t>(size + pieceBytes);
         });
       }},
  };
}

}  // namespace engine::testing
