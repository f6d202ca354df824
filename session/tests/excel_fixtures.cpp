/*
 * Builds the input files for the list tests. Text lists go straight through WriteBytes; for a
 * workbook, Worksheet and SharedStrings wrap XML fragments, WorkbookEntries turns them into named
 * archive parts, and WriteZip puts those on disk. The fragments are inserted as they are, so
 * callers must escape them, or may leave them malformed on purpose. Problems are reported as test
 * failures rather than through return values.
 */
#include "session/tests/excel_fixtures.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace session::testing {

std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lists.XXXXXX";
  char* made = mkdtemp(tmpl.data());
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
  // returns a string.
  EXPECT_NE(made, nullptr);
  // mkdtemp has written the final name into tmpl, so the string already holds the path.
  return tmpl;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A fatal assertion leaves this function only; the calling test runs on unless it checks for the
  // failure.
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(zip, nullptr) << "zip_open " << err;
  for (const auto& e : entries) {
    // The final 0 tells libzip not to free the buffer, which belongs to the entry.
    zip_source_t* src = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t idx = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << zip_strerror(zip);
    // Compression is set by index, so the entry has to be added first.
    if (e.store) {
      ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0), 0);
    }
  }
  // The sources point into `entries`, which lives until the archive is written here.
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

std::string Worksheet(std::string_view rowsXml) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
             "<sheetData>") +
         std::string(rowsXml) + "</sheetData></worksheet>";
}

std::string SharedStrings(std::string_view itemsXml) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">") +
         std::string(itemsXml) + "</sst>";
}

std::vector<ZipEntry> WorkbookEntries(const WorkbookSpec& spec) {
  std::string sheets, rels, types;
  // One number ties the parts together: sheet 1 is rId1 in the workbook, and rId1 leads to
  // worksheets/sheet1.xml. That target is relative to xl/, while the content type names the same
  // part from the archive root. The loop that adds the sheets below must number them the same way.
  for (size_t i = 0; i < spec.sheetXml.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"Foglio" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  std::vector<ZipEntry> entries;
  entries.push_back({"[Content_Types].xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" +
                         types + "</Types>"});
  entries.push_back(
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
           sheets + "</sheets></workbook>"});
  entries.push_back({"xl/_rels/workbook.xml.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                         rels + "</Relationships>"});
  for (size_t i = 0; i < spec.sheetXml.size(); ++i) {
    entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", spec.sheetXml[i]});
  }
  if (!spec.sharedStrings.empty()) entries.push_back({"xl/sharedStrings.xml", spec.sharedStrings});
  return entries;
}

}  // namespace session::testing
