// Delimited text from outside: encodings, delimiter guess, lenient quoting, normalisation.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/excel_csv.h"
#include "session/excel_table.h"

// Feeds the input bytes to the CSV reader, normalises the rows it returns and formats a label for
// each resulting row. Bytes the reader rejects end the run early, and 0 is returned either way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto rows = session::readCsvRowsFromBytes(bytes);
  if (!rows.ok()) return 0;
  auto table = session::normalizeTableRows(*rows);
  if (table.ok()) {
    for (const auto& row : table->Rows) {
      (void)session::FormatExcelRowLabel(row.Values, row.FullText, "all", {});
    }
  }
  return 0;
}
