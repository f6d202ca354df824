/*
 * Paints a synthetic photo from plain rectangles, averages luminance over a rectangle, and writes
 * a small workbook as a zip archive. The photo and the measurement share the same half-open,
 * clipped rectangles, so an area painted by one can be measured exactly by the other. For the
 * workbook, the XML parts are first built as strings in memory, then added to the archive, and
 * libzip reads them only when the archive is closed.
 */
#include "app/self_test_fixtures.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace app {

// Clipping comes first so that image.at is only asked for pixels inside the image; a rectangle
// wholly outside, or with its corners swapped, leaves the loops nothing to do.
void fillTestRect(engine::Image& image, int x0, int y0, int x1, int y1, Rgb8 colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = image.at(x, y);
      p[0] = colour[0];
      p[1] = colour[1];
      p[2] = colour[2];
      p[3] = 255;
    }
  }
}

// Later rectangles paint over earlier ones, so the order of the calls is part of the picture.
// Edges are integer fractions of the size, rounded down.
engine::Image makeArenaTestPhoto(int width, int height) {
  engine::Image img(width, height);
  const int w = width, h = height;
  fillTestRect(img, 0, 0, w, h, {42, 38, 34});
  fillTestRect(img, 0, 0, w, h / 5, {248, 250, 252});
  // A step of 0 would never advance: the bars need a width of at least 10 pixels.
  const int step = w / 10;
  // At 1000 x 600 the step is 100: ten bars start at x = 35, 135, up to 935, and reach y = 150, 30
  // rows below the sky's edge at 120.
  for (int x = 35; step > 0 && x < w; x += step) fillTestRect(img, x, 0, x + 14, h / 4, {24, 24, 28});
  fillTestRect(img, 0, h * 62 / 100, w, h, {56, 44, 31});
  // Must follow the ground, which it overlaps: at 1000 x 600 the ground starts at y = 372 and this
  // subject covers x 200 to 499, y 200 to 431.
  fillTestRect(img, w / 5, h / 3, w / 2, h * 72 / 100, {42, 26, 18});
  fillTestRect(img, w * 68 / 100, h * 42 / 100, w * 92 / 100, h * 64 / 100, {242, 242, 242});
  return img;
}

double measureMeanLum(const engine::Image& image, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  // Also catches swapped corners and rectangles outside the image, and keeps the division below
  // from dividing by zero.
  if (x1 <= x0 || y1 <= y0) return 0;
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = image.at(x, y);
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  }
  // The cast makes the area a double product, which cannot overflow int. The weights add up to 1,
  // so a grey area of 242 measures about 242.
  return sum / (static_cast<double>(x1 - x0) * (y1 - y0));
}

namespace {

constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// An XML declaration is only valid at the very start of a document, so it is prepended here with
// nothing before it.
std::string Xml(std::string_view body) { return std::string(kXmlDecl) + std::string(body); }

std::string S(std::string_view a) { return std::string(a); }

std::vector<std::pair<std::string, std::string>> WorkbookMembers() {
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/"
      "vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "</Types>";
  const std::string rootRels = "<Relationships xmlns=\"" + S(kPkgRelNs) +
                               "\"><Relationship Id=\"rId1\" Type=\"" + S(kRelNs) +
                               "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  const std::string workbook = "<workbook xmlns=\"" + S(kMainNs) + "\" xmlns:r=\"" + S(kRelNs) +
                               "\"><sheets><sheet name=\"Gara\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "</sheets></workbook>";
  // Ids are local to each relationships part: rId1 here is the sheet that the workbook's r:id
  // names, while rId1 in the root part is the workbook. Targets are relative to xl/.
  const std::string workbookRels =
      "<Relationships xmlns=\"" + S(kPkgRelNs) + "\"><Relationship Id=\"rId1\" Type=\"" +
      S(kRelNs) + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
      S(kRelNs) + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  std::string strings = "<sst xmlns=\"" + S(kMainNs) + "\" count=\"5\" uniqueCount=\"5\">";
  // The position in this list is the index the sheet's cells use, so the order and both counts of
  // 5 must change together with them. Texts go in unescaped and must hold no & or <.
  for (const char* text :
       {kSampleHeader[0], kSampleHeader[1], kSampleHeader[2], kSampleRider, kSampleHorse}) {
    strings += "<si><t>" + S(text) + "</t></si>";
  }
  strings += "</sst>";
  // A cell with t="s" holds a shared string index: B2 has 3, the rider. A2 has no type, so its 104
  // is the number itself.
  const std::string sheet =
      "<worksheet xmlns=\"" + S(kMainNs) + "\" xmlns:r=\"" + S(kRelNs) +
      "\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>104</v></c><c r=\"B2\" t=\"s\"><v>3</v></c>"
      "<c r=\"C2\" t=\"s\"><v>4</v></c></row>"
      "</sheetData></worksheet>";
  return {{"[Content_Types].xml", Xml(types)},
          {"_rels/.rels", Xml(rootRels)},
          {"xl/workbook.xml", Xml(workbook)},
          {"xl/_rels/workbook.xml.rels", Xml(workbookRels)},
          {"xl/sharedStrings.xml", Xml(strings)},
          {"xl/worksheets/sheet1.xml", Xml(sheet)}};
}

}  // namespace

base::Status createMinimalXlsx(const std::string& path) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (zip == nullptr) return base::Error{"zip_open " + path + " failed"};
  // The buffers must live until zip_close has written the archive.
  const auto members = WorkbookMembers();
  for (const auto& [name, body] : members) {
    // The final 0 leaves the buffer's ownership here; libzip neither copies nor frees it.
    zip_source_t* src = zip_source_buffer(zip, body.data(), body.size(), 0);
    const zip_int64_t idx =
        src == nullptr ? -1 : zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0 ||
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
      // A successful zip_file_add takes over the source, so it is freed here only when the add
      // failed.
      if (idx < 0 && src != nullptr) zip_source_free(src);
      // Copied before the discard, which frees the archive that owns the text.
      const std::string message = zip_strerror(zip);
      zip_discard(zip);
      return base::Error{"zip " + name + ": " + message};
    }
  }
  // Compression and writing happen here, so a full disk or an unwritable folder shows up now. A
  // failed close leaves the archive open, hence the discard.
  if (zip_close(zip) != 0) {
    const std::string message = zip_strerror(zip);
    zip_discard(zip);
    return base::Error{"zip_close: " + message};
  }
  return {};
}

}  // namespace app
