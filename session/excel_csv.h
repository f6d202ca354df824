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
// With `tooMany` given, parsing stops once the records pass a list's limits (ListBudget) and
// sets it (memory stays bounded whatever the file).
RawRows parseCsvText(std::string_view text, char delimiter, bool* tooMany = nullptr);

// True when decoded text reads as text: no NUL and hardly any other control characters (a
// photo or random bytes under a list's name are neither). A vertical tab is text: database
// exports write it for a line break inside a field.
bool looksLikeListText(std::string_view text);

// Decode, drop a final ^Z (the end mark of DOS-era tools), check, guess, parse.
base::Result<RawRows> readCsvRowsFromBytes(std::string_view bytes);

inline constexpr std::string_view kNotTextListMessage = "il file non contiene un elenco di testo";
base::Result<RawRows> readCsvRows(const std::string& path);

}  // namespace session
