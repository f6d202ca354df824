/*
 * Turns an .xlsx workbook, given as bytes or as a path, into the raw text rows of one sheet. Both
 * entry points check the directory size declared in the end record, open the archive with libzip
 * and hand it to ReadArchiveRows. There the shared strings are parsed before the sheet, because a
 * cell of type "s" holds only an index into them. Each XML part is loaded under a size cap and
 * pushed through expat into a small handler, which gathers results and can raise `stop` to end the
 * parse. A passed limit becomes an error, while damaged XML only ends the data at that point.
 */
#include "session/excel_xlsx.h"

#include <expat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"

namespace session {
namespace {

constexpr std::string_view kNoSheetMessage = "nessun foglio trovato nel file .xlsx";
std::string UnreadableSheetMessage(std::string_view member) {
  return "foglio " + std::string(member) + " non leggibile";
}
std::string OversizedMemberMessage(std::string_view member) {
  return "parte " + std::string(member) + " troppo grande nel file .xlsx";
}

constexpr std::string_view kSharedStringsMember = "xl/sharedStrings.xml";
constexpr std::string_view kWorkbookMember = "xl/workbook.xml";
constexpr std::string_view kWorkbookRelsMember = "xl/_rels/workbook.xml.rels";
constexpr std::string_view kWorksheetPrefix = "xl/worksheets/sheet";

// ---- XML tokens through expat, element and attribute names by local name ----

std::string_view LocalName(const XML_Char* name) {
  // Prefixes differ between writers: "x:row" and "row" both give "row", and "r:id" gives "id".
  std::string_view n(name);
  const size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Both views point into expat's memory and last only for the start callback, so a handler that
// keeps a value copies it.
struct XmlAttr {
  std::string_view localName;
  std::string_view value;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void Start(std::string_view name, const std::vector<XmlAttr>& attrs) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view data) = 0;
  // Set by a handler that wants the parse to end now.
  bool stop = false;
};

// Feeds the whole document; tokens after the first XML error are never delivered.
void ParseXml(std::string_view xml, XmlHandler& handler) {
  // XML_Parse takes its length as an int; a longer document is skipped and the handler sees no
  // event.
  if (xml.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(nullptr), &XML_ParserFree);
  if (!parser) return;
  // Expat carries one user pointer and its callbacks cannot capture, so the parser, needed for
  // stopping, and the handler travel together.
  struct Ctx {
    XML_Parser parser;
    XmlHandler* handler;
  } ctx{parser.get(), &handler};
  XML_SetUserData(parser.get(), &ctx);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto* c = static_cast<Ctx*>(data);
        std::vector<XmlAttr> attrs;
        // Names and values alternate in one flat array that ends with a null name.
        for (size_t i = 0; atts[i] != nullptr; i += 2) {
          attrs.push_back({LocalName(atts[i]), std::string_view(atts[i + 1])});
        }
        c->handler->Start(LocalName(name), attrs);
        // XML_FALSE makes the stop final. Expat may still deliver the end event of an empty
        // element, so a handler must bear one more call after raising `stop`.
        if (c->handler->stop) XML_StopParser(c->parser, XML_FALSE);
      },
      [](void* data, const XML_Char* name) {
        auto* c = static_cast<Ctx*>(data);
        c->handler->End(LocalName(name));
        if (c->handler->stop) XML_StopParser(c->parser, XML_FALSE);
      });
  // Expat may split one text into several calls, for instance at an entity or a line break, so
  // handlers append instead of assigning.
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int len) {
    auto* c = static_cast<Ctx*>(data);
    c->handler->Text(std::string_view(s, static_cast<size_t>(len)));
  });
  XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
}

std::optional<std::string_view> Attr(const std::vector<XmlAttr>& attrs, std::string_view name) {
  for (const auto& a : attrs) {
    if (a.localName == name) return a.value;
  }
  return std::nullopt;
}

// ---- ZIP members ----

enum class MemberState { kFound, kAbsent, kTooLarge };

// `bytes` is filled only with kFound. An entry that cannot be opened or read in full keeps
// kAbsent, just like a missing one.
struct Member {
  MemberState state = MemberState::kAbsent;
  std::string bytes;
};

struct ZipCloser {
  // Discarding closes the archive without writing anything back and, unlike zip_close, has no
  // failure to report from a destructor.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// The first entry of the directory with exactly this name.
std::optional<zip_uint64_t> FindMember(zip_t* zip, std::string_view name) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Raw names are compared byte for byte as stored, with no character set conversion.
    const char* entry = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (entry != nullptr && name == entry) return static_cast<zip_uint64_t>(i);
  }
  return std::nullopt;
}

