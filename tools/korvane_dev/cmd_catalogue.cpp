// The catalogue scan on any folder: the scan result document, and the cost of repeated scans.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/json.h"
#include "tools/korvane_dev/command.h"
#include "viewer/store.h"

namespace {

int CatalogueScan(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  // A private data folder unless one is named, so the user's catalogue is never touched.
  std::string data = args.get("data");
  bool ownData = data.empty();
  if (ownData) {
    std::string tmpl = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kdev.XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    data = tmpl;
  }
  auto store = viewer::NewViewerStore(data);
  const bool force = args.has("force");
  const std::string& dir = args.positional[0];

  auto timed = [&](base::Result<viewer::ViewerScanResult>& out) {
    auto t0 = std::chrono::steady_clock::now();
    out = store->ScanFolder(dir, force);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  base::Result<viewer::ViewerScanResult> result = base::Error{""};
  const double first = timed(result);
  const int passes = std::max(0, std::atoi(args.get("passes", "0").c_str()));
  if (passes > 0 && result.ok()) {
    std::fprintf(stderr, "first scan ms: %.3f (cache hits %lld of %lld)\n", first,
                 static_cast<long long>(result->cacheHits), static_cast<long long>(result->total));
    std::vector<double> ms;
    for (int i = 0; i < passes; ++i) ms.push_back(timed(result));
    std::sort(ms.begin(), ms.end());
    std::fprintf(stderr, "median pass ms: %.3f (cache hits %lld of %lld)\n", ms[ms.size() / 2],
                 static_cast<long long>(result->cacheHits), static_cast<long long>(result->total));
  }
  int rc = 0;
  if (result.ok()) {
    std::printf("%s\n", base::WriteJson(viewer::ScanResultToJson(*result)).c_str());
  } else {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    rc = 1;
  }
  if (ownData) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  return rc;
}

}  // namespace

KORVANE_DEV_COMMAND("catalogue-scan",
                    "DIR [--passes N] [--force] [--data DIR]  (the catalogue scan of DIR; with "
                    "--passes the first and median scan times on stderr)",
                    CatalogueScan);
