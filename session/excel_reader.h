#pragma once
// Reads a competitor list file (.xlsx, .csv, .tsv, .txt) into a table. Holds no state: every
// call reads the file anew.

#include <string>

#include "base/result.h"
#include "session/excel_table.h"

namespace session {

base::Result<ExcelTable> LoadCompetitorsTable(const std::string& path);

}  // namespace session