// Reads a member whole. The declared size is not trusted: reading stops one byte past the cap.
Member readZipMemberBytes(zip_t* zip, std::string_view name) {
  Member m;
  const auto index = FindMember(zip, name);
  if (!index) return m;
  zip_file_t* file = zip_fopen_index(zip, *index, 0);
  if (file == nullptr) return m;
  std::string data;
  char chunk[65536];
  bool failed = false;
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
    // Tested after each append, so at most one 64 KiB chunk is held beyond the cap.
    if (data.size() > kMaxXlsxMemberBytes) {
      zip_fclose(file);
      m.state = MemberState::kTooLarge;
      return m;
    }
  }
  if (zip_fclose(file) != 0) failed = true;  // a CRC mismatch shows up here
  // The partial data is dropped here, so a damaged member never reaches a parser.
  if (failed) return m;
  m.state = MemberState::kFound;
  m.bytes = std::move(data);
  return m;
}

// ---- Shared strings ----

class SharedStringsHandler : public XmlHandler {
 public:
  void Start(std::string_view name, const std::vector<XmlAttr>&) override {
    if (name == "si") {
      inSi_ = true;
      // Cleared per `si`, not per `t`: the runs "Gara" and " 1" of one rich text join into "Gara
      // 1".
      current_.clear();
    } else if (name == "t" && inSi_) {
      inT_ = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "t") {
      inT_ = false;
    } else if (name == "si" && inSi_) {
      inSi_ = false;
      // An `si` without text still adds an empty string: cells refer to strings by position, and a
      // gap would shift all later indices.
      strings.push_back(std::move(current_));
      current_.clear();
      // The sheet's budget counts only strings that cells use, so the table needs this bound of
      // its own.
      if (strings.size() > static_cast<size_t>(kMaxTableCells)) {
        tooMany = true;
        stop = true;
      }
    }
  }
  void Text(std::string_view data) override {
    if (inSi_ && inT_) current_.append(data);
  }

  std::vector<std::string> strings;
  bool tooMany = false;

 private:
  bool inSi_ = false;
  bool inT_ = false;
  std::string current_;
};

// ---- First sheet ----

class RelsHandler : public XmlHandler {
 public:
  void Start(std::string_view name, const std::vector<XmlAttr>& attrs) override {
    if (name != "Relationship") return;
    const auto id = Attr(attrs, "Id");
    auto target = Attr(attrs, "Target");
    if (!id || id->empty() || !target || target->empty()) return;
    // A target may start at the archive root ("/xl/worksheets/sheet1.xml") or be relative to xl/
    // ("worksheets/sheet1.xml"). The slash goes here; the lookup adds "xl/" where it is lacking.
    if (base::StartsWith(*target, "/")) target->remove_prefix(1);
    targets.insert_or_assign(std::string(*id), std::string(*target));
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}

  std::unordered_map<std::string, std::string> targets;
};

class FirstSheetHandler : public XmlHandler {
 public:
  void Start(std::string_view name, const std::vector<XmlAttr>& attrs) override {
    if (name != "sheet") return;
    // This is the relationship id, written "r:id"; the sheet's own number sits in "sheetId", which
    // does not match.
    if (const auto id = Attr(attrs, "id")) relId = std::string(*id);
    found = true;
    stop = true;  // only the first sheet is looked at
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}

  bool found = false;
  std::optional<std::string> relId;
};

// Follows the first sheet's relationship id to a member name, say rId1 to "worksheets/sheet1.xml"
// to "xl/worksheets/sheet1.xml". When a link of that chain is missing, the worksheet names in the
// archive are searched instead. An empty result means no sheet, or a part over the cap when
// `oversized` is set.
std::string findXlsxFirstSheetTarget(zip_t* zip, std::string* oversized) {
  const Member workbook = readZipMemberBytes(zip, kWorkbookMember);
  const Member rels = readZipMemberBytes(zip, kWorkbookRelsMember);
  for (const auto* m : {&workbook, &rels}) {
    // Refused, not treated as absent: otherwise the search by name could quietly pick a different
    // sheet.
    if (m->state == MemberState::kTooLarge) {
      *oversized = std::string(m == &workbook ? kWorkbookMember : kWorkbookRelsMember);
      return "";
    }
  }
  if (workbook.state == MemberState::kFound && rels.state == MemberState::kFound) {
    RelsHandler relsHandler;
    ParseXml(rels.bytes, relsHandler);
    FirstSheetHandler sheet;
    ParseXml(workbook.bytes, sheet);
    if (sheet.found && sheet.relId) {
      const auto it = relsHandler.targets.find(*sheet.relId);
      if (it != relsHandler.targets.end()) {
        std::string target = it->second;
        if (!base::StartsWith(target, "xl/")) target = "xl/" + target;
        if (FindMember(zip, target)) return target;
      }
    }
  }
  std::vector<std::string> sheets;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (entry == nullptr) continue;
    std::string_view n(entry);
    if (base::StartsWith(n, kWorksheetPrefix) && base::EndsWith(n, ".xml")) {
      sheets.emplace_back(n);
    }
  }
  if (sheets.empty()) return "";
  // Byte order decides: "sheet1.xml" precedes "sheet10.xml" because '.' sorts below '0', and
  // "sheet10.xml" precedes "sheet2.xml".
  return *std::min_element(sheets.begin(), sheets.end());
}

