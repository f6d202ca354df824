// Session core: competitor lists and race tagging.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "session/excel_reader.h"
#include "session/excel_table.h"
#include "tools/korvane_dev/command.h"

namespace {

// ---- Competitor lists ----

// The table as JSON; --mode and --cols (comma-separated indices) relabel the rows the way a
// label column choice does.
int Excel(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  auto table = session::LoadCompetitorsTable(args.positional[0]);
  if (!table.ok()) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    return 1;
  }
  if (args.has("mode") || args.has("cols")) {
    std::vector<std::int64_t> cols;
    for (const auto& word : base::Split(args.get("cols"), ',')) {
      if (base::IsBlank(word)) continue;
      char* end = nullptr;
      const long v = std::strtol(word.c_str(), &end, 10);
      if (end == word.c_str() || !base::IsBlank(end)) {
        std::fprintf(stderr, "bad column index: %s\n", word.c_str());
        return 2;
      }
      cols.push_back(v);
    }
    const auto sel = session::SanitizeExcelColumnSelection(args.get("mode", "cols"), cols,
                                                           static_cast<int>(table->Columns.size()));
    for (auto& row : table->Rows) {
      row.Label = session::FormatExcelRowLabel(row.Values, row.FullText, sel.mode, sel.cols);
    }
  }
  std::printf(
      "%s\n",
      base::WriteJson(session::ExcelTableToJson(*table), base::JsonStyle::kIndented).c_str());
  return 0;
}

}  // namespace

KORVANE_DEV_COMMAND("excel", "FILE [--mode auto|all|cols] [--cols 0,2] (competitor list as JSON)",
                    Excel);
