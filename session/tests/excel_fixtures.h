#pragma once
// Competitor list files made by test code: ZIP archives, minimal workbooks, text files.

#include <string>
#include <string_view>
#include <vector>

namespace session::testing {

// A fresh folder under $TMPDIR.
std::string MakeTempDir();

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);

struct ZipEntry {
  std::string name;
  std::string data;
  bool store = false;  // stored uncompressed (so a test can find and damage its bytes)
};
// Writes the entries in order into a new archive at `path`.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// One workbook: the sheets in order (sheet1.xml ...), the workbook naming them through its
// relations, and a shared-strings part when `sharedStrings` is non-empty.
struct WorkbookSpec {
  std::vector<std::string> sheetXml;  // each a full worksheet document
  std::string sharedStrings;          // full sst document, "" for none
};
std::vector<ZipEntry> WorkbookEntries(const WorkbookSpec& spec);

// A worksheet document around the given <row> elements.
std::string Worksheet(std::string_view rowsXml);
// A shared-strings document around the given <si> elements.
std::string SharedStrings(std::string_view itemsXml);

}  // namespace session::testing