// ---- Sheet cells ----

std::optional<size_t> ParseSharedIndex(std::string_view text) {
  // from_chars accepts neither blanks nor a plus sign, so " +7" is reduced to "7" first. The whole
  // text must then be a number: "7x", "-1", an empty text or an overflow gives nullopt.
  std::string_view t = base::TrimView(text);
  if (base::StartsWith(t, "+")) t.remove_prefix(1);
  long long n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n < 0) return std::nullopt;
  return static_cast<size_t>(n);
}

// Gathers a row's cells by column, then lays them out as a dense vector when the row ends, so
// cells may come in any order: B and D alone give four texts, the first and third empty. Once
// `tooMany` is set the rows are incomplete and must be dropped. The shared strings are held by
// reference and must outlive the handler.
class SheetHandler : public XmlHandler {
 public:
  explicit SheetHandler(const std::vector<std::string>& shared) : shared_(shared) {}

  void Start(std::string_view name, const std::vector<XmlAttr>& attrs) override {
    if (name == "row") {
      inRow_ = true;
      inCell_ = false;
      cells_.clear();
      nextCol_ = 0;
      highest_ = -1;
    } else if (name == "c" && inRow_) {
      const auto ref = Attr(attrs, "r");
      // A cell without a reference follows its predecessor: after C1 (index 2) it gets 3.
      col_ = ref ? colLettersToIndex(*ref) : nextCol_;
      if (col_ >= kMaxTableColumns) {
        tooMany = true;
        stop = true;
        return;
      }
      nextCol_ = col_ + 1;
      const auto type = Attr(attrs, "t");
      type_ = type ? std::string(*type) : std::string();
      buf_.clear();
      inCell_ = true;
    } else if (name == "v" && inCell_ && type_ != "inlineStr") {
      // Only `v`, or `t` for an inline string, is collected, so a formula's text stays out of the
      // cell.
      buf_.clear();
      inV_ = true;
    } else if (name == "t" && inCell_ && type_ == "inlineStr") {
      // No clearing here, so the runs of an inline rich text join.
      inT_ = true;
    }
  }

  void End(std::string_view name) override {
    if (name == "v") {
      inV_ = false;
    } else if (name == "t") {
      inT_ = false;
    } else if (name == "c" && inCell_) {
      inCell_ = false;
      inV_ = inT_ = false;
      std::string text = std::move(buf_);
      buf_.clear();
      if (type_ == "s") {
        // Checked before the copy: one long shared string named by every cell must not be
        // copied into gigabytes.
        const auto n = ParseSharedIndex(text);
        // With an unreadable or out-of-range index the cell keeps its text as written.
        if (n && *n < shared_.size()) {
          if (!budget_.TextFits(shared_[*n])) {
            tooMany = true;
            stop = true;
            return;
          }
          text = shared_[*n];
        }
      }
      // TextFits only asks; the text is counted here, for shared and other cells alike.
      if (!budget_.AddText(text)) {
        tooMany = true;
        stop = true;
        return;
      }
      // A column given twice in a row keeps the last text, though both were counted.
      cells_.insert_or_assign(col_, std::move(text));
      highest_ = std::max(highest_, col_);
    } else if (name == "row" && inRow_) {
      inRow_ = false;
      inCell_ = false;
      // Such a row is neither stored nor counted, so positions in `rows` can differ from the
      // sheet's row numbers.
      if (cells_.empty()) return;
      // The padded width is counted, before it is allocated: a lone cell in column XFD costs
      // 16384. After 122 such rows the total is 1,998,848, and the next one passes kMaxTableCells.
      if (!budget_.AddRow(highest_ + 1)) {
        tooMany = true;
        stop = true;
        return;
      }
      std::vector<std::string> row(static_cast<size_t>(highest_) + 1);
      for (auto& [c, text] : cells_) row[static_cast<size_t>(c)] = std::move(text);
      rows.push_back(std::move(row));
      cells_.clear();
    }
  }

