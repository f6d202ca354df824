/*
 * Turns the bytes of a delimited list into rows of raw text fields. readCsvRows reads the file and
 * hands its bytes to readCsvRowsFromBytes, which decodes them before anything else, since the text
 * check, the delimiter guess and the parser all work on UTF-8. Nothing is kept between calls, and
 * failures come back as error results.
 */
#include "session/excel_csv.h"

#include <algorithm>
#include <cstdint>

#include "base/paths.h"
#include "base/text.h"

namespace session {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t k = 0; k < units.size(); ++k) {
    const auto a = static_cast<unsigned char>(bytes[2 * k]);
    const auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
    // Bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    units[k] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  std::string out = base::Utf16ToUtf8(units);
  if (bytes.size() % 2 != 0) base::AppendUtf8(out, kReplacement);  // odd byte at the end
  return out;
}

}  // namespace

std::string decodeTextBestEffort(std::string_view bytes) {
  if (base::StartsWith(bytes, "\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (base::StartsWith(bytes, "\xFF\xFE"))
    return DecodeUtf16(bytes.substr(2), false);
  else if (base::StartsWith(bytes, "\xFE\xFF"))
    return DecodeUtf16(bytes.substr(2), true);
  // Text after a UTF-8 mark is checked too, so a marked file with invalid sequences is still read
  // as Windows-1252.
  if (base::IsValidUtf8(bytes)) return std::string(bytes);
  return base::Cp1252ToUtf8(bytes);
}

char guessCsvDelimiter(std::string_view text) {
  const std::string_view head = text.substr(0, std::min<size_t>(text.size(), 4096));
  const auto semi = std::count(head.begin(), head.end(), ';');
  const auto comma = std::count(head.begin(), head.end(), ',');
  const auto tab = std::count(head.begin(), head.end(), '\t');
  const auto bar = std::count(head.begin(), head.end(), '|');
  // Strict comparisons settle ties: three semicolons and three commas give a comma, and so does a
  // text with no delimiter at all. Delimiters inside quotes are counted as well.
  if (bar > semi && bar > comma && bar > tab) return '|';
  if (tab > comma && tab > semi) return '\t';
  if (semi > comma) return ';';
  return ',';
}

RawRows parseCsvText(std::string_view input, char delimiter, bool* tooMany) {
  // Every line end (CRLF, LF, or a lone CR of old Mac exports) becomes LF first.
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      text += '\n';
      // The LF of a CRLF pair is skipped, or each such line end would count twice. Line ends
      // inside quoted fields are changed too.
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      text += input[i];
    }
  }

  RawRows rows;
  ListBudget budget;
  bool withinBudget = true;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    // Looked at only between records, so a record once begun is read to its end.
    if (tooMany && !withinBudget) {
      *tooMany = true;
      break;
    }
    if (text[pos] == '\n') {  // empty line: no record
      ++pos;
      continue;
    }
    std::vector<std::string> record;
    bool recordDone = false;
    // One field per turn. With ';' as delimiter, the line a;"b;""c""" gives the two fields a and
    // b;"c".
    while (!recordDone) {
      std::string field;
      if (pos < n && text[pos] == '"') {
        ++pos;
        for (;;) {
          const size_t q = text.find('"', pos);
          if (q == std::string::npos) {  // still open at the end: the field ends there
            field.append(text, pos, n - pos);
            pos = n;
            recordDone = true;
            break;
          }
          field.append(text, pos, q - pos);
          pos = q + 1;
          if (pos < n && text[pos] == '"') {
            field += '"';
            ++pos;
          } else if (pos < n && text[pos] == delimiter) {
            ++pos;
            break;
          } else if (pos >= n || text[pos] == '\n') {
            if (pos < n) ++pos;
            recordDone = true;
            break;
          } else {
            // The search goes on after this quote, so "a"b" gives a"b.
            field += '"';  // a lone quote stays in the field
          }
        }
      } else {
        size_t end = pos;
        while (end < n && text[end] != delimiter && text[end] != '\n') ++end;
        field.assign(text, pos, end - pos);
        if (end < n && text[end] == delimiter) {
          pos = end + 1;
        } else {
          // Steps over the LF but never past the end. After a final delimiter one more turn adds
          // an empty field, so "a;" gives two fields.
          pos = std::min(end + 1, n);
          recordDone = true;
        }
      }
      // The budget call stands left of && so that it runs even after a limit was passed; the flag,
      // once false, stays false.
      withinBudget = budget.AddText(field) && withinBudget;
      record.push_back(std::move(field));
    }
    withinBudget = budget.AddRow(static_cast<long long>(record.size())) && withinBudget;
    rows.push_back(std::move(record));
  }
  return rows;
}

bool looksLikeListText(std::string_view text) {
  const std::string_view head = text.substr(0, std::min<size_t>(text.size(), 65536));
  size_t controls = 0;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return false;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F) {
      ++controls;
    }
  }
  // At most one control character per hundred bytes: a head of 250 bytes may hold two but not
  // three. Empty text passes.
  return controls * 100 <= head.size();
}

base::Result<RawRows> readCsvRowsFromBytes(std::string_view bytes) {
  std::string text = decodeTextBestEffort(bytes);
  // Left in place, the mark after a last line end would become a row of its own.
  if (!text.empty() && text.back() == '\x1A') text.pop_back();
  if (!looksLikeListText(text)) return base::Error{std::string(kNotTextListMessage)};
  bool tooMany = false;
  RawRows rows = parseCsvText(text, guessCsvDelimiter(text), &tooMany);
  if (tooMany) return base::Error{TooManyCellsMessage()};
  return rows;
}

base::Result<RawRows> readCsvRows(const std::string& path) {
  auto bytes = readListFileBytes(path);
  if (!bytes.ok()) return base::Error{bytes.error()};
  auto rows = readCsvRowsFromBytes(*bytes);
  if (!rows.ok()) return base::Error{rows.error() + ": " + base::BaseName(path)};
  return rows;
}

}  // namespace session
