#pragma once
// Competitor lists as .xlsx workbooks: the first sheet's cells as texts, through libzip + expat.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "session/excel_table.h"

namespace session {

// A workbook member whose uncompressed size passes this is refused: a list sheet is a few
// megabytes, a zip bomb is gigabytes.
inline constexpr std::size_t kMaxXlsxMemberBytes = 32u << 20;
// The workbook file itself: only its directory and the parts above are read, so pictures or
// other media stored beside the sheet may take up to this much.
inline constexpr std::uint64_t kMaxXlsxFileBytes = 2ull << 30;

// Column index of a cell reference: A1 -> 0, Z9 -> 25, AA3 -> 26; no letter -> 0. Saturates
// far above Excel's last column instead of overflowing.
int colLettersToIndex(std::string_view ref);

// Every si element's text (rich-text runs joined); damaged XML ends the list there.
std::vector<std::string> parseXlsxSharedStrings(std::string_view xml);

// Starts like a ZIP archive, as every workbook does.
bool looksLikeZipArchive(std::string_view bytes);
inline constexpr std::string_view kNotWorkbookMessage = "il file non è un foglio di calcolo .xlsx";

// The first sheet's rows from the workbook's bytes / file.
base::Result<RawRows> readXlsxRowsFromBytes(std::string_view bytes);
base::Result<RawRows> readXlsxRows(const std::string& path);

}  // namespace session