  void Text(std::string_view data) override {
    if (inV_ || inT_) buf_.append(data);
  }

  RawRows rows;
  bool tooMany = false;

 private:
  const std::vector<std::string>& shared_;
  bool inRow_ = false;
  bool inCell_ = false;
  bool inV_ = false;
  bool inT_ = false;
  std::map<int, std::string> cells_;
  int nextCol_ = 0;
  // -1 means no cell yet, so highest_ + 1 is the row's width.
  int highest_ = -1;
  int col_ = 0;
  std::string type_;
  std::string buf_;
  ListBudget budget_;
};

}  // namespace

int colLettersToIndex(std::string_view ref) {
  // Excel stops at XFD (16384); anything longer is held just above the limit.
  constexpr long long kSaturate = 1LL << 30;
  long long n = 0;
  for (char ch : ref) {
    int v;
    if (ch >= 'A' && ch <= 'Z') {
      v = ch - 'A' + 1;
    } else if (ch >= 'a' && ch <= 'z') {
      v = ch - 'a' + 1;
    } else {
      break;
    }
    // Letters are digits from 1 to 26: AA gives 1 * 26 + 1 = 27, hence index 26, and XFD gives
    // 16384, hence 16383. Capping at each step keeps the product in range and the result within an
    // int.
    n = std::min(n * 26 + v, kSaturate);
  }
  // A reference such as "12" has no letters and would otherwise give -1.
  if (n == 0) return 0;
  return static_cast<int>(n - 1);
}

std::vector<std::string> parseXlsxSharedStrings(std::string_view xml) {
  // ReadArchiveRows drives this handler itself because it also needs `tooMany`, which a plain list
  // cannot carry.
  SharedStringsHandler handler;
  ParseXml(xml, handler);
  return std::move(handler.strings);
}

bool looksLikeZipArchive(std::string_view bytes) {
  // A local file header, or the end record of an empty archive.
  return base::StartsWith(bytes, std::string_view("PK\x03\x04", 4)) ||
         base::StartsWith(bytes, std::string_view("PK\x05\x06", 4));
}

