// A workbook written by an independent tool (openpyxl) reads the same as its CSV twins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/subprocess.h"
#include "session/excel_reader.h"
#include "session/tests/excel_fixtures.h"

namespace session {
namespace {

constexpr const char* kScript = R"PY(
import csv, sys, openpyxl
out = sys.argv[1]
rows = [
    ["Pettorale", "Cavaliere", "Cavallo", "Categoria"],
    [104, "Ren\u00e9 D\u2019Amico", "Bay", "Senior"],
    [105.0, "Zo\u00eb", None, "Junior"],
    [None, None, None, None],
    [7, None, "Grey", 12.5],
    [8, 'Team "A", B', "  Ombra  ", True],
    [None, None, None, "Solo quarta"],
]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Partenti"
for r in rows:
    ws.append(r)
other = wb.create_sheet("Altro")
other.append(["non", "letto"])
wb.save(out + "/list.xlsx")

def text(v):
    if v is None:
        return ""
    if v is True:
        return "1"
    return str(v)

for name, enc, delim in [("utf8.csv", "utf-8-sig", ";"), ("cp1252.csv", "cp1252", ",")]:
    with open(out + "/" + name, "w", encoding=enc, newline="") as f:
        w = csv.writer(f, delimiter=delim, lineterminator="\r\n")
        for r in rows:
            w.writerow([text(v) for v in r])
)PY";

// A Python that has openpyxl, or "".
std::string PythonWithOpenpyxl() {
  for (const std::string& py : {std::string("/usr/bin/python3"), base::FindOnPath("python3")}) {
    if (py.empty()) continue;
    // The exit status of the import tells whether the module is there. An interpreter that cannot
    // run or lacks it passes the turn to the next candidate.
    auto run = base::RunAndCapture({py, "-c", "import openpyxl"}, false);
    if (run.ok() && run->status == 0) return py;
  }
  return "";
}

TEST(CompetitorListFromOpenpyxl, WorkbookReadsLikeItsCsvTwins) {
  const std::string py = PythonWithOpenpyxl();
  if (py.empty()) GTEST_SKIP() << "python3 with openpyxl not installed";
  const std::string dir = testing::MakeTempDir();
  // With -c, the first argument after the script is sys.argv[1], the output folder.
  auto run = base::RunAndCapture({py, "-c", kScript, dir}, false);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->status, 0);

  auto book = LoadCompetitorsTable(dir + "/list.xlsx");
  ASSERT_TRUE(book.ok()) << book.error();
  EXPECT_EQ(book->Columns,
            (std::vector<std::string>{"Pettorale", "Cavaliere", "Cavallo", "Categoria"}));
  // Six rows follow the titles, and the one made of None values is dropped.
  ASSERT_EQ(book->Rows.size(), 5u);
  EXPECT_EQ(book->Rows[0].Label,
            "104 | Ren\xC3\xA9 D\xE2\x80\x99"
            "Amico | Bay");
  EXPECT_EQ(book->Rows[1].Values[0], "105");
  // The first three columns of this row are empty, so its label falls back to the whole row.
  EXPECT_EQ(book->Rows[4].Label, "Solo quarta");

  for (const char* twin : {"utf8.csv", "cp1252.csv"}) {
    SCOPED_TRACE(twin);
    auto csv = LoadCompetitorsTable(dir + "/" + twin);
    ASSERT_TRUE(csv.ok()) << csv.error();
    EXPECT_EQ(csv->Columns, book->Columns);
    ASSERT_EQ(csv->Rows.size(), book->Rows.size());
    for (size_t i = 0; i < csv->Rows.size(); ++i) {
      SCOPED_TRACE(i);
      // Comparing the index too shows that the dropped row is numbered the same way in both
      // formats.
      EXPECT_EQ(csv->Rows[i].Index, book->Rows[i].Index);
      EXPECT_EQ(csv->Rows[i].Values, book->Rows[i].Values);
      EXPECT_EQ(csv->Rows[i].Label, book->Rows[i].Label);
      EXPECT_EQ(csv->Rows[i].FullText, book->Rows[i].FullText);
    }
  }
}

}  // namespace
}  // namespace session
