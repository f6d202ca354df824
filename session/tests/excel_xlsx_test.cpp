/*
 * Tests the .xlsx reader at three levels: string helpers for column letters and shared strings,
 * readXlsxRows for raw rows, and LoadCompetitorsTable for the headed table and the choice of
 * format. Workbooks are built as ZIP entries, written to a temporary folder and read back by path,
 * so the archive handling is exercised along with the XML parsing. Failures arrive as results with
 * an Italian message; most are compared word for word, so rewording one means changing it here
 * too.
 */
#include "session/excel_xlsx.h"

#include <gtest/gtest.h>

#include <string>

#include "session/excel_reader.h"
#include "session/tests/excel_fixtures.h"

namespace session {
namespace {

using testing::SharedStrings;
using testing::Worksheet;
using Cells = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so each starts with its own dir_ from
// MakeTempDir.
class XlsxTest : public ::testing::Test {
 protected:
  // Calls that leave out the name share one path, so a loop must read its workbook before it
  // writes the next. Files that must exist side by side need names of their own.
  std::string Write(const std::vector<testing::ZipEntry>& entries,
                    const std::string& name = "l.xlsx") {
    const std::string path = dir_ + "/" + name;
    testing::WriteZip(path, entries);
    return path;
  }
  std::string dir_ = testing::MakeTempDir();
};

TEST(ColLettersToIndex, BaseTwentySixFromA) {
  struct Case {
    std::string ref;
    int want;
  };
  // Letters count as base-26 digits from A=1, and 1 is taken off at the end: AA is 1*26+1-1 = 26,
  // XFD is 24*676+6*26+4-1 = 16383. Case does not matter, and a reference without leading letters
  // gives 0, the same as column A.
  const Case cases[] = {{"A1", 0},       {"Z9", 25}, {"AA3", 26}, {"ab12", 27},
                        {"XFD1", 16383}, {"1A", 0},  {"", 0},     {"B", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(colLettersToIndex(c.ref), c.want);
  }
  // Far past Excel's last column: saturated, never overflowed.
  EXPECT_GT(colLettersToIndex(std::string(40, 'Z') + "1"), 16383);
}

TEST(ParseXlsxSharedStrings, RichTextRunsJoinedAndDamageEndsTheList) {
  // The blank before "Bianca" must survive the joining of the runs, and the empty si must still
  // give an entry: cells name strings by position, so dropping it would shift every later index.
  EXPECT_EQ(
      parseXlsxSharedStrings(SharedStrings(
          "<si><t>Rossi</t></si>"
          "<si><r><rPr><b/></rPr><t>Ca</t></r><r><t xml:space=\"preserve\"> Bianca</t></r></si>"
          "<si><t>A &amp; B</t></si><si/>")),
      (Cells{"Rossi", "Ca Bianca", "A & B", ""}));
  // The stray closing tag comes after the text "two" but before its si ends, so that unfinished
  // entry is dropped while the completed one stays.
  EXPECT_EQ(parseXlsxSharedStrings("<sst><si><t>one</t></si><si><t>two</t></x></si>"),
            (Cells{"one"}));
  // Prefixed element names are matched by their local name.
  EXPECT_EQ(parseXlsxSharedStrings("<x:sst xmlns:x=\"u\"><x:si><x:t>p</x:t></x:si></x:sst>"),
            (Cells{"p"}));
}

TEST_F(XlsxTest, ReadsEveryCellKindOfTheFirstSheetOnly) {
  testing::WorkbookSpec spec;
  // Indexes used by the cells below: 0 Pettorale, 1 Cavaliere, 2 Cavallo, 3 Anna Rossi (two runs),
  // 4 Bay.
  spec.sharedStrings = SharedStrings(
      "<si><t>Pettorale</t></si><si><t>Cavaliere</t></si><si><t>Cavallo</t></si>"
      "<si><r><t>Anna </t></r><r><rPr><i/></rPr><t>Rossi</t></r></si><si><t>Bay</t></si>");
  spec.sheetXml.push_back(Worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v> 2 </v></c></row>"
      // number, rich shared string, missing C2 (an empty cell), inline string in D2
      "<row r=\"2\"><c r=\"A2\"><v>104.0</v></c><c r=\"B2\" t=\"s\"><v>3</v></c>"
      "<c r=\"D2\" t=\"inlineStr\"><is><r><t>Sen</t></r><r><t>ior</t></r></is></c></row>"
      // no references: columns follow on; a formula keeps its cached value
      "<row r=\"3\"><c><v>7</v></c><c t=\"str\"><f>A3&amp;\"x\"</f><v>7x</v></c>"
      "<c t=\"s\"><v>4</v></c><c t=\"b\"><v>1</v></c></row>"
      // shared index out of range or not a number: raw text
      "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>99</v></c><c r=\"B4\" t=\"s\"><v>x</v></c></row>"
      "<row r=\"5\"/>"));
  // Present only to show that its row does not turn up in the result.
  spec.sheetXml.push_back(Worksheet("<row><c><v>second sheet</v></c></row>"));
  const std::string path = Write(testing::WorkbookEntries(spec));

  auto raw = readXlsxRows(path);
  ASSERT_TRUE(raw.ok()) << raw.error();
  // Raw rows keep their own lengths and the text as stored: "104.0" is not tidied yet, and the
  // header stays at three cells beside a row of four. The empty row 5 leaves no entry.
  EXPECT_EQ(*raw, (RawRows{{"Pettorale", "Cavaliere", "Cavallo"},
                           {"104.0", "Anna Rossi", "", "Senior"},
                           {"7", "7x", "Bay", "1"},
                           {"99", "x"}}));

  auto t = LoadCompetitorsTable(path);
  ASSERT_TRUE(t.ok()) << t.error();
  // The widest row has four cells and the header three, so the missing heading is made up from its
  // position, counted from 1.
  EXPECT_EQ(t->Columns, (Cells{"Pettorale", "Cavaliere", "Cavallo", "Col 4"}));
  ASSERT_EQ(t->Rows.size(), 3u);
  // The table step turns "104.0" into "104". The empty third cell keeps its place in Values but
  // adds no extra blank to FullText.
  EXPECT_EQ(t->Rows[0].Values, (Cells{"104", "Anna Rossi", "", "Senior"}));
  EXPECT_EQ(t->Rows[0].Label, "104 | Anna Rossi");
  EXPECT_EQ(t->Rows[0].FullText, "104 Anna Rossi Senior");
}

TEST_F(XlsxTest, SheetRowsAndCellsEdgeCases) {
  struct Case {
    std::string name, rows;
    RawRows want;
  };
  // Column positions, traced: B1 is column 1, so the two cells without references land in 2 and 3.
  // "A1" and "a1" are both column 0, so the later one wins. In the damaged sheet the third row
  // never closes, so its cell is lost although its value was complete.
  const Case cases[] = {
      {"A1 and C1 leave an empty middle",
       "<row><c r=\"A1\"><v>a</v></c><c r=\"C1\"><v>c</v></c></row>",
       {{"a", "", "c"}}},
      {"unreferenced cells follow the last referenced one",
       "<row><c r=\"B1\"><v>b</v></c><c><v>c</v></c><c><v>d</v></c></row>",
       {{"", "b", "c", "d"}}},
      {"a later cell in the same column replaces the earlier",
       "<row><c r=\"A1\"><v>old</v></c><c r=\"a1\"><v>new</v></c></row>",
       {{"new"}}},
      {"damaged XML keeps the rows before it",
       "<row><c><v>1</v></c></row><row><c><v>2</v></c></row><row><c><v>3</v></broken>",
       {{"1"}, {"2"}}},
      {"inline string ignores v, other types ignore t",
       "<row><c "
       "t=\"inlineStr\"><v>no</v><is><t>yes</t></is></c><c><is><t>no</t></is><v>9</v></c></row>",
       {{"yes", "9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WorkbookSpec spec;
    spec.sheetXml.push_back(Worksheet(c.rows));
    auto raw = readXlsxRows(Write(testing::WorkbookEntries(spec)));
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(*raw, c.want);
  }
}

TEST_F(XlsxTest, FindsTheSheetThroughRelationsElseByName) {
  // Inline strings keep each sheet self-contained, so these archives need no shared strings part.
  auto sheet = [](std::string_view v) {
    return Worksheet("<row><c t=\"inlineStr\"><is><t>" + std::string(v) + "</t></is></c></row>");
  };
  // Sheet "b" is listed first and points to rId7, so rId7 is the relation that counts; rId1
  // belongs to the second sheet and must not be followed.
  const std::string workbook =
      "<workbook xmlns:r=\"r\"><sheets><sheet name=\"b\" sheetId=\"1\" r:id=\"rId7\"/>"
      "<sheet name=\"a\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>";
  struct Case {
    std::string name, rels;
    std::vector<testing::ZipEntry> sheets;
    std::string want;
  };
  // Each case holds a decoy sheet that a wrong lookup would return. The order by name is textual,
  // so sheet10.xml comes before sheet2.xml and "ten" is expected. In the last case only rId1
  // resolves, to sheet2.xml, yet the answer is sheet1.xml by name.
  const Case cases[] = {
      {"relation with absolute target",
       "<Relationships><Relationship Id=\"rId7\" "
       "Target=\"/xl/worksheets/data.xml\"/></Relationships>",
       {{"xl/worksheets/sheet1.xml", sheet("one")}, {"xl/worksheets/data.xml", sheet("data")}},
       "data"},
      {"relation missing member falls back to the first sheet by name",
       "<Relationships><Relationship Id=\"rId7\" Target=\"worksheets/gone.xml\"/></Relationships>",
       {{"xl/worksheets/sheet2.xml", sheet("two")}, {"xl/worksheets/sheet10.xml", sheet("ten")}},
       "ten"},
      {"no matching relation",
       "<Relationships><Relationship Id=\"rId1\" "
       "Target=\"worksheets/sheet2.xml\"/></Relationships>",
       {{"xl/worksheets/sheet2.xml", sheet("two")}, {"xl/worksheets/sheet1.xml", sheet("one")}},
       "one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<testing::ZipEntry> entries = {{"xl/workbook.xml", workbook},
                                              {"xl/_rels/workbook.xml.rels", c.rels}};
    entries.insert(entries.end(), c.sheets.begin(), c.sheets.end());
    auto raw = readXlsxRows(Write(entries));
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(*raw, (RawRows{{c.want}}));
  }
}

TEST_F(XlsxTest, Failures) {
  // A sheet stored uncompressed whose bytes are then damaged: its checksum fails.
  const std::string damaged = [&] {
    testing::WorkbookSpec spec;
    spec.sheetXml.push_back(Worksheet("<row><c><v>MARKER-CELL</v></c></row>"));
    auto entries = testing::WorkbookEntries(spec);
    // Stored without compression, the marker can be found literally in the archive's bytes. This
    // relies on WorkbookEntries placing the sheet last.
    entries.back().store = true;
    const std::string path = Write(entries, "damaged.xlsx");
    std::string bytes = testing::ReadBytes(path);
    const size_t at = bytes.find("MARKER-CELL");
    // An ASSERT macro returns without a value, which does not compile in a lambda that returns a
    // string.
    EXPECT_NE(at, std::string::npos);
    // One byte replaced by another keeps all sizes and offsets valid and the XML well formed, so
    // only the checksum can reveal the change.
    bytes[at] = 'X';
    testing::WriteBytes(path, bytes);
    return path;
  }();
  // 40 MB of blanks compress to a few kilobytes.
  const std::string bomb = Write(
      {{"xl/worksheets/sheet1.xml", Worksheet("") + std::string(40u << 20, ' ')}}, "bomb.xlsx");
  // The sheet itself is tiny here, so the refusal must come from the shared strings part, which
  // the message names.
  const std::string bombStrings =
      Write({{"xl/worksheets/sheet1.xml", Worksheet("")},
             {"xl/sharedStrings.xml", SharedStrings("") + std::string(40u << 20, ' ')}},
            "bomb2.xlsx");
  const std::string noSheet = Write({{"xl/workbook.xml", "<workbook/>"}}, "nosheet.xlsx");
  // Eight Zs stand for column 217,180,147,158, far beyond a 32-bit int. The saturated index must
  // end in the cell limit's refusal, not in a padded row.
  const std::string farColumn =
      Write({{"xl/worksheets/sheet1.xml", Worksheet("<row><c r=\"ZZZZZZZZ1\"><v>x</v></c></row>")}},
            "far.xlsx");
  const std::string notZip = dir_ + "/text.xlsx";
  testing::WriteBytes(notZip, "Pettorale,Nome\n");

  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {damaged, "foglio xl/worksheets/sheet1.xml non leggibile"},
      {bomb, "parte xl/worksheets/sheet1.xml troppo grande nel file .xlsx"},
      {bombStrings, "parte xl/sharedStrings.xml troppo grande nel file .xlsx"},
      {noSheet, "nessun foglio trovato nel file .xlsx"},
      {farColumn, TooManyCellsMessage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto t = LoadCompetitorsTable(c.path);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), c.want);
  }
  // Only a non-empty message is required for a file that is no ZIP archive; its wording is left
  // open.
  auto t = LoadCompetitorsTable(notZip);
  ASSERT_FALSE(t.ok());
  EXPECT_FALSE(t.error().empty());
}

TEST_F(XlsxTest, RefusesRowsThatAddUpToMillionsOfCells) {
  // Every row claims the last column: tiny compressed, gigabytes once padded.
  std::string rows;
  // XFD is the last column Excel allows, so no single row is at fault: 200 rows of 16,384 cells
  // make 3,276,800, and it is the sum that is refused.
  for (int i = 0; i < 200; ++i) rows += "<row><c r=\"XFD1\"><v>x</v></c></row>";
  auto raw = readXlsxRows(Write({{"xl/worksheets/sheet1.xml", Worksheet(rows)}}));
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error(), TooManyCellsMessage());
}

// One shared string named by every cell: a few kilobytes on disk, gigabytes if each cell got
// its own copy. It is refused before the copy that would pass the list's text limit.
TEST_F(XlsxTest, ASharedStringNamedByEveryCellIsRefusedBeforeItIsCopied) {
  const std::string big = "<si><t>" + std::string(1u << 20, 'x') + "</t></si>";
  std::string rows;
  // Only 500 cells, but each names the 1 MiB string: 500 MiB of text if copied. The text limit
  // reports the same message as the cell limit.
  for (int r = 1; r <= 50; ++r) {
    rows += "<row>";
    for (int c = 0; c < 10; ++c) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  testing::WorkbookSpec spec;
  spec.sheetXml.push_back(Worksheet(rows));
  spec.sharedStrings = SharedStrings(big);
  const std::string path = Write(testing::WorkbookEntries(spec), "bomb.xlsx");
  auto raw = readXlsxRows(path);
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error(), TooManyCellsMessage());

  // The same string named by a few cells is a list like any other.
  spec.sheetXml[0] = Worksheet("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>");
  // The spec still carries the 1 MiB string; two copies of it stay within the limit.
  auto few = readXlsxRows(Write(testing::WorkbookEntries(spec), "few.xlsx"));
  ASSERT_TRUE(few.ok()) << few.error();
  ASSERT_EQ(few->size(), 1u);
  EXPECT_EQ((*few)[0][1].size(), 1u << 20);
}

// Pictures stored beside the sheet are not read: only the sheet's parts count, however large
// the file is.
TEST_F(XlsxTest, MediaStoredBesideTheSheetIsNotRead) {
  testing::WorkbookSpec spec;
  spec.sheetXml.push_back(Worksheet("<row><c t=\"inlineStr\"><is><t>104</t></is></c></row>"));
  auto entries = testing::WorkbookEntries(spec);
  // Stored uncompressed, so the file on disk really is over 34 MiB; a run of one repeated byte
  // would otherwise shrink to almost nothing.
  entries.push_back({"xl/media/image1.png", std::string(34u << 20, '\x89'), true});
  auto raw = readXlsxRows(Write(entries, "pictures.xlsx"));
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(*raw, (RawRows{{"104"}}));
}

// An archive directory of more parts than any workbook has is refused before the ZIP library
// builds it in memory.
TEST_F(XlsxTest, ADirectoryOfTensOfThousandsOfPartsIsRefused) {
  testing::WorkbookSpec spec;
  spec.sheetXml.push_back(Worksheet("<row><c><v>1</v></c></row>"));
  auto entries = testing::WorkbookEntries(spec);
  // The added parts are empty, so their number alone must cause the refusal, not the size of their
  // contents.
  for (int i = 0; i < 20'001; ++i) entries.push_back({"p/" + std::to_string(i), "", true});
  const std::string path = Write(entries, "parts.xlsx");
  auto raw = readXlsxRows(path);
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error(), "indice del file .xlsx troppo grande");
  // Reading from memory must apply the same directory check, with the same message, as reading by
  // path.
  auto fromBytes = readXlsxRowsFromBytes(testing::ReadBytes(path));
  ASSERT_FALSE(fromBytes.ok());
  EXPECT_EQ(fromBytes.error(), raw.error());
}

TEST(LoadCompetitorsTable, DispatchErrors) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteBytes(dir + "/list.ods", "x");
  testing::WriteBytes(dir + "/noext", "x");
  // Holds only a blank line and a line of blank fields, so there is neither a header nor a row to
  // find.
  testing::WriteBytes(dir + "/empty.csv", "\n , \n");
  struct Case {
    std::string path, want;
  };
  // The message repeats the path exactly as given, blanks included. A directory counts as not
  // found, and a name without an extension leaves nothing before the full stop.
  const Case cases[] = {
      {"", "file non trovato: "},
      {"  ", "file non trovato:   "},
      {dir + "/missing.csv", "file non trovato: " + dir + "/missing.csv"},
      {dir, "file non trovato: " + dir},
      {dir + "/list.ods", "formato file non supportato: .ods. Usa .xlsx o .csv"},
      {dir + "/noext", "formato file non supportato: . Usa .xlsx o .csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto t = LoadCompetitorsTable(c.path);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), c.want);
  }
  // A readable list without content is a success with no rows, not an error, so callers must check
  // for emptiness themselves.
  auto empty = LoadCompetitorsTable(dir + "/empty.csv");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Rows.empty());
}

}  // namespace
}  // namespace session
