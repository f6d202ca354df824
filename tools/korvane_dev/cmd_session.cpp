// Session core: competitor lists and race tagging.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/app_state.h"
#include "session/competitors.h"
#include "session/excel_reader.h"
#include "session/excel_table.h"
#include "session/tagging.h"
#include "tools/korvane_dev/command.h"

namespace {

// ---- Competitor lists ----

// The table as JSON; --mode and --cols (comma-separated indices) relabel the rows the way a
// label column choice does.
int Excel(const devtool::Args& args) {
  // Main hands a command's return value back as the exit status: 2 means bad usage, 1 a failure
  // while running.
  if (args.positional.size() != 1) return 2;
  auto table = session::LoadCompetitorsTable(args.positional[0]);
  if (!table.ok()) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    return 1;
  }
  // Without either option the labels stay as the loader made them.
  if (args.has("mode") || args.has("cols")) {
    std::vector<std::int64_t> cols;
    for (const auto& word : base::Split(args.get("cols"), ',')) {
      // Blank pieces are dropped, so "0,,2" gives columns 0 and 2, and --mode alone leaves the
      // list empty.
      if (base::IsBlank(word)) continue;
      char* end = nullptr;
      const long v = std::strtol(word.c_str(), &end, 10);
      // strtol leaves end at the first character it cannot use. If end is still at the start of
      // the word, no number was read; anything but blanks after the number is refused too, so "2x"
      // is an error rather than column 2.
      if (end == word.c_str() || !base::IsBlank(end)) {
        std::fprintf(stderr, "bad column index: %s\n", word.c_str());
        return 2;
      }
      cols.push_back(v);
    }
    // The mode defaults to "cols" when only --cols is given. Rows are labelled from the returned
    // selection, not from the raw options.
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

// Tags photos of a Master folder the way the tag route does, with settings kept in a temporary
// data folder: the list's active row (or --tag TEXT, or --clear) goes into each photo and its
// copies in --export2000 and --provini. Prints the reply.
int TagPhotos(const devtool::Args& args) {
  if (args.positional.size() < 2) return 2;
  std::string tmpl = base::JoinPath(std::filesystem::temp_directory_path().string(), "kdev.XXXXXX");
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the real path only after this call.
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dataDir = tmpl;
  base::Json cfg = base::Json::object();
  cfg["migrated_mac_direct_v119"] = true;
  cfg["cartella_remote"] = base::AbsPath(args.positional[0]);
  cfg["cartella_2000"] = args.get("export2000");
  cfg["cartella_provini"] = args.get("provini");
  if (args.has("list")) cfg["excel_path"] = base::AbsPath(args.get("list"));
  cfg["riga_excel_corrente"] = std::atoll(args.get("row", "0").c_str());
  cfg["tag_map_target"] = args.get("target", "exif_desc");
  // The state is given only the data folder, so the settings must be on disk before NewAppState
  // runs.
  if (!engine::atomicWriteFile(base::JoinPath(dataDir, session::kConfigFileName),
                               base::WriteJson(cfg))) {
    std::fprintf(stderr, "cannot write the settings in %s\n", dataDir.c_str());
    return 1;
  }
  int status = 0;
  {
    // The inner block destroys the state before the data folder is removed below.
    auto state = session::NewAppState(dataDir, "");
    session::loadConfiguredExcelList(*state);
    // An unset value means no --tag at all; --tag with no text still passes an empty manual tag.
    std::optional<std::string> manual;
    if (args.has("tag")) manual = args.get("tag");
    const std::vector<std::string> rels(args.positional.begin() + 1, args.positional.end());
    const auto reply =
        session::ApplyTag(*state, rels, args.has("clear"), manual, !args.has("no-advance"));
    std::printf("%s\n", base::WriteJson(reply).c_str());
    status = reply.value("ok", false) ? 0 : 1;
  }
  // The error_code form keeps a failed cleanup from throwing, and the command's own status is
  // still returned.
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
  return status;
}

}  // namespace

// Registration runs during static initialization, before main looks the name up.
KORVANE_DEV_COMMAND("tag-photos",
                    "MASTER REL... [--list FILE --row N | --tag TEXT | --clear] [--target T] "
                    "[--export2000 DIR] [--provini DIR] [--no-advance] (tag photos as the tag "
                    "route does)",
                    TagPhotos);
KORVANE_DEV_COMMAND("excel", "FILE [--mode auto|all|cols] [--cols 0,2] (competitor list as JSON)",
                    Excel);