namespace {

// Goes from the highest byte down: D0 07 gives 0x07D0, or 2000. The caller makes sure that at +
// width lies within `b`.
std::uint64_t LittleEndian(std::string_view b, size_t at, size_t width) {
  std::uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Figures as the archive declares them; nothing has been counted.
struct DirectorySize {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// The archive directory's entry count and size from its end record (ZIP64 included), read
// before the ZIP library builds the directory in memory; nullopt without an end record.
std::optional<DirectorySize> ReadDirectorySize(
    std::uint64_t size, const std::function<std::string(std::uint64_t, std::uint64_t)>& readAt) {
  constexpr std::string_view kEnd("PK\x05\x06", 4);
  constexpr std::string_view kLocator64("PK\x06\x07", 4);
  constexpr std::string_view kEnd64("PK\x06\x06", 4);
  // The end record has 22 bytes and a comment of up to 65535 after it, so it must begin within
  // this tail.
  const std::uint64_t tailLen = std::min<std::uint64_t>(size, 22 + 65535);
  const std::string tail = readAt(size - tailLen, tailLen);
  const size_t at = tail.rfind(kEnd);
  if (at == std::string::npos || at + 22 > tail.size()) return std::nullopt;
  DirectorySize d{LittleEndian(tail, at + 10, 2), LittleEndian(tail, at + 12, 4)};
  const std::uint64_t endAt = size - tailLen + at;
  // All ones means the real value is in the ZIP64 record, found through a 20-byte locator just
  // before this one. If that trail breaks, the all-ones value stays and DirectoryFits refuses it.
  if ((d.entries == 0xFFFF || d.bytes == 0xFFFFFFFF) && endAt >= 20) {
    const std::string locator = readAt(endAt - 20, 20);
    if (locator.size() == 20 && base::StartsWith(locator, kLocator64)) {
      // This offset comes from the file and may point anywhere, so length and signature are
      // checked before any field is used.
      const std::string end64 = readAt(LittleEndian(locator, 8, 8), 56);
      if (end64.size() == 56 && base::StartsWith(end64, kEnd64)) {
        d = {LittleEndian(end64, 32, 8), LittleEndian(end64, 40, 8)};
      }
    }
  }
  return d;
}

// A workbook's directory lists a few dozen parts (a few thousand with many pictures).
constexpr std::uint64_t kMaxXlsxEntries = 20'000;
// 4 MiB, which leaves about 209 bytes for each entry at the full count.
constexpr std::uint64_t kMaxXlsxDirectoryBytes = 4u << 20;
constexpr std::string_view kDirectoryTooLargeMessage = "indice del file .xlsx troppo grande";

bool DirectoryFits(const std::optional<DirectorySize>& d) {
  // Without an end record the ZIP library refuses the archive itself.
  return !d || (d->entries <= kMaxXlsxEntries && d->bytes <= kMaxXlsxDirectoryBytes);
}

std::string ZipOpenError(int code) {
  zip_error_t zerr;
  zip_error_init_with_code(&zerr, code);
  // The text belongs to `zerr`, so it is copied before zip_error_fini releases it.
  std::string msg = zip_error_strerror(&zerr);
  zip_error_fini(&zerr);
  return msg;
}

base::Result<RawRows> ReadArchiveRows(zip_t* zip) {
  std::vector<std::string> shared;
  const Member ss = readZipMemberBytes(zip, kSharedStringsMember);
  if (ss.state == MemberState::kTooLarge) {
    return base::Error{OversizedMemberMessage(kSharedStringsMember)};
  }
  // Having no shared strings is no error: numbers and inline strings do not need them.
  if (ss.state == MemberState::kFound) {
    SharedStringsHandler handler;
    ParseXml(ss.bytes, handler);
    if (handler.tooMany) return base::Error{TooManyCellsMessage()};
    shared = std::move(handler.strings);
  }

  std::string oversized;
  const std::string sheetName = findXlsxFirstSheetTarget(zip, &oversized);
  // Tested first, since the name is empty in this case too and would give the wrong message.
  if (!oversized.empty()) return base::Error{OversizedMemberMessage(oversized)};
  if (sheetName.empty()) return base::Error{std::string(kNoSheetMessage)};
  const Member sheet = readZipMemberBytes(zip, sheetName);
  if (sheet.state == MemberState::kTooLarge) {
    return base::Error{OversizedMemberMessage(sheetName)};
  }
  if (sheet.state != MemberState::kFound) return base::Error{UnreadableSheetMessage(sheetName)};

  SheetHandler handler(shared);
  ParseXml(sheet.bytes, handler);
  if (handler.tooMany) return base::Error{TooManyCellsMessage()};
  // A member is not moved implicitly on return; without std::move all rows would be copied.
  return std::move(handler.rows);
}

}  // namespace

base::Result<RawRows> readXlsxRowsFromBytes(std::string_view bytes) {
  const auto dir = ReadDirectorySize(bytes.size(), [bytes](std::uint64_t at, std::uint64_t len) {
    // substr throws when the start lies past the end; a length that is too long is merely cut.
    if (at >= bytes.size()) return std::string();
    return std::string(bytes.substr(at, len));
  });
  if (!DirectoryFits(dir)) return base::Error{std::string(kDirectoryTooLargeMessage)};
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 leaves the buffer with the caller: libzip reads `bytes` in place until the archive is
  // closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  if (src == nullptr) {
    std::string msg = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return base::Error{msg};
  }
  ZipPtr zip(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!zip) {
    // The archive owns the source only once it has opened; after a failure it is still ours to
    // free.
    zip_source_free(src);
    std::string msg = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return base::Error{msg};
  }
  zip_error_fini(&zerr);
  return ReadArchiveRows(zip.get());
}

base::Result<RawRows> readXlsxRows(const std::string& path) {
  // Only the directory and the parts named above are read: pictures stored beside the sheet
  // cost nothing, whatever their size.
  auto file = base::OpenForReading(path, kMaxXlsxFileBytes);
  if (!file.ok()) return base::Error{file.error()};
  // A workbook is a ZIP archive; anything else under its name is said to be so plainly.
  if (!looksLikeZipArchive(file->ReadAt(0, 4))) {
    return base::Error{std::string(kNotWorkbookMessage) + ": " + base::BaseName(path)};
  }
  const auto dir = ReadDirectorySize(file->size(), [&file](std::uint64_t at, std::uint64_t len) {
    return file->ReadAt(at, len);
  });
  if (!DirectoryFits(dir)) return base::Error{std::string(kDirectoryTooLargeMessage)};
  // Reads through `file` must come before this. From here libzip closes the descriptor, or the
  // branch below does when opening fails.
  const int fd = file->release();
  int code = 0;
  ZipPtr zip(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!zip) {
    ::close(fd);  // kept open by the library when it fails
    return base::Error{ZipOpenError(code)};
  }
  return ReadArchiveRows(zip.get());
}

}  // namespace session
