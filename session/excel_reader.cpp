/*
 * Loads a competitor list by choosing the reader from the file's extension, then passes the raw
 * rows to normalizeTableRows, whatever the format. A failure at any step is returned as an error,
 * so a caller gets either a whole table or a reason.
 */
#include "session/excel_reader.h"

#include "base/text.h"
#include "engine/files.h"
#include "session/excel_csv.h"
#include "session/excel_xlsx.h"

namespace session {
namespace {

// The extension after the last "." of the last path element, lower-cased; "" without one.
std::string ListExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "a.d/list" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return base::AsciiLower(path.substr(dot));
}

}  // namespace

base::Result<ExcelTable> LoadCompetitorsTable(const std::string& path) {
  if (base::IsBlank(path) || !engine::fileExists(path)) {
    return base::Error{"file non trovato: " + path};
  }
  const std::string ext = ListExtension(path);
  // A placeholder that both reading branches replace.
  base::Result<RawRows> rows = base::Error{};
  if (ext == ".csv" || ext == ".tsv" || ext == ".txt") {
    rows = readCsvRows(path);
  } else if (ext == ".xlsx") {
    rows = readXlsxRows(path);
  } else {
    return base::Error{"formato file non supportato: " + ext + ". Usa .xlsx o .csv"};
  }
  if (!rows.ok()) return base::Error{rows.error()};
  return normalizeTableRows(*rows);
}

}  // namespace session
