#pragma once
// Shared by the tests that follow a shot from the simulated camera into the Master folder.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace road {

using namespace std::chrono_literals;

// Polls until done() holds; false after `limit`, which is only a guard against a hang.
template <class Pred>
bool Eventually(Pred done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A JPEG-looking shot of `size` bytes with a pattern that shows any lost or moved byte.
inline std::string ShotBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  bytes[0] = static_cast<char>(0xFF);
  bytes[1] = static_cast<char>(0xD8);
  return bytes;
}

// Puts a shot on the simulated body the way a camera finishes one: written aside, then renamed.
inline bool DropShot(const std::string& inbox, const std::string& name, const std::string& bytes) {
  const std::string hidden = inbox + "/." + name;
  { std::ofstream(hidden, std::ios::binary).write(bytes.data(), bytes.size()); }
  return std::rename(hidden.c_str(), (inbox + "/" + name).c_str()) == 0;
}

}  // namespace road
