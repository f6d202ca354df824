#pragma once
// The inbox of camera-bridge-sim: files moved into a folder become new shots on the simulated
// body. Names beginning with "." are left alone (write under such a name, then rename); a file
// is taken once its size has stayed the same for one scan. Control files steer the body:
// "@unplug", "@replug", "@unplug-after-N" (unplug once N more bytes have been read).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bridge/sim/sim_camera.h"

namespace bridge::sim {

class Inbox {
 public:
  Inbox(std::string folder, std::shared_ptr<SimSonyCamera> camera);
  // One scan: takes the files that are complete; returns how many shots were added.
  int Scan();

 private:
  bool Control(const std::string& name);

  std::string folder_;
  std::shared_ptr<SimSonyCamera> camera_;
  std::map<std::string, std::uintmax_t> seen_;  // size at the last scan
};

}  // namespace bridge::sim
