// Workbook bytes from outside: the archive, shared strings, relations and sheet XML.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/excel_table.h"
#include "session/excel_xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto rows = session::readXlsxRowsFromBytes(bytes);
  if (rows.ok()) (void)session::normalizeTableRows(*rows);
  (void)session::parseXlsxSharedStrings(bytes);
  (void)session::colLettersToIndex(bytes);
  return 0;
}
