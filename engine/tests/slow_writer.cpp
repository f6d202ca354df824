#include "engine/tests/slow_writer.h"

#include <chrono>
#include <fstream>

namespace engine::testing {

SlowWriter::SlowWriter(std::string path, std::string first, std::size_t pieceBytes)
    : thread_([this, path = std::move(path), first = std::move(first),
               pieceBytes](std::stop_token stop) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string piece = first;
        while (!stop.stop_requested()) {
          out << piece << std::flush;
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
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  return written_.load();
}

}  // namespace engine::testing
