/*
 * Turns raw rows from a list file into a table with column titles, equally wide rows, labels and
 * joined text, and writes tables and rows as JSON. ListBudget keeps running totals of rows, cells
 * and text, so that an oversized list is refused while it is still being read or cleaned.
 * normalizeTableRows drives the cleaning, the title detection and the labelling; the label and
 * column selection functions can also be called alone.
 */
#include "session/excel_table.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/read_file.h"
#include "base/text.h"

namespace session {
namespace {

constexpr std::string_view kLabelSeparator = " | ";
constexpr std::string_view kTagPrefix = "TAG ";

// Compiled before main runs and only read afterwards; a typo stops the program at start.
const RE2& reTrailingDotZero() {
  static const RE2 re(R"(^-?\d+\.0+$)");
  return re;
}
const RE2& reNumericCell() {
  static const RE2 re(R"(^\d+([.,]\d+)?$)");
  return re;
}
[[maybe_unused]] const bool kPatternsCompiled = [] {
  if (!reTrailingDotZero().ok() || !reNumericCell().ok()) std::abort();
  return true;
}();

constexpr std::array<std::string_view, 21> kHeaderWords = {
    "pettorale", "numero",    "num",       "n.",     "bib",         "dorsale",  "id",
    "nome",      "cognome",   "cavaliere", "atleta", "concorrente", "rider",    "cavallo",
    "horse",     "categoria", "cat",       "gara",   "team",        "scuderia", "ordine"};

std::string JoinLabel(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kLabelSeparator;
    out += parts[i];
  }
  return out;
}

std::string ColumnTitle(size_t zeroBasedIndex) {
  return "Col " + std::to_string(zeroBasedIndex + 1);
}

}  // namespace

std::string TooManyCellsMessage() {
  return "il file supera i limiti di un elenco (" + std::to_string(kMaxListRows) + " righe, " +
         std::to_string(kMaxTableColumns) + " colonne, " + std::to_string(kMaxTableCells) +
         " celle, " + base::HumanBytes(static_cast<std::uint64_t>(kMaxListTextBytes)) +
         " di testo)";
}

// Totals grow even when the answer is false, so once a limit is passed every later call fails too.
bool ListBudget::AddRow(long long cells) {
  // One row more than the data rows: a list may start with its titles.
  ++rows_;
  cells_ += cells;
  return rows_ <= kMaxListRows + 1 && cells_ <= kMaxTableCells;
}

namespace {

// The bytes a cell's text takes in the state document: "<", ">", "&" and control characters
// are written as six-byte escapes, a quote or a backslash as two.
std::size_t WrittenSize(std::string_view text) {
  std::size_t n = text.size();
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '<' || c == '>' || c == '&' || c < 0x20) {
      // The byte itself is already in n, so five more make six. For a<b" the four bytes become 4 +
      // 5 + 1 = 10.
      n += 5;
    } else if (c == '"' || c == '\\') {
      n += 1;
    }
  }
  return n;
}

}  // namespace

bool ListBudget::TextFits(std::string_view text) const {
  // The first test guards the subtraction: after a refusal text_ is one above the limit, and -1
  // cast to size_t would let any text fit.
  return text_ <= kMaxListTextBytes &&
         WrittenSize(text) <= static_cast<std::size_t>(kMaxListTextBytes - text_);
}

bool ListBudget::AddText(std::string_view text) {
  if (!TextFits(text)) {
    // Marks the budget as spent, so even an empty text is refused from here on.
    text_ = kMaxListTextBytes + 1;
    return false;
  }
  text_ += static_cast<long long>(WrittenSize(text));
  return true;
}

// Joins the non-blank cells that the mode picks. In auto mode the values 12, blank, Rossi, Bianchi
// give "12 | Rossi", because only the first three columns are looked at.
std::string FormatExcelRowLabel(std::span<const std::string> values,
                                std::string_view fullTextFallback, std::string_view mode,
                                std::span<const std::int64_t> cols) {
  std::vector<std::string_view> taken;
  auto takeIfSet = [&](size_t i) {
    std::string_view v = base::TrimView(values[i]);
    if (!v.empty()) taken.push_back(v);
  };
  if (mode == kExcelModeAll) {
    for (size_t i = 0; i < values.size(); ++i) takeIfSet(i);
  } else if (mode == kExcelModeCols && !cols.empty()) {
    for (std::int64_t c : cols) {
      // Indexes outside this row are skipped, since a selection may name columns the row lacks.
      // The label follows the order of cols, not of the table.
      if (c >= 0 && static_cast<std::uint64_t>(c) < values.size())
        takeIfSet(static_cast<size_t>(c));
    }
  } else {
    for (size_t i = 0; i < values.size() && i < 3; ++i) takeIfSet(i);
    // The first three columns are all blank, so the whole row is searched rather than leaving the
    // label empty.
    if (taken.empty()) {
      for (size_t i = 0; i < values.size(); ++i) takeIfSet(i);
    }
  }
  // With no cell taken, only a full text that starts with the tag prefix stands in; otherwise the
  // label is empty.
  if (taken.empty() && base::StartsWith(fullTextFallback, kTagPrefix)) {
    return std::string(fullTextFallback);
  }
  return JoinLabel(taken);
}

// Returns a selection in which mode "cols" has at least one column. With five columns, 2, -1, 2, 7
// leaves just 2; if nothing is left, the mode falls back to auto. An unknown mode also gives auto.
ExcelColumnSelection SanitizeExcelColumnSelection(std::string_view mode,
                                                  std::span<const std::int64_t> cols, int numCols) {
  const std::string m = base::AsciiLower(base::TrimView(mode));
  if (m == kExcelModeAll) return {std::string(kExcelModeAll), {}};
  if (m == kExcelModeCols) {
    std::vector<std::int64_t> kept;
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t c : cols) {
      if (c < 0) continue;
      // A numCols of zero or less turns the upper bound off.
      if (numCols > 0 && c >= numCols) continue;
      if (!seen.insert(c).second) continue;
      kept.push_back(c);
    }
    if (!kept.empty()) return {std::string(kExcelModeCols), std::move(kept)};
  }
  return {std::string(kExcelModeAuto), {}};
}

