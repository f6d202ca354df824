// The catalogue on any folder: the scan result document and the cost of repeated scans, and
// transfers of a folder's files.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/json.h"
#include "engine/files.h"
#include "tools/korvane_dev/command.h"
#include "viewer/store.h"

namespace {

// A private data folder unless one is named, so the user's catalogue is never touched; removed
// when it goes.
struct DataFolder {
  // Members initialise in declaration order, so own tests the name already moved into path: an
  // empty name means the folder is ours to create and delete. mkdtemp fills in the XXXXXX in
  // place; if it fails, path stays empty, and both commands test for that before opening a store.
  explicit DataFolder(std::string named) : path(std::move(named)), own(path.empty()) {
    if (!own) return;
    std::string tmpl = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kdev.XXXXXX";
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~DataFolder() {
    std::error_code ec;
    // A folder given with --data has own false and stays, with whatever the store wrote in it. The
    // error_code overload keeps a failed removal from throwing out of a destructor.
    if (own && !path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
  bool own;
};

int CatalogueScan(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  DataFolder data(args.get("data"));
  if (data.path.empty()) return 1;
  // Declared after data, so it is destroyed first: the store is gone before its folder is removed.
  auto store = viewer::NewViewerStore(data.path);
  const bool force = args.has("force");
  const std::string& dir = args.positional[0];

  auto timed = [&](base::Result<viewer::ViewerScanResult>& out) {
    auto t0 = std::chrono::steady_clock::now();
    out = store->ScanFolder(dir, force);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  // A placeholder that gives timed something to assign to; the first scan replaces it before it is
  // read.
  base::Result<viewer::ViewerScanResult> result = base::Error{""};
  const double first = timed(result);
  // atoi gives 0 for text that is no number and max lifts negatives to 0, so such values mean a
  // single scan with no timings.
  const int passes = std::max(0, std::atoi(args.get("passes", "0").c_str()));
  if (passes > 0 && result.ok()) {
    // Printed before the loop, because the later passes overwrite result and with it the first
    // scan's cache counts.
    std::fprintf(stderr, "first scan ms: %.3f (cache hits %lld of %lld)\n", first,
                 static_cast<long long>(result->cacheHits), static_cast<long long>(result->total));
    std::vector<double> ms;
    for (int i = 0; i < passes; ++i) ms.push_back(timed(result));
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper middle: 4 passes take index 2, the third shortest. The
    // cache counts beside it belong to the last pass run, not to the median one.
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
  return rc;
}

// Every photo directly in DIR (hidden ones left out), copied or moved into --dest.
int CatalogueTransfer(const devtool::Args& args) {
  if (args.positional.size() != 1 || args.get("dest").empty()) return 2;
  DataFolder data(args.get("data"));
  if (data.path.empty()) return 1;
  auto store = viewer::NewViewerStore(data.path);
  std::vector<std::string> rels;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(args.positional[0], ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && !name.empty() && name.front() != '.' &&
        engine::IsSupportedPhotoExt(e.path().extension().string())) {
      rels.push_back(name);
    }
  }
  // Directory order is unspecified; sorting hands the names over in the same order on each run.
  std::sort(rels.begin(), rels.end());
  auto done = store->TransferSelected(args.positional[0], rels, args.get("dest"), args.has("move"));
  if (!done.ok()) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("%s\n", base::WriteJson(base::Json{{"count", done->count}}).c_str());
  // A partial transfer still prints its count but exits with 1: 4 done out of 5 names gives a
  // count of 4 and a failure.
  return done->count == static_cast<int>(rels.size()) ? 0 : 1;
}

}  // namespace

KORVANE_DEV_COMMAND("catalogue-scan",
                    "DIR [--passes N] [--force] [--data DIR]  (the catalogue scan of DIR; with "
                    "--passes the first and median scan times on stderr)",
                    CatalogueScan);
KORVANE_DEV_COMMAND("catalogue-transfer",
                    "DIR --dest DIR [--move] [--data DIR]  (copies or moves every photo of DIR "
                    "with its sidecar, as the catalogue does)",
                    CatalogueTransfer);
