/*
 * Checks how competitor lists in text form are read, at two levels. guessCsvDelimiter,
 * decodeTextBestEffort and parseCsvText are given bytes in memory and must return exact results.
 * LoadCompetitorsTable is given files in a fresh temporary folder and must either return a
 * finished table or refuse with a set message. Parser results are raw, blanks included, while
 * loaded tables hold cleaned cells, so "12.0" in a file is expected as "12".
 */
#include "session/excel_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "session/excel_reader.h"
#include "session/excel_xlsx.h"
#include "session/tests/excel_fixtures.h"

namespace session {
namespace {

using Cells = std::vector<std::string>;

// Zero or a negative n gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(GuessCsvDelimiter, TiesGoToCommaThenSemicolonThenTab) {
  struct Case {
    std::string name, text;
    char want;
  };
  // The most frequent delimiter wins, and order matters on a tie. Ten bars against ten of each
  // other give a comma, while an eleventh bar wins. Counting stops after 4096 bytes: with 4095
  // letters in front, one semicolon falls inside the window and beats zero commas; with 4096 none
  // does, and the default comma is returned.
  const Case cases[] = {
      {"10 commas, 10 semicolons", Repeat("a,b;", 10), ','},
      {"10 semicolons, 9 commas", Repeat("a;", 10) + Repeat("b,", 9), ';'},
      {"10 tabs, 10 commas", Repeat("a\tb,", 10), ','},
      {"11 bars, 10 of each other", Repeat("a;b,c\td|", 10) + "|", '|'},
      {"10 bars, 10 of each other", Repeat("a;b,c\td|", 10), ','},
      {"tabs only", "a\tb\tc\n", '\t'},
      {"tabs beat semicolons", "a\tb\tc;d\n", '\t'},
      {"nothing", "abc\n", ','},
      {"only the first 4096 bytes count", std::string(4096, 'x') + Repeat(";", 50), ','},
      {"4096 bytes include the last", std::string(4095, 'x') + Repeat(";", 50), ';'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guessCsvDelimiter(c.text), c.want);
  }
}

// A byte order mark decides first and is not part of the result. Without one, valid UTF-8 is kept,
// and other bytes are read as Windows-1252, which has the same accented letters as ISO-8859-1. A
// UTF-16 surrogate without its partner and a single byte left at the end each become U+FFFD, so
// damaged text still decodes.
TEST(DecodeTextBestEffort, EncodingsOfSpreadsheetExports) {
  struct Case {
    std::string name, bytes, want;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x92Amico"
  // would swallow the A. The UTF-16 inputs pass their length, since the zero bytes would otherwise
  // end them early. In the 14-byte one, the units D83D and DE00 form the single character U+1F600,
  // four bytes in UTF-8.
  const Case cases[] = {
      {"ISO-8859-1 e grave", "Citt\xE8", "Citt\xC3\xA8"},
      {"UTF-8 with mark",
       "\xEF\xBB\xBF"
       "Citt\xC3\xA8",
       "Citt\xC3\xA8"},
      {"plain UTF-8", "Citt\xC3\xA8", "Citt\xC3\xA8"},
      {"Windows-1252 apostrophe and euro",
       "D\x92"
       "Amico \x80",
       "D\xE2\x80\x99"
       "Amico \xE2\x82\xAC"},
      {"Windows-1252 unassigned byte keeps its code", "a\x81", "a\xC2\x81"},
      {"UTF-16 LE with mark",
       std::string("\xFF\xFE"
                   "C\0i\0\xE8\0;\0\x3D\xD8\x00\xDE",
                   14),
       "Ci\xC3\xA8;\xF0\x9F\x98\x80"},
      {"UTF-16 BE with mark", std::string("\xFE\xFF\0C\0i\0\xE8", 8), "Ci\xC3\xA8"},
      {"UTF-16 lone surrogate and odd byte",
       std::string("\xFF\xFE\x00\xD8"
                   "A\0"
                   "B",
                   7),
       "\xEF\xBF\xBD"
       "A\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeTextBestEffort(c.bytes), c.want);
  }
}

// A quote opens a quoted field at the field's start and is plain text elsewhere, as in 5" tall.
// Inside a quoted field two quotes give one, and a lone quote followed by other text is kept. A
// field still open at the end of the text keeps what it has.
TEST(ParseCsvText, LenientQuoting) {
  struct Case {
    std::string name, text;
    char delim;
    RawRows want;
  };
  // Empty lines give no record, but a line of three blanks does. Records keep their own length
  // here, and a trailing delimiter adds an empty cell: "d" and a tab give two cells.
  const Case cases[] = {
      {"simple", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"CRLF and empty lines", "a;b\r\n\r\n\nc;d", ';', {{"a", "b"}, {"c", "d"}}},
      {"lone CR ends a line", "a|b\rc|d\r", '|', {{"a", "b"}, {"c", "d"}}},
      {"quoted delimiter and doubled quote",
       "\"a,1\",\"say \"\"hi\"\"\"\n",
       ',',
       {{"a,1", "say \"hi\""}}},
      {"quoted line break", "\"two\nlines\",x\n", ',', {{"two\nlines", "x"}}},
      {"quote inside unquoted field", "5\" tall,b\n", ',', {{"5\" tall", "b"}}},
      {"lone quote inside quoted field stays", "\"ab\"c\",d\n", ',', {{"ab\"c", "d"}}},
      {"quoted field open at the end", "x,\"abc", ',', {{"x", "abc"}}},
      {"ragged records, trailing delimiter", "a\tb\tc\nd\t\n", '\t', {{"a", "b", "c"}, {"d", ""}}},
      {"leading blanks stay", " a, b\n", ',', {{" a", " b"}}},
      {"blank line is a record", "a\n   \nb\n", ',', {{"a"}, {"   "}, {"b"}}},
      {"empty quoted field", "\"\",x\n", ',', {{"", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseCsvText(c.text, c.delim), c.want);
  }
}

// The same list in every text form reads the same.
TEST(LoadCompetitorsTable, TextFilesInEveryEncodingAndSeparator) {
  const std::string dir = testing::MakeTempDir();
  const std::string utf16le = [] {
    const std::string ascii = "Pettorale\tNome\r\n12\tRen\xE9\r\n";
    std::string out = "\xFF\xFE";
    // UTF-16 code units up to 00FF have the same values as ISO-8859-1 bytes, so adding a zero high
    // byte after each byte is a full conversion to little endian: E9 becomes E9 00.
    for (unsigned char ch : ascii) {
      out += static_cast<char>(ch);
      out += '\0';
    }
    return out;
  }();
  struct Case {
    std::string file, bytes;
  };
  // Delimiter, encoding, line ends, quoting and the case of the extension vary, but the title row
  // and the one data row must come out equal.
  const Case cases[] = {
      {"utf8.csv", "Pettorale,Nome\n12,Ren\xC3\xA9\n"},
      {"bom.csv", "\xEF\xBB\xBFPettorale;Nome\r\n12;Ren\xC3\xA9\r\n"},
      {"latin1.txt", "Pettorale|Nome\n12|Ren\xE9\n"},
      {"tabs.tsv", "Pettorale\tNome\n12\tRen\xE9\n"},
      {"utf16.txt", utf16le},
      {"quoted.CSV", "\"Pettorale\",\"Nome\"\n\"12.0\",\"Ren\xC3\xA9\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    testing::WriteBytes(path, c.bytes);
    auto t = LoadCompetitorsTable(path);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->Columns, (std::vector<std::string>{"Pettorale", "Nome"}));
    ASSERT_EQ(t->Rows.size(), 1u);
    EXPECT_EQ(t->Rows[0].Values, (std::vector<std::string>{"12", "Ren\xC3\xA9"}));
    EXPECT_EQ(t->Rows[0].Label, "12 | Ren\xC3\xA9");
  }
}

// What a picked list may really be: each is refused at once with a message that says why,
// never read without end (a pipe, /dev/zero) nor parsed into gigabytes of cells.
TEST(LoadCompetitorsTable, RefusesWhatIsNotAList) {
  const std::string dir = testing::MakeTempDir();
  ASSERT_EQ(::mkfifo((dir + "/pipe.csv").c_str(), 0644), 0);
  // The link gives the device a .csv name. The expected message calls it a device, so the check
  // has to look at the link's target.
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero.csv").c_str()), 0);
  {
    // Sparse: the size alone refuses it, nothing is read.
    const int fd = ::open((dir + "/huge.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // One byte over the cap. Both sizes in the expected message round to the same 32,0 MB.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxListFileBytes) + 1), 0);
    ::close(fd);
  }
  // The fixed seed makes the noise the same on each run. Unsigned arithmetic wraps as intended,
  // and the byte comes from bits 16 to 23 because the low bits of such a generator repeat quickly.
  std::string random(64 * 1024, '\0');
  std::uint32_t seed = 99;
  for (char& c : random) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  testing::WriteBytes(dir + "/random.csv", random);
  const std::string jpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" +
                           std::string(2000, '\x00') + "\xFF\xD9";
  // The same bytes go under two names, as the extension selects the reader and with it the
  // message: not a workbook for .xlsx, not text for .csv.
  testing::WriteBytes(dir + "/photo.xlsx", jpeg);
  testing::WriteBytes(dir + "/photo.csv", jpeg);
  // Short rows within the size cap: more cells than any list holds.
  testing::WriteBytes(dir + "/short.csv", Repeat("1\n", 2'100'000));

  struct Case {
    std::string file;
    std::string want;
  };
  // short.csv takes 4.2 MB, far below the file cap, but its 2,100,000 one-cell lines pass the
  // limits on rows and cells.
  const Case cases[] = {
      {"pipe.csv", "non è un file normale: pipe.csv (è una pipe)"},
      {"zero.csv", "non è un file normale: zero.csv (è un dispositivo)"},
      {"huge.csv", "file troppo grande: huge.csv (32,0 MB, massimo 32,0 MB)"},
      {"random.csv", std::string(kNotTextListMessage) + ": random.csv"},
      {"photo.csv", std::string(kNotTextListMessage) + ": photo.csv"},
      {"photo.xlsx", std::string(kNotWorkbookMessage) + ": photo.xlsx"},
      {"short.csv", TooManyCellsMessage() + ": short.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto t = LoadCompetitorsTable(dir + "/" + c.file);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), c.want);
  }
}

// The caps leave real lists alone: a start list of 100,000 rows loads whole.
TEST(LoadCompetitorsTable, AHundredThousandRowListLoads) {
  const std::string dir = testing::MakeTempDir();
  std::string text = "Pettorale;Cavaliere;Cavallo;Categoria\n";
  // Four columns make 400,000 cells, within the limit of 2,000,000, so this list sits at the row
  // limit alone.
  for (int i = 0; i < 100'000; ++i) {
    text += std::to_string(i + 1) + ";Cavaliere " + std::to_string(i) + ";Cavallo " +
            std::to_string(i) + ";Senior\n";
  }
  testing::WriteBytes(dir + "/big.csv", text);
  auto t = LoadCompetitorsTable(dir + "/big.csv");
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_EQ(t->Rows.size(), 100'000u);
  // Numbers start at 1 and names at 0, hence 100000 beside 99999. Senior is missing because the
  // automatic label uses the first three columns.
  EXPECT_EQ(t->Rows.back().Label, "100000 | Cavaliere 99999 | Cavallo 99999");
}

// What real exports write and a list must accept: line breaks inside quoted fields written as
// vertical tabs (database exports) and the ^Z end mark of DOS-era tools.
TEST(LoadCompetitorsTable, AcceptsTheShapesRealExportsWrite) {
  const std::string dir = testing::MakeTempDir();
  // Twenty rows carry eighty vertical tabs, so a check that takes control bytes for binary data
  // must let these through, and the cells must keep them.
  std::string vtabs = "Pettorale;Nome;Note\n";
  for (int i = 0; i < 20; ++i) {
    vtabs += std::to_string(i + 1) + ";\"Rossi\vMario\";\"a\vb\vc\vd\"\n";
  }
  struct Case {
    const char* name;
    std::string bytes;
    size_t rows;
    Cells last;
  };
  // In dos.csv the end mark stands on its own line and must not become a third row. In
  // dosnoeol.csv it touches the last cell and must not stay in "Bianchi".
  const Case cases[] = {
      {"vtabs.csv", vtabs, 20, {"20", "Rossi\vMario", "a\vb\vc\vd"}},
      {"dos.csv", "Pettorale;Nome\r\n1;Rossi\r\n2;Bianchi\r\n\x1A", 2, {"2", "Bianchi"}},
      {"dosnoeol.csv", "Pettorale;Nome\n1;Rossi\n2;Bianchi\x1A", 2, {"2", "Bianchi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(dir + "/" + c.name, c.bytes);
    auto t = LoadCompetitorsTable(dir + "/" + c.name);
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_EQ(t->Rows.size(), c.rows);
    EXPECT_EQ(t->Rows.back().Values, c.last);
  }
}

// Past the rows or the text a list may hold, it is refused whole with the message that names
// the limits; the largest accepted list (100,000 rows) loads.
TEST(LoadCompetitorsTable, RefusesAListPastItsRowsOrText) {
  const std::string dir = testing::MakeTempDir();
  // A title row is not counted: rows.csv has one line more than kMaxListRows and loads. Without
  // titles the first line is already data, so the same number of lines is one row too many.
  const std::string rows = Repeat("1;x\n", static_cast<int>(kMaxListRows));
  // Two such cells are 6 MB and fit the 8 MB of text; three are 9 MB and do not.
  const std::string cell(3u << 20, 'y');
  // Two of these cells take 2 MB in the file but 12 MB once escaped, so the text limit must count
  // the escaped size.
  const std::string lt(1u << 20, '<');  // six bytes each in the state
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"rows.csv", "Pettorale;Nome\n" + rows, true},
      {"rows_plus_one.csv", "Pettorale;Nome\n" + rows + "2;x\n", false},
      {"untitled_plus_one.csv", rows + "2;x\n", false},
      {"text.csv", "Nome\n" + cell + "\n" + cell + "\n", true},
      {"text_over.csv", "Nome\n" + cell + "\n" + cell + "\n" + cell + "\n", false},
      {"escaped_over.csv", "Nome\n" + lt + "\n" + lt + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(dir + "/" + c.name, c.bytes);
    auto t = LoadCompetitorsTable(dir + "/" + c.name);
    EXPECT_EQ(t.ok(), c.ok) << (t.ok() ? "" : t.error());
    if (!c.ok && !t.ok()) {
      // rfind from position 0 tests for a prefix, because the file name follows the message.
      EXPECT_EQ(t.error().rfind(TooManyCellsMessage(), 0), 0u) << t.error();
    }
  }
  EXPECT_EQ(TooManyCellsMessage(),
            "il file supera i limiti di un elenco (100000 righe, 16384 colonne, 2000000 celle, "
            "8,0 MB di testo)");
}

}  // namespace
}  // namespace session
