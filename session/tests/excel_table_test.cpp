/*
 * Covers the step from raw cells to a finished table, and what is done with it afterwards: row
 * labels, the choice of label columns and the JSON form. The functions are called on values in
 * memory, mostly from tables of cases. Cell cleaning and header detection are checked alone first
 * and show up again in the normalizeTableRows results, so a change to either rule can fail tests
 * in both places.
 */
#include "session/excel_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace session {
namespace {

using Cells = std::vector<std::string>;

// Outer blanks go first, then a point followed by zeros is cut if just digits with an optional
// minus stand before it: "-7.000" gives "-7". A plus sign, a decimal comma, a missing digit part
// or a second point leaves the text as it is.
TEST(CleanCellValue, CutsZeroDecimalsOfIntegersOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"104.0", "104"}, {"  12.00 ", "12"}, {"3.5", "3.5"}, {"1,0", "1,0"},
      {"-7.000", "-7"}, {"7.", "7."},       {".0", ".0"},   {"1.0.0", "1.0.0"},
      {"+3.0", "+3.0"}, {"\t\n", ""},       {"abc", "abc"}, {"10.01", "10.01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanCellValue(c.in), c.want);
  }
}

TEST(LooksLikeHeaderRow, HeaderWordsOrNoNumbers) {
  struct Case {
    Cells cells;
    bool want;
  };
  // A row is a header if a cell contains a header word, even beside a number, or if it has some
  // text and no number. "Video" with 12 passes by the first rule and "Start", "Finish" by the
  // second; "Bay" with 12 passes neither. The signed "-12" does not count as a number, so that row
  // is a header.
  const Case cases[] = {
      {{"N.", "Cavaliere", "Cavallo"}, true},
      {{"104", "Bay", "Senior"}, false},
      {{"Start", "Finish"}, true},
      {{"Bay", "12"}, false},
      {{"Video", "12"}, true},  // "id" inside a longer word
      {{"BIB", "3,5"}, true},
      {{"", "  "}, false},
      {{"Rossi", "12.5"}, false},
      {{"Rossi", "-12"}, true},  // unsigned numbers only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cells));
    EXPECT_EQ(looksLikeHeaderRow(c.cells), c.want);
  }
}

TEST(NormalizeTableRows, FindsHeaderAndGeneratesTitles) {
  struct Case {
    std::string name;
    RawRows in;
    Cells columns;
    std::vector<Cells> values;
  };
  // The widest row sets the number of columns, and shorter ones, the header included, are padded.
  // A missing title is numbered by its position from 1, so the four cells of the last row add "Col
  // 4". A single row stays data even with header words, which keeps a list of one line from
  // becoming an empty table.
  const Case cases[] = {
      {"header words",
       {{"N.", "Cavaliere", "Cavallo"}, {"104", "Rossi", "Bay"}},
       {"N.", "Cavaliere", "Cavallo"},
       {{"104", "Rossi", "Bay"}}},
      {"numeric first row is data",
       {{"104", "Bay", "Senior"}, {"105", "Grey", "Junior"}},
       {"Col 1", "Col 2", "Col 3"},
       {{"104", "Bay", "Senior"}, {"105", "Grey", "Junior"}}},
      {"empty header cell gets a generated title",
       {{"Pettorale", "", "Cavallo"}, {"1", "x", "y"}},
       {"Pettorale", "Col 2", "Cavallo"},
       {{"1", "x", "y"}}},
      {"one row is always data",
       {{"Pettorale", "Nome"}},
       {"Col 1", "Col 2"},
       {{"Pettorale", "Nome"}}},
      {"empty rows dropped, short rows padded, cells cleaned",
       {{"", " "}, {"Bib", "Nome", "Team"}, {" 7.0 ", "Anna"}, {}, {"8", "Bea", "Blu", "extra"}},
       {"Bib", "Nome", "Team", "Col 4"},
       {{"7", "Anna", "", ""}, {"8", "Bea", "Blu", "extra"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = normalizeTableRows(c.in);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->Columns, c.columns);
    ASSERT_EQ(t->Rows.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
      // Rows are numbered from 0 after the header and the empty rows are taken out.
      EXPECT_EQ(t->Rows[i].Index, static_cast<int>(i));
      EXPECT_EQ(t->Rows[i].Values, c.values[i]);
    }
  }
}

TEST(NormalizeTableRows, FullTextAndAutoLabel) {
  // The 104 keeps the first row from being a header. Its label looks at the first three cells,
  // while the full text joins the filled cells of the whole row. The second row has nothing in its
  // first three cells, so its label uses the fourth.
  auto t = normalizeTableRows({{"104", "", "Bay", "Senior"}, {"", "", "", "Team A"}});
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->Rows.size(), 2u);
  EXPECT_EQ(t->Rows[0].FullText, "104 Bay Senior");
  EXPECT_EQ(t->Rows[0].Label, "104 | Bay");
  EXPECT_EQ(t->Rows[1].FullText, "Team A");
  EXPECT_EQ(t->Rows[1].Label, "Team A");
}

TEST(NormalizeTableRows, NoRowsIsAnEmptyTableNotAnError) {
  auto t = normalizeTableRows({{"", " "}, {}});
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->Columns.empty());
  EXPECT_TRUE(t->Rows.empty());
}

