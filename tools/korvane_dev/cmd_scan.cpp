// The Master folder scan on any folder: the photo list as JSON, and the cost of repeated passes.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/json.h"
#include "base/paths.h"
#include "session/app_state.h"
#include "tools/korvane_dev/command.h"
#include "tools/korvane_dev/dev_state.h"

namespace {

int Scan(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  const std::string dir = base::AbsPath(args.positional[0]);
  std::string tmpl;
  // tmpl is filled in by the call and names the temporary folder that is removed at the end of the
  // command.
  auto state = devtool::StateOnFolder(dir, tmpl);
  if (!state) return 1;
  // This first forced scan is not timed. It fills the state, so the plain passes below measure a
  // repeated scan and not the first one.
  state->ScanAndUpdate(true);

  const int passes = std::max(0, std::atoi(args.get("passes", "0").c_str()));
  // Runs before outside the timed span, so creating files does not count as scan time. A null
  // before is an empty function and is skipped. With 5 passes the result is index 2 of the sorted
  // times.
  auto median = [&](const std::function<void(int)>& before, bool force) {
    std::vector<double> ms;
    for (int i = 0; i < passes; ++i) {
      if (before) before(i);
      auto t0 = std::chrono::steady_clock::now();
      state->ScanAndUpdate(force);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0.0 : ms[ms.size() / 2];
  };
  if (passes > 0) std::fprintf(stderr, "median pass ms: %.3f\n", median(nullptr, false));
  if (passes > 0 && args.has("bench")) {
    // Ten new shots before each pass, then forced passes: the other two costs of a race day.
    const std::string inbox = base::JoinPath(dir, "kdev_new");
    base::MakeDirs(inbox);
    auto addTen = [&](int pass) {
      for (int k = 0; k < 10; ++k) {
        // Numbering by pass keeps the names distinct: pass 2 writes N20 to N29, so ten files are
        // new to the scan each time.
        std::ofstream(base::JoinPath(inbox, "N" + std::to_string(pass * 10 + k) + ".jpg")) << "x";
      }
    };
    std::fprintf(stderr, "median pass with 10 new ms: %.3f\n", median(addTen, false));
    // Runs before the folder is removed, so the added shots are part of what these passes scan.
    std::fprintf(stderr, "median forced pass ms: %.3f\n", median(nullptr, true));
    std::filesystem::remove_all(inbox);
  }

  base::Json list = base::Json::array();
  {
    // One shared lock covers the whole list, so code that takes mu exclusively cannot change the
    // photos, tags or rendering sets halfway through.
    std::shared_lock lock(state->mu);
    for (const auto& rel : state->immagini) {
      base::Json item = base::Json::object();
      item["rel"] = rel;
      auto tag = state->tagsSalvati.find(rel);
      // A photo without a saved tag gets an empty text, so the key is present for each photo.
      item["tag"] = tag == state->tagsSalvati.end() ? "" : tag->second;
      item["size"] = state->fileMeta[rel].size;
      item["has_2000"] = state->foto2000Salvate.count(rel) > 0;
      item["has_provino"] = state->fotoProvSalvate.count(rel) > 0;
      list.push_back(item);
    }
    base::Json out = base::Json::object();
    out["newest"] = state->newestFile;
    out["photos"] = list;
    std::printf("%s\n", base::WriteJson(out).c_str());
  }
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing after the result has been
  // printed.
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}

}  // namespace

KORVANE_DEV_COMMAND("scan", "DIR [--passes N [--bench]]  (the Master folder scan of DIR)", Scan);
