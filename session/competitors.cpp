/*
 * Keeps the competitor list, its label selection and the active row consistent inside AppState.
 * The operations share one course: change the settings and the list together under state.mu, raise
 * stateVersion, release the lock, save the settings and build the reply from copies taken earlier.
 * The start-up load differs: it only publishes the list, without a save or a version step. Labels
 * are derived data, so whoever replaces the list or the selection calls recomputeExcelLabelsLocked
 * before letting go of the lock.
 */
#include "session/competitors.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/metadata_writer.h"
#include "session/app_state.h"
#include "session/excel_reader.h"

namespace session {
namespace {

constexpr std::string_view kErrListNotFound = "File Excel o CSV non trovato.";
constexpr std::string_view kErrListUnreadable = "Impossibile leggere il file: ";
constexpr std::string_view kErrListEmpty =
    "Il file caricato non contiene righe di concorrenti valide.";
constexpr std::string_view kTagPrefix = "TAG ";

// Rows may be longer than the header: 3 column names and a row of 5 values give 5, so the surplus
// columns can be selected too.
int ListWidth(const ExcelStateData& list) {
  size_t width = list.Columns.size();
  for (const auto& row : list.Rows) width = std::max(width, row.Values.size());
  return static_cast<int>(width);
}

std::int64_t ClampRow(std::int64_t row, size_t rows) {
  // An empty list needs its own answer: the upper bound would be -1, below the lower one, which
  // std::clamp does not allow. With 10 rows, row 12 becomes 9.
  if (rows == 0) return 0;
  return std::clamp<std::int64_t>(row, 0, static_cast<std::int64_t>(rows) - 1);
}

// Called after the write lock's scope has closed, so a callback that takes state.mu itself does
// not deadlock.
void NotifyExternal(AppState& state) {
  if (const auto cb = state.callbacks().onStateExternal) cb();
}

}  // namespace

base::Json FailureReply(std::string_view error) {
  return base::SortedKeys(base::Json{{"ok", false}, {"error", std::string(error)}});
}

// "ok" is left as it was, because the operation itself took effect. An error already in the reply
// comes first and the save error is appended to it.
base::Json WithSaveFailure(base::Json reply, const base::Status& saved) {
  if (saved.ok()) return reply;
  const base::Json& before = base::JsonMember(reply, "error");
  const bool hasError = before.is_string() && !before.get_ref<const std::string&>().empty();
  reply["error"] = hasError ? before.get<std::string>() + " \xC2\xB7 " + saved.error() : saved.error();
  reply["settings_saved"] = false;
  return base::SortedKeys(reply);
}

// Writes the cleaned selection back into the settings, so what is saved next is what the labels
// were built from. The width is that of the list now in place, hence a new list must be assigned
// before this call.
void recomputeExcelLabelsLocked(AppState& state) {
  AppConfig& c = state.config;
  ExcelStateData& list = state.editExcelDataLocked();
  auto sel = SanitizeExcelColumnSelection(c.excelColMode, c.excelTagCols, ListWidth(list));
  c.excelColMode = sel.mode;
  c.excelTagCols = sel.cols;
  for (auto& row : list.Rows) {
    row.Label = FormatExcelRowLabel(row.Values, row.FullText, sel.mode, sel.cols);
  }
}

// Each failure reply is returned before the state is touched, which is what keeps the old list.
// The lock covers only the swap, not the parsing.
base::Json LoadExcelFile(AppState& state, std::string_view path) {
  const std::string p = base::Trim(path);
  if (p.empty() || !engine::fileExists(p)) return FailureReply(kErrListNotFound);
  auto table = LoadCompetitorsTable(p);
  if (!table.ok()) return FailureReply(std::string(kErrListUnreadable) + table.error());
  if (table->Rows.empty()) return FailureReply(kErrListEmpty);

  const std::string name = base::BaseName(p);
  size_t count;
  {
    std::unique_lock lock(state.mu);
    state.config.excelPath = p;
    state.config.rigaExcelCorrente = 0;
    state.editExcelDataLocked() = {name, std::move(table->Columns), std::move(table->Rows), ""};
    recomputeExcelLabelsLocked(state);
    ++state.stateVersion;
    // Taken under the lock: once it is released another request may replace the list, and the
    // reply must describe this load.
    count = state.excelData().Rows.size();
  }
  const base::Status saved = state.saveConfig();
  NotifyExternal(state);
  // The list is loaded either way: a settings file that could not be written is said beside it.
  return WithSaveFailure(
      base::SortedKeys(base::Json{
          {"ok", true},
          {"count", count},
          {"filename", name},
          {"message", "Listato caricato: " + std::to_string(count) + " concorrenti da " + name + "."}}),
      saved);
}

base::Json ClearExcelList(AppState& state) {
  {
    std::unique_lock lock(state.mu);
    state.config.excelPath.clear();
    state.config.rigaExcelCorrente = 0;
    state.config.excelColMode = std::string(kExcelModeAuto);
    state.config.excelTagCols.clear();
    state.editExcelDataLocked() = {};
    ++state.stateVersion;
  }
  const base::Status saved = state.saveConfig();
  NotifyExternal(state);
  return WithSaveFailure(base::Json{{"ok", true}}, saved);
}

base::Json SetExcelColumns(AppState& state, std::string_view mode,
                           std::span<const std::int64_t> cols) {
  std::string label, storedMode;
  std::vector<std::int64_t> storedCols;
  {
    std::unique_lock lock(state.mu);
    // The view of the list is enough for its width here; the relabelling below cleans the stored
    // selection again against the same width.
    auto sel = SanitizeExcelColumnSelection(mode, cols, ListWidth(state.excelData()));
    state.config.excelColMode = std::move(sel.mode);
    state.config.excelTagCols = std::move(sel.cols);
    recomputeExcelLabelsLocked(state);
    const auto& rows = state.excelData().Rows;
    // An empty list replies with an empty label. The clamp keeps the lookup inside the list should
    // the stored row lie beyond its end.
    if (!rows.empty()) {
      label =
          rows[static_cast<size_t>(ClampRow(state.config.rigaExcelCorrente, rows.size()))].Label;
    }
    ++state.stateVersion;
    storedMode = state.config.excelColMode;
    storedCols = state.config.excelTagCols;
  }
  const base::Status saved = state.saveConfig();
  base::Json colsJson = base::Json::array();
  for (auto c : storedCols) colsJson.push_back(c);
  return WithSaveFailure(base::SortedKeys(base::Json{{"ok", true},
                                                     {"excel_col_mode", storedMode},
                                                     {"excel_tag_cols", colsJson},
                                                     {"active_label", label}}),
                         saved);
}

void loadConfiguredExcelList(AppState& state) {
  std::string path;
  {
    std::shared_lock lock(state.mu);
    path = state.config.excelPath;
  }
  // A missing file leaves the list untouched and sets no error text.
  if (path.empty() || !engine::fileExists(path)) return;
  auto table = LoadCompetitorsTable(path);
  std::unique_lock lock(state.mu);
  if (!table.ok()) {
    ExcelStateData& list = state.editExcelDataLocked();
    // Only the list is emptied. The configured path stays in the settings, so the next start tries
    // the same file again.
    list = {};
    list.Error = table.error();
    return;
  }
  state.editExcelDataLocked() = {base::BaseName(path), std::move(table->Columns),
                                 std::move(table->Rows), ""};
  recomputeExcelLabelsLocked(state);
  // The file may have shrunk since the row was saved: stored row 40 in a list of 12 becomes 11.
  state.config.rigaExcelCorrente =
      ClampRow(state.config.rigaExcelCorrente, state.excelData().Rows.size());
}

base::Json SaveTagMapAndInsert(AppState& state, std::string_view target, std::string_view secondTag,
                               std::string_view author, std::string_view copyright, bool insert) {
  const std::string t = base::Trim(target);
  const std::string second = base::Trim(secondTag);
  std::string stored, inserted;
  {
    std::unique_lock lock(state.mu);
    AppConfig& c = state.config;
    c.tagMapTarget = t.empty() ? std::string(engine::kDefaultTagTarget) : t;
    c.tagMapSecondTag = second;
    c.authorText = base::Trim(author);
    c.copyrightText = base::Trim(copyright);
    stored = c.tagMapTarget;
    if (insert && !second.empty()) {
      // Avoids a doubled prefix and evens out its case: "tag 12" and "12" both become "TAG 12".
      const bool prefixed = base::StartsWith(base::AsciiUpper(second.substr(0, 4)), kTagPrefix);
      inserted = std::string(kTagPrefix) + (prefixed ? base::Trim(second.substr(4)) : second);
      ExcelStateData& list = state.editExcelDataLocked();
      if (list.Columns.empty()) list.Columns = {"Voce", "Campo"};
      if (list.Filename.empty()) list.Filename = std::string(kInsertedListFilename);
      // The rows move down by one, so their indexes must follow before the new row takes index 0.
      for (auto& row : list.Rows) ++row.Index;
      // The tag text serves as the label for now; the next relabelling rebuilds it from this row's
      // values and the column selection.
      list.Rows.insert(list.Rows.begin(), ExcelRow{0, {inserted, stored}, inserted, inserted});
      c.rigaExcelCorrente = 0;
    }
    ++state.stateVersion;
  }
  const base::Status saved = state.saveConfig();
  return WithSaveFailure(
      base::SortedKeys(base::Json{{"ok", true}, {"target", stored}, {"inserted", inserted}}), saved);
}

}  // namespace session
