// The state documents of any folder taken as the Master folder, and the cost of building them.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "base/paths.h"
#include "session/app_state.h"
#include "session/state_payload.h"
#include "tools/korvane_dev/command.h"
#include "tools/korvane_dev/dev_state.h"

namespace {

double MedianMs(int passes, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < passes; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0.0 : ms[ms.size() / 2];
}

int State(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  std::string dataDir;
  auto state = devtool::StateOnFolder(base::AbsPath(args.positional[0]), dataDir);
  if (!state) return 1;
  state->ScanAndUpdate(true);
  // The cache building the first scan starts would compete with the passes.
  state->thumbPregen->WaitIdle();

  const int passes = std::max(0, std::atoi(args.get("passes", "0").c_str()));
  std::string doc = session::BuildStatePayload(*state);
  if (passes > 0) {
    std::fprintf(stderr, "photos: %zu, document bytes: %zu\n", state->immagini.size(), doc.size());
    std::fprintf(stderr, "median state ms: %.3f\n",
                 MedianMs(passes, [&] { doc = session::BuildStatePayload(*state); }));
    std::string beat;
    std::fprintf(stderr, "median heartbeat ms: %.4f\n",
                 MedianMs(passes, [&] { beat = session::BuildHeartbeatPayload(*state); }));
  }
  if (args.has("heartbeat")) doc = session::BuildHeartbeatPayload(*state);
  std::fwrite(doc.data(), 1, doc.size(), stdout);
  std::fputc('\n', stdout);
  state.reset();
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
  return 0;
}

// A burst of new shots: the time from the scan that finds them until every thumbnail and the
// first six previews are in the cache (DIR's cache folder is removed first).
int Burst(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  const std::string dir = base::AbsPath(args.positional[0]);
  std::error_code ec;
  std::filesystem::remove_all(base::JoinPath(dir, ".torchnadgirth_cache"), ec);
  std::string dataDir;
  auto state = devtool::StateOnFolder(dir, dataDir);
  if (!state) return 1;
  const double ms = MedianMs(1, [&] {
    state->ScanAndUpdate(false);
    state->thumbPregen->WaitIdle();
  });
  std::fprintf(stderr, "photos: %zu\nburst ms: %.1f\n", state->immagini.size(), ms);
  state.reset();
  std::filesystem::remove_all(dataDir, ec);
  return 0;
}

}  // namespace

KORVANE_DEV_COMMAND("state",
                    "DIR [--passes N] [--heartbeat]  (the state document of DIR as Master folder; "
                    "median build times on stderr)",
                    State);
KORVANE_DEV_COMMAND("burst", "DIR  (time to cache every thumbnail and the first six previews)",
                    Burst);
