#pragma once
// The competitor table: raw rows from a workbook or a text file are cleaned, given column
// titles and turned into rows with a race-tag label. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace session {

struct ExcelRow {
  int Index = 0;                    // position among the data rows, from 0
  std::vector<std::string> Values;  // cleaned cells, padded to the table width
  std::string Label;                // race tag the row stands for
  std::string FullText;             // non-empty values joined by one blank
};

struct ExcelTable {
  std::vector<std::string> Columns;
  std::vector<ExcelRow> Rows;
};

// Cells of a file as read, before cleaning; rows may differ in length.
using RawRows = std::vector<std::vector<std::string>>;

// Label column selection modes.
inline constexpr std::string_view kExcelModeAuto = "auto";
inline constexpr std::string_view kExcelModeAll = "all";
inline constexpr std::string_view kExcelModeCols = "cols";

struct ExcelColumnSelection {
  std::string mode;
  std::vector<std::int64_t> cols;
};

// Hostile files can claim a cell at column 2^40 or pad a million rows to a million columns;
// a real start list is far below both (Excel itself stops at 16384 columns).
inline constexpr int kMaxTableColumns = 16384;
inline constexpr long long kMaxTableCells = 2'000'000;
// The whole list travels in every full state the page loads: these two keep the largest list
// accepted (100,000 rows of about 80 bytes of text) to a state of a few tens of megabytes that
// is written in well under a second. Text counts as the state writes it ("<" takes six bytes),
// and a workbook's shared string counts once per cell using it.
inline constexpr long long kMaxListRows = 100'000;
inline constexpr long long kMaxListTextBytes = 8ll << 20;
// "too large a list" for the user, with the limits above.
std::string TooManyCellsMessage();

// What a list has expanded to so far, checked against the limits above while it is read, so a
// refused list never takes more memory than the largest accepted one.
class ListBudget {
 public:
  // Counts one more row of `cells` cells; false once a limit is passed.
  bool AddRow(long long cells);
  // Counts one more cell's text; false once the limit is passed.
  bool AddText(std::string_view text);
  // True when the text would still fit (checked before a shared text is copied).
  bool TextFits(std::string_view text) const;

 private:
  long long rows_ = 0;
  long long cells_ = 0;
  long long text_ = 0;
};

// The label of a row; `mode` is compared exactly (pass a canonical selection).
std::string FormatExcelRowLabel(std::span<const std::string> values,
                                std::string_view fullTextFallback, std::string_view mode,
                                std::span<const std::int64_t> cols);

// The canonical form of a selection; numCols <= 0 switches the upper bound check off.
ExcelColumnSelection SanitizeExcelColumnSelection(std::string_view mode,
                                                  std::span<const std::int64_t> cols, int numCols);

// Trims a cell and writes an integer with only zeros after its point as the integer.
std::string cleanCellValue(std::string_view cell);
// A first row of titles: it names a known column or holds no number at all.
bool looksLikeHeaderRow(std::span<const std::string> cells);
// Cleans, drops empty rows, finds the header and labels the rows ("auto").
base::Result<ExcelTable> normalizeTableRows(const RawRows& rows);

// A real start list, even of 100,000 rows, stays far below this; the file is read whole.
inline constexpr std::uint64_t kMaxListFileBytes = 32ull * 1024 * 1024;
// The whole file when it is a regular file within kMaxListFileBytes; a pipe, a device or a
// larger file is an error that says so.
base::Result<std::string> readListFileBytes(const std::string& path);

// A row as a record: "index", "values", "label", "full_text".
void WriteExcelRow(base::JsonStreamWriter& w, const ExcelRow& row);
// What `write` streams for `value`, as a tree (for the few callers that want one).
template <class T>
base::Json StreamedJson(const T& value, void (*write)(base::JsonStreamWriter&, const T&)) {
  std::string text;
  base::JsonStreamWriter w(text);
  write(w, value);
  return base::ParseJson(text).value_or(base::Json::object());
}
base::Json ExcelRowToJson(const ExcelRow& row);
base::Json ExcelTableToJson(const ExcelTable& table);

}  // namespace session
