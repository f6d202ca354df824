/*
 * Polls a folder and feeds a simulated camera: a file whose size matches the previous scan is
 * either obeyed as a control file or added as a shot, then removed. Scan must therefore be called
 * repeatedly, and seen_ carries the sizes from one call to the next.
 */
#include "bridge/sim/inbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace bridge::sim {

namespace fs = std::filesystem;

Inbox::Inbox(std::string folder, std::shared_ptr<SimSonyCamera> camera)
    : folder_(std::move(folder)), camera_(std::move(camera)) {}

bool Inbox::Control(const std::string& name) {
  if (name == "@unplug") {
    camera_->Unplug();
  } else if (name == "@replug") {
    camera_->Replug();
  } else if (name.starts_with("@unplug-after-")) {
    try {
      // The prefix is 14 characters long, so "@unplug-after-5000" passes 5000.
      camera_->UnplugAfterReadBytes(std::stoull(name.substr(14)));
    } catch (const std::exception&) {
      return true;  // a malformed control file is dropped
    }
  } else {
    return false;
  }
  return true;
}

int Inbox::Scan() {
  std::error_code ec;
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !entry.is_regular_file(ec)) continue;
    files.emplace_back(name, entry.file_size(ec));
  }
  // Directory order is unspecified; sorting makes files that ripen together arrive in name order.
  std::sort(files.begin(), files.end());
  std::map<std::string, std::uintmax_t> now;
  int added = 0;
  for (const auto& [name, size] : files) {
    const auto it = seen_.find(name);
    if (it == seen_.end() || it->second != size) {
      now[name] = size;  // still growing, or new: look again next scan
      continue;
    }
    const fs::path path = fs::path(folder_) / name;
    if (!Control(name)) {
      std::ifstream in(path, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
      if (!in.bad()) {
        camera_->AddShot(SimShot{name, std::move(bytes)});
        ++added;
      }
    }
    fs::remove(path, ec);
  }
  // Only waiting files are carried over, so a later file that reuses a handled name starts again
  // as new.
  seen_ = std::move(now);
  return added;
}

}  // namespace bridge::sim