TEST(NormalizeTableRows, RefusesATableThatWouldPadToMillionsOfCells) {
  // One wide line over many short ones: padding alone would take gigabytes.
  RawRows rows(3000, Cells{"x"});
  // The input holds just 3,999 cells, but 3,000 rows padded to 1,000 columns would make 3,000,000.
  rows.front().assign(1000, "y");
  auto t = normalizeTableRows(rows);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), TooManyCellsMessage());
}

TEST(FormatExcelRowLabel, ModesAndFallback) {
  struct Case {
    std::string name;
    Cells values;
    std::string fallback, mode;
    std::vector<std::int64_t> cols;
    std::string want;
  };
  // In cols mode the list gives the order, and positions outside the row are skipped: {3, 0, 9,
  // -1} gives "d | a". If the chosen cells are empty, the other cells are not tried. The fallback
  // is used when nothing was found and it begins with TAG in capitals, so "tag Podio" gives an
  // empty label.
  const Case cases[] = {
      {"auto first three", {"104", "", "Bay", "Senior"}, "", "auto", {}, "104 | Bay"},
      {"auto falls back to all", {"", "", "", "Team A", "x"}, "", "auto", {}, "Team A | x"},
      {"unknown mode is auto", {"1", "2", "3", "4"}, "", "whatever", {}, "1 | 2 | 3"},
      {"all", {" 1 ", "", "3", "4"}, "", "all", {}, "1 | 3 | 4"},
      {"cols in list order", {"a", "b", "c", "d"}, "", "cols", {3, 0, 9, -1}, "d | a"},
      {"cols empty list is auto", {"a", "b", "c", "d"}, "", "cols", {}, "a | b | c"},
      {"mode compared exactly", {"a", "b", "c", "d"}, "", "ALL", {}, "a | b | c"},
      {"TAG fallback in cols", {"a", ""}, "TAG Podio", "cols", {1}, "TAG Podio"},
      {"TAG fallback in all", {" ", ""}, "TAG Podio", "all", {}, "TAG Podio"},
      {"TAG fallback in auto", {"", ""}, "TAG Podio", "auto", {}, "TAG Podio"},
      {"other fallback is not used", {"", ""}, "tag Podio", "auto", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatExcelRowLabel(c.values, c.fallback, c.mode, c.cols), c.want);
  }
}

TEST(SanitizeExcelColumnSelection, CanonicalModeAndColumns) {
  struct Case {
    std::string mode;
    std::vector<std::int64_t> cols;
    // Zero or a negative count means the number of columns is unknown, and no upper bound is
    // applied.
    int numCols;
    std::string wantMode;
    std::vector<std::int64_t> wantCols;
  };
  // The mode is trimmed and lower-cased here, whereas FormatExcelRowLabel compares it exactly.
  // From {2, 2, -1, 9} with five columns, the repeat, the negative and the 9 are dropped, leaving
  // {2}; with a count of 0 the 9 stays. Repeats keep their first place, so {3, 1, 3, 0} becomes
  // {3, 1, 0}. A cols selection with nothing left turns into auto, and the other modes clear the
  // list.
  const Case cases[] = {
      {"  COLS ", {2, 2, -1, 9}, 5, "cols", {2}},
      {"  COLS ", {2, 2, -1, 9}, 0, "cols", {2, 9}},
      {"cols", {}, 5, "auto", {}},
      {"cols", {7}, 5, "auto", {}},
      {"All", {1}, 3, "all", {}},
      {"", {1}, 3, "auto", {}},
      {"nonsense", {1}, 3, "auto", {}},
      {"cols", {3, 1, 3, 0}, -1, "cols", {3, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto s = SanitizeExcelColumnSelection(c.mode, c.cols, c.numCols);
    EXPECT_EQ(s.mode, c.wantMode);
    EXPECT_EQ(s.cols, c.wantCols);
  }
}

TEST(ExcelTableJson, KeysAndEmptyLists) {
  ExcelTable t;
  // An empty table must give empty arrays, not null or missing keys. The comparison is on the
  // written text, so key order counts too.
  EXPECT_EQ(base::WriteJson(ExcelTableToJson(t)), R"({"columns":[],"rows":[]})");
  t.Columns = {"Bib"};
  t.Rows.push_back({0, {"7"}, "7", "7"});
  EXPECT_EQ(
      base::WriteJson(ExcelTableToJson(t)),
      R"({"columns":["Bib"],"rows":[{"index":0,"values":["7"],"label":"7","full_text":"7"}]})");
}

}  // namespace
}  // namespace session
