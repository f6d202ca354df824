#pragma once
// The competitor list as the application state holds it and the page receives it.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "session/excel_table.h"

namespace session {

struct ExcelStateData {
  std::string Filename;  // base name of the loaded file; "" when no list is loaded
  std::vector<std::string> Columns;
  std::vector<ExcelRow> Rows;
  std::string Error;  // why the configured list could not be read at start-up
};

// The file name of a list made only of inserted rows.
inline constexpr std::string_view kInsertedListFilename = "Lista_Concorrenti";

// {"filename", "columns", "rows", "error"}; "columns" and "rows" are null when empty.
// Streamed: the largest list is written in one pass, without a tree of 100,000 rows.
void WriteExcelState(base::JsonStreamWriter& w, const ExcelStateData& data);
base::Json ExcelStateDataToJson(const ExcelStateData& data);

}  // namespace session
