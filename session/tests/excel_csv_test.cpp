#include "session/excel_csv.h"

#include <gtest/gtest.h>

#include <string>

#include "session/excel_reader.h"
#include "session/tests/excel_fixtures.h"

namespace session {
namespace {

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

TEST(DecodeTextBestEffort, EncodingsOfSpreadsheetExports) {
  struct Case {
    std::string name, bytes, want;
  };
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

TEST(ParseCsvText, LenientQuoting) {
  struct Case {
    std::string name, text;
    char delim;
    RawRows want;
  };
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
    for (unsigned char ch : ascii) {
      out += static_cast<char>(ch);
      out += '\0';
    }
    return out;
  }();
  struct Case {
    std::string file, bytes;
  };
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

}  // namespace
}  // namespace session
