#pragma once
// The competitor table: raw rows from a workbook or a text file are cleaned, given column
// titles and turned into rows with a race-tag label. Pure functions, safe from any thread.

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
// "too many cells" for the user, with the two limits above.
std::string TooManyCellsMessage();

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

base::Json ExcelRowToJson(const ExcelRow& row);
base::Json ExcelTableToJson(const ExcelTable& table);

}  // namespace session
