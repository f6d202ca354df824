#pragma once
// Competitor lists as delimited text (.csv, .tsv, .txt): encoding, delimiter guess, records.

#include <string>
#include <string_view>

#include "base/result.h"
#include "session/excel_table.h"

namespace session {

// The text of a list file as UTF-8: a UTF-8 byte-order mark is dropped; a UTF-16 text with its
// byte-order mark is decoded as UTF-16; valid UTF-8 stays; anything else is read as
// Windows-1252 (Excel's own exports), which agrees with ISO-8859-1 outside 0x80-0x9F.
std::string decodeTextBestEffort(std::string_view bytes);

// The delimiter, from the counts of ; , tab and | in the first 4096 bytes.
char guessCsvDelimiter(std::string_view text);

// Lenient CSV records: quotes may be doubled, stray quotes are kept, empty lines are skipped.
RawRows parseCsvText(std::string_view text, char delimiter);

// Decode, guess, parse.
RawRows readCsvRowsFromBytes(std::string_view bytes);
base::Result<RawRows> readCsvRows(const std::string& path);

}  // namespace session