std::string cleanCellValue(std::string_view cell) {
  std::string_view v = base::TrimView(cell);
  // Whole numbers written as decimals lose the fraction: "12.0" becomes "12" and "-3.00" becomes
  // "-3", while "1.5" stays. The match ensures that find meets a dot.
  if (RE2::FullMatch(v, reTrailingDotZero())) v = v.substr(0, v.find('.'));
  return std::string(v);
}

// A header word anywhere in the row, even inside a longer word, decides for titles. Without one,
// the row counts as titles only if no filled cell is a plain number: "Rossi", "Baio" passes, "12",
// "Rossi" does not.
bool looksLikeHeaderRow(std::span<const std::string> cells) {
  std::vector<std::string_view> filled;
  for (const auto& c : cells) {
    std::string_view v = base::TrimView(c);
    if (!v.empty()) filled.push_back(v);
  }
  if (filled.empty()) return false;
  std::string joined;
  for (size_t i = 0; i < filled.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += filled[i];
  }
  // ASCII lowering is enough: every header word is ASCII.
  joined = base::AsciiLower(joined);
  for (std::string_view word : kHeaderWords) {
    if (joined.find(word) != std::string::npos) return true;
  }
  return std::none_of(filled.begin(), filled.end(),
                      [](std::string_view v) { return RE2::FullMatch(v, reNumericCell()); });
}

base::Result<ExcelTable> normalizeTableRows(const RawRows& rows) {
  RawRows kept;
  size_t width = 0;
  ListBudget budget;
  for (const auto& row : rows) {
    std::vector<std::string> cleaned;
    cleaned.reserve(row.size());
    bool any = false;
    for (const auto& cell : row) {
      cleaned.push_back(cleanCellValue(cell));
      any = any || !cleaned.back().empty();
      // Charged per cell, so an oversized text stops the work before the rest of the row is
      // copied.
      if (!budget.AddText(cleaned.back())) return base::Error{TooManyCellsMessage()};
    }
    // Blank rows are dropped before AddRow and do not use up the row limit.
    if (!any) continue;
    if (!budget.AddRow(static_cast<long long>(cleaned.size()))) {
      return base::Error{TooManyCellsMessage()};
    }
    width = std::max(width, cleaned.size());
    kept.push_back(std::move(cleaned));
  }
  ExcelTable table;
  if (kept.empty()) return table;
  // Counted again because padding adds cells: one row of 100 cells and 99 rows of one cell are 199
  // cells as read, but 10,000 once padded. This must come before the resize, which allocates them.
  if (width > static_cast<size_t>(kMaxTableColumns) ||
      static_cast<long long>(width) * static_cast<long long>(kept.size()) > kMaxTableCells) {
    return base::Error{TooManyCellsMessage()};
  }
  for (auto& row : kept) row.resize(width);

  // A lone row is kept as data, even if it reads like titles.
  const bool header = kept.size() >= 2 && looksLikeHeaderRow(kept.front());
  // AddRow let one extra row through for the titles; without titles that row is one too many.
  if (static_cast<long long>(kept.size()) - (header ? 1 : 0) > kMaxListRows) {
    return base::Error{TooManyCellsMessage()};
  }
  size_t first = 0;
  table.Columns.reserve(width);
  for (size_t i = 0; i < width; ++i) {
    if (header && !kept.front()[i].empty()) {
      table.Columns.push_back(kept.front()[i]);
    } else {
      // A blank title is replaced by its position, so index 2 becomes "Col 3".
      table.Columns.push_back(ColumnTitle(i));
    }
  }
  if (header) first = 1;

  table.Rows.reserve(kept.size() - first);
  for (size_t r = first; r < kept.size(); ++r) {
    ExcelRow row;
    // Counts data rows from 0, leaving the title row out.
    row.Index = static_cast<int>(r - first);
    row.Values = std::move(kept[r]);
    for (const auto& v : row.Values) {
      if (v.empty()) continue;
      if (!row.FullText.empty()) row.FullText += ' ';
      row.FullText += v;
    }
    row.Label = FormatExcelRowLabel(row.Values, row.FullText, kExcelModeAuto, {});
    table.Rows.push_back(std::move(row));
  }
  return table;
}

base::Result<std::string> readListFileBytes(const std::string& path) {
  return base::ReadFileCapped(path, kMaxListFileBytes);
}

void WriteExcelRow(base::JsonStreamWriter& w, const ExcelRow& row) {
  w.BeginObject();
  w.Key("index").Int(row.Index);
  w.Key("values").BeginArray();
  for (const auto& v : row.Values) w.String(v);
  w.EndArray();
  w.Key("label").String(row.Label);
  w.Key("full_text").String(row.FullText);
  w.EndObject();
}

base::Json ExcelRowToJson(const ExcelRow& row) {
  return StreamedJson(row, &WriteExcelRow);
}

base::Json ExcelTableToJson(const ExcelTable& table) {
  base::Json j = base::Json::object();
  // Set up front so that an empty table gives [] here, unlike the null of WriteExcelState.
  j["columns"] = base::Json::array();
  for (const auto& c : table.Columns) j["columns"].push_back(c);
  j["rows"] = base::Json::array();
  for (const auto& r : table.Rows) j["rows"].push_back(ExcelRowToJson(r));
  return j;
}

}  // namespace session
