// The studio's two status records for the page: the batch progress, polled during a run, and
// the whole studio state. Fields are copied under the lock; the records are built outside it.

#include <set>

#include "base/text.h"
#include "base/unicode.h"
#include "studio/batch.h"
#include "studio/wm_state.h"

namespace studio {
namespace {

struct ProgressFields {
  bool running = false;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::string statusText;
  std::vector<std::string> lastOutputDirs;
  std::optional<BatchSummary> summary;
};

// Members in ascending key order; `extra` members are merged in that order too.
base::Json progressRecord(const ProgressFields& f, base::Json extra = base::Json::object()) {
  extra["done"] = f.done;
  if (f.lastOutputDirs.empty()) {
    extra["lastOutputDirs"] = nullptr;
  } else {
    extra["lastOutputDirs"] = f.lastOutputDirs;
  }
  extra["ok"] = true;
  extra["running"] = f.running;
  extra["statusText"] = f.statusText;
  extra["summary"] = f.summary ? BatchSummaryToJson(*f.summary) : base::Json(nullptr);
  extra["total"] = f.total;
  return base::SortedKeys(extra);
}

ProgressFields copyProgress(const WatermarkAppState& s) {
  return {s.running, s.total, s.done, s.statusText, s.lastOutputDirs, s.summary};
}

}  // namespace

base::Json WatermarkAppState::BuildProgressJSON() const {
  ProgressFields f;
  {
    std::shared_lock lock(mu);
    f = copyProgress(*this);
  }
  return progressRecord(f);
}

base::Json WatermarkAppState::BuildStateJSON() const {
  ProgressFields f;
  std::vector<QueueItem> queue;
  bool rec = false;
  std::string outDir;
  ProviniPresetConfig p;
  {
    std::shared_lock lock(mu);
    f = copyProgress(*this);
    queue = items;
    rec = recursive;
    outDir = customOutDir;
    p = preset;
  }
  std::size_t tagged = 0;
  std::set<std::string> categories;
  base::Json list = base::Json::array();
  for (const QueueItem& item : queue) {
    if (!item.Tag.empty()) ++tagged;
    if (!item.Category.empty()) categories.insert(base::UnicodeLower(item.Category));
    list.push_back(QueueItemToJson(item));
  }
  base::Json extra = base::Json::object();
  extra["categoriesCount"] = static_cast<std::int64_t>(categories.size());
  extra["customOutDir"] = outDir;
  extra["items"] = queue.empty() ? base::Json(nullptr) : std::move(list);
  extra["preset"] = ProviniPresetToJson(p);
  extra["recursive"] = rec;
  extra["taggedCount"] = static_cast<std::int64_t>(tagged);
  extra["version"] = std::string(kStudioVersion);
  return progressRecord(f, std::move(extra));
}

}  // namespace studio
