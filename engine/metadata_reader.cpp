/*
 * Collects camera metadata from TIFF-structured data by walking its directories from a first-in,
 * first-out queue. The input is first told apart as JPEG or TIFF; a JPEG is walked by segments,
 * and its EXIF payload goes through the same TIFF walk over an in-memory byte source. The walk
 * reads a directory, routes its entries by tag into the shared ExtractedMetadata, queues the
 * directories they point to, and then judges the directory as a whole for previews and pixel size.
 * Text and exposure fields keep the first value found, so queue order decides which directory
 * wins.
 */
#include "engine/metadata_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <set>

#include "base/read_file.h"
#include "base/text.h"
#include "engine/exif_text.h"
#include "engine/jpeg_segments.h"
#include "engine/tiff_types.h"

namespace engine {

namespace {

// 24576 bytes. A larger packet is left out whole, since a truncated one would not be well-formed
// XML.
constexpr std::uint64_t kMaxXmpBytes = 0x6000;
constexpr std::uint64_t kMaxIptcBytes = 16384;
constexpr std::uint64_t kJpegHeadBytes = 512 * 1024;
// Compared with a strict greater-than, so a preview of exactly 4096 bytes is still ignored.
constexpr std::uint64_t kMinPreviewBytes = 4096;
// Bounds the work on a file whose directories chain on and on; the walk stops here and keeps what
// it has found.
constexpr int kMaxDirectories = 32;

// Holds a view, not a copy, so the bytes must outlive the reader.
class BytesReader final : public readerAtSeeker {
 public:
  explicit BytesReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override {
    if (off >= data_.size()) return 0;
    std::uint64_t n = std::min<std::uint64_t>(buf.size(), data_.size() - off);
    std::memcpy(buf.data(), data_.data() + off, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// Borrows the descriptor and never closes it. pread takes the offset as an argument, so the file
// position is neither used nor moved.
class FileReader final : public readerAtSeeker {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  std::uint64_t ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override {
    std::uint64_t done = 0;
    while (done < buf.size()) {
      // off_t is signed; an offset beyond its range would turn negative in the cast, so the read
      // ends there with what it has.
      if (off + done > static_cast<std::uint64_t>(LLONG_MAX)) break;
      ssize_t n =
          ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(off + done));
      // A signal can interrupt the call before any byte is read; that is retried, while end of
      // file (0) and real errors end the loop with a short count.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }

 private:
  int fd_;
};

// Sizes in the file may be unsigned 32-bit values. 4294967295 becomes INT_MAX here instead of
// wrapping to -1.
int ClampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// One directory entry as read from the file.
struct Entry {
  std::uint16_t tag;
  std::uint16_t typ;
  std::uint32_t count;
  // Kept as raw file bytes because their meaning depends on type and count: either the value
  // itself or a 32-bit offset to it.
  std::array<std::uint8_t, 4> field;
};

// The value readers: the entry's bytes, integers, text and unsigned rational.
class ValueReader {
 public:
  ValueReader(const readerAtSeeker& src, Endian order, std::uint64_t size)
      : src_(src), order_(order), size_(size) {}

  std::uint32_t FieldU32(const Entry& e) const { return LoadU32(e.field.data(), order_); }

  // tiffReadValueBytes
  std::optional<Bytes> ValueBytes(const Entry& e, std::uint64_t maxBytes) const {
    std::uint64_t unit = TiffTypeSize(e.typ);
    if (unit == 0 || e.count == 0 || e.count > 1000000) return std::nullopt;
    std::uint64_t total = std::uint64_t{e.count} * unit;
    // Values of up to four bytes sit in the field itself, from its first byte on. Two 16-bit
    // values take 4 bytes and are read here; three take 6, so the field is then an offset.
    if (total <= 4) return Bytes(e.field.begin(), e.field.begin() + total);
    std::uint64_t off = FieldU32(e);
    if (off == 0 || off >= size_) return std::nullopt;
    // off < size_ was checked just above, so the subtraction cannot wrap.
    std::uint64_t n = std::min({maxBytes, total, size_ - off});
    Bytes buf(n);
    buf.resize(src_.ReadAt(buf, off));
    return buf;
  }

  // tiffReadInts
  std::optional<std::vector<std::int64_t>> Ints(const Entry& e) const {
    if (e.count < 1 || e.count > 4096) return std::nullopt;
    if (e.typ != 1 && e.typ != 3 && e.typ != 4 && e.typ != 6 && e.typ != 7 && e.typ != 8 &&
        e.typ != 9 && e.typ != 13)
      return std::nullopt;
    auto raw = ValueBytes(e, 65536);
    if (!raw) return std::nullopt;
    std::uint64_t unit = TiffTypeSize(e.typ);
    // Counts whole values actually read: with 10 bytes of a 4-byte type, n is 2 and the trailing
    // two bytes are dropped.
    std::uint64_t n = std::min<std::uint64_t>(e.count, raw->size() / unit);
    std::vector<std::int64_t> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint8_t* p = raw->data() + i * unit;
      switch (e.typ) {
        case 1:
        case 7:
          out.push_back(p[0]);
          break;
        case 6:
          out.push_back(static_cast<std::int8_t>(p[0]));
          break;
        case 3:
          out.push_back(LoadU16(p, order_));
          break;
        case 8:
          out.push_back(static_cast<std::int16_t>(LoadU16(p, order_)));
          break;
        case 4:
        case 13:
          out.push_back(LoadU32(p, order_));
          break;
        case 9:
          out.push_back(static_cast<std::int32_t>(LoadU32(p, order_)));
          break;
      }
    }
    return out;
  }

  // Goes through Ints, so an entry with more than 4096 values gives nothing, not its first one.
  std::optional<std::int64_t> FirstInt(const Entry& e) const {
    auto v = Ints(e);
    if (!v || v->empty()) return std::nullopt;
    return v->front();
  }

  // tiffReadStr
  std::string Str(const Entry& e) const {
    if ((e.typ != 1 && e.typ != 2 && e.typ != 7) || e.count == 0) return "";
    auto raw = ValueBytes(e, 4096);
    if (!raw) return "";
    std::string_view text = AsText(*raw);
    // Text ends at the first NUL even if the count covers more. Without a NUL, find returns npos
    // and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    return base::Trim(text);
  }

  // tiffReadRationalU
  std::optional<RationalU> RationalUnsigned(const Entry& e) const {
    if (e.typ != 5 && e.typ != 10) return std::nullopt;
    // Only the first rational is wanted, so the count is forced to 1. A large count then cannot
    // make ValueBytes refuse the entry.
    Entry one = e;
    one.count = 1;
    auto raw = ValueBytes(one, 16);
    if (!raw || raw->size() < 8) return std::nullopt;
    // Type 10 is signed, but its bits are taken as unsigned here. The denominator may be zero;
    // callers get it as stored.
    return RationalU{LoadU32(raw->data(), order_), LoadU32(raw->data() + 4, order_)};
  }

  Endian order() const { return order_; }

 private:
  const readerAtSeeker& src_;
  Endian order_;
  std::uint64_t size_;
};

// A directory waiting to be read. The role says how it was reached, limits some tags to certain
// directories and becomes the prefix of a candidate's Source; mnBase is the start of the maker
// note, or 0 for other directories.
struct ifdTask {
  std::uint64_t off = 0;
  std::string role;
  std::uint64_t mnBase = 0;
};

bool IsIfd0String(std::uint16_t tag) {
  using namespace tiff_tag;
  return tag == kImageDescription || tag == kMake || tag == kModel || tag == kSoftware ||
         tag == kDateTime || tag == kArtist || tag == kCopyright;
}

bool IsExifString(std::uint16_t tag) {
  using namespace tiff_tag;
  return tag == kDateTimeOriginal || tag == kDateTimeDigitized || tag == kOffsetTimeOriginal ||
         tag == kSubSecTimeOriginal || tag == kLensMake || tag == kLensModel;
}

bool IsExifShort(std::uint16_t tag) {
  using namespace tiff_tag;
  return tag == kExposureProgram || tag == kMeteringMode || tag == kFlash || tag == kExposureMode ||
         tag == kWhiteBalance || tag == kFocalLength35;
}

// One walk over one source. The object holds references to the source and the record, so both must
// outlive it, and Run is meant for a single start offset since the visited set and best areas are
// not reset.
class TiffWalk {
 public:
  TiffWalk(const readerAtSeeker& src, std::uint64_t size, Endian order, ExtractedMetadata& md)
      : src_(src), size_(size), values_(src, order, size), md_(md) {}

  void Run(std::uint64_t first) {
    queue_.push_back({first, "IFD0", 0});
    int counted = 0;
    while (!queue_.empty() && counted < kMaxDirectories) {
      ifdTask task = std::move(queue_.front());
      queue_.pop_front();
      // Offsets below 8 lie inside the TIFF header. The visited test is repeated here because an
      // offset can be queued twice before its first read; it is also what ends a cycle of
      // directories. Skipped tasks do not use up the limit.
      if (visited_.count(task.off) || task.off < 8 || !Fits(task.off, 2)) continue;
      visited_.insert(task.off);
      ++counted;
      ReadDirectory(task);
    }
    // Decided after the whole walk, so that an explicit raw type tag in a later directory takes
    // precedence over the guess from the compression value.
    if (md_.SonyRawType.empty() && sawSonyCompressed_) md_.SonyRawType = "Compressed (ARW)";
    if (md_.SensorWidth == 0 && md_.ExifWidth > 0 && md_.ExifHeight > 0) {
      md_.SensorWidth = md_.ExifWidth;
      md_.SensorHeight = md_.ExifHeight;
    }
  }

 private:
  // Written as a subtraction after the first test so that a huge length cannot overflow at + len.
  bool Fits(std::uint64_t at, std::uint64_t len) const { return at <= size_ && len <= size_ - at; }

  std::optional<std::uint16_t> ReadU16(std::uint64_t at) const {
    std::array<std::uint8_t, 2> b{};
    if (src_.ReadAt(b, at) < 2) return std::nullopt;
    return LoadU16(b.data(), values_.order());
  }

  // Refuses offsets in the header, past the end or already read. Duplicates still waiting in the
  // queue pass and are caught in Run.
  void QueueIfNew(std::uint64_t off, const char* role, std::uint64_t mnBase = 0) {
    if (off > 7 && off < size_ && !visited_.count(off)) queue_.push_back({off, role, mnBase});
  }

  void ReadDirectory(const ifdTask& task) {
    auto n = ReadU16(task.off);
    // A directory is a 16-bit count, then 12 bytes an entry. A count outside 1 to 512, or a table
    // that would run past the end, is taken as damage and the directory is skipped.
    if (!n || *n < 1 || *n > 512 || !Fits(task.off + 2, std::uint64_t{*n} * 12)) return;
    const std::uint64_t entriesLen = std::uint64_t{*n} * 12;
    // The four extra bytes are the offset of the next directory. They may be cut off at the end of
    // the data; the entries are still used and next counts as 0.
    Bytes buf(entriesLen + 4);
    std::uint64_t got = src_.ReadAt(buf, task.off + 2);
    if (got < entriesLen) return;
    std::uint64_t next =
        got >= entriesLen + 4 ? LoadU32(buf.data() + entriesLen, values_.order()) : 0;
    // The next pointer is followed only along the main chain. It is queued before the entries are
    // handled, so the next main directory is read ahead of the sub-directories of this one.
    if (task.role == "IFD0" || task.role == "IFD1+") QueueIfNew(next, "IFD1+");

    Directory dir;
    for (std::uint64_t i = 0; i < *n; ++i) {
      const std::uint8_t* p = buf.data() + i * 12;
      Entry e{LoadU16(p, values_.order()),
              LoadU16(p + 2, values_.order()),
              LoadU32(p + 4, values_.order()),
              {p[8], p[9], p[10], p[11]}};
      HandleEntry(task, e, dir);
    }
    // Both steps need the complete directory: offsets and lengths, or width and height, arrive as
    // separate entries.
    AddCandidates(task, dir);
    ApplyPixelSize(task, dir);
  }

  // Values gathered from one directory before it is judged. Photometric starts at -1 because 0 is
  // a valid value of that tag; for the others 0 means absent.
  struct Directory {
    std::int64_t width = 0, height = 0, compression = 0, photometric = -1;
    std::vector<std::int64_t> stripOffsets, stripCounts;
    std::int64_t jpegOffset = 0, jpegLength = 0;
  };

  // Routes one entry by its tag. Most branches ignore the role, so a tag is accepted in whichever
  // directory it appears; orientation and the Sony preview are the exceptions.
  void HandleEntry(const ifdTask& task, const Entry& e, Directory& dir) {
    using namespace tiff_tag;
    const std::uint16_t tag = e.tag;
    auto first = [&]() { return values_.FirstInt(e); };
    if (tag == kImageWidth) {
      dir.width = first().value_or(0);
    } else if (tag == kImageLength) {
      dir.height = first().value_or(0);
    } else if (tag == kCompression) {
      dir.compression = first().value_or(0);
      if (dir.compression == 32767) sawSonyCompressed_ = true;
    } else if (tag == kPhotometric) {
      dir.photometric = first().value_or(-1);
    } else if (IsIfd0String(tag)) {
      // The first non-empty text wins. An empty one is not stored, so a later directory can still
      // supply the tag.
      if (!md_.IFD0Strings.count(tag)) {
        std::string s = values_.Str(e);
        if (!s.empty()) md_.IFD0Strings[tag] = std::move(s);
      }
    } else if (tag == kStripOffsets) {
      dir.stripOffsets = values_.Ints(e).value_or(std::vector<std::int64_t>{});
    } else if (tag == kStripByteCounts) {
      dir.stripCounts = values_.Ints(e).value_or(std::vector<std::int64_t>{});
    } else if (tag == kOrientation) {
      // Directories of previews can carry an orientation of their own, which must not replace that
      // of the main image. Values outside 1 to 8 leave the default 1.
      if (task.role == "IFD0") {
        auto v = first();
        if (v && *v >= 1 && *v <= 8) md_.Orientation = static_cast<int>(*v);
      }
    } else if (tag == kSubIFDs) {
      for (std::int64_t off : values_.Ints(e).value_or(std::vector<std::int64_t>{})) {
        if (off > 0) QueueIfNew(static_cast<std::uint64_t>(off), "SubIFD");
      }
    } else if (tag == kJpegOffset) {
      dir.jpegOffset = first().value_or(0);
    } else if (tag == kJpegLength) {
      dir.jpegLength = first().value_or(0);
    } else if (tag == kSonyPreview) {
      if (task.role == "MakerNote" && e.count > kMinPreviewBytes) SonyPreview(task, e);
    } else if (tag == kSonyRawFileType) {
      // An unknown value leaves the field empty, so a later entry or the fallback in Run can still
      // fill it.
      if (md_.SonyRawType.empty()) {
        if (auto v = first()) {
          auto it = sonyRawTypeMap().find(static_cast<std::uint16_t>(*v));
          if (it != sonyRawTypeMap().end()) md_.SonyRawType = it->second;
        }
      }
    } else if (tag == kExposureTime || tag == kFNumber || tag == kFocalLength) {
      if (!md_.ExifURationals.count(tag)) {
        if (auto r = values_.RationalUnsigned(e)) md_.ExifURationals[tag] = *r;
      }
    } else if (tag == kExifIFD) {
      if (auto v = first(); v && *v > 0) QueueIfNew(static_cast<std::uint64_t>(*v), "ExifIFD");
    } else if (IsExifShort(tag)) {
      if (!md_.ExifShorts.count(tag)) {
        if (auto v = first()) md_.ExifShorts[tag] = static_cast<std::uint16_t>(*v);
      }
    } else if (tag == kISO || tag == kISOSpeed) {
      // Both tags share one key, and the first positive value wins whichever tag it came from.
      if (!md_.ExifShorts.count(kISO)) {
        if (auto v = first(); v && *v > 0) md_.ExifShorts[kISO] = static_cast<std::uint16_t>(*v);
      }
    } else if (IsExifString(tag)) {
      if (!md_.ExifStrings.count(tag)) {
        std::string s = values_.Str(e);
        if (!s.empty()) md_.ExifStrings[tag] = std::move(s);
      }
    } else if (tag == kExposureBias) {
      // The exposure bias can be negative, so it is accepted only as a signed rational and both
      // halves are cast back to signed.
      if (e.typ == 10 && !md_.ExifSRationals.count(tag)) {
        auto raw = values_.ValueBytes(e, 8);
        if (raw && raw->size() >= 8) {
          md_.ExifSRationals[tag] =
              RationalS{static_cast<std::int32_t>(LoadU32(raw->data(), values_.order())),
                        static_cast<std::int32_t>(LoadU32(raw->data() + 4, values_.order()))};
        }
      }
    } else if (tag == kMakerNote) {
      // More than 12 bytes also means the value is stored at an offset, which MakerNote relies on
      // when it reads the field as one.
      if (e.count > 12) MakerNote(e);
    } else if (tag == kUserComment) {
      // The value opens with an 8-byte character code, so a comment of 8 bytes or fewer has no
      // text.
      if (!md_.ExifStrings.count(tag) && e.count > 8) {
        auto raw = values_.ValueBytes(e, 4096);
        if (raw && raw->size() > 8) {
          std::string s = DecodeExifUserComment(*raw);
          if (!s.empty()) md_.ExifStrings[tag] = std::move(s);
        }
      }
    } else if (tag == kPixelXDimension) {
      if (md_.ExifWidth == 0) md_.ExifWidth = ClampInt(first().value_or(0));
    } else if (tag == kPixelYDimension) {
      if (md_.ExifHeight == 0) md_.ExifHeight = ClampInt(first().value_or(0));
    }
  }

  // Queues the maker note as a directory if it looks like one. With a Sony header the directory
  // starts 12 bytes in, otherwise at the first byte. It is checked for a plausible entry count
  // before queueing, so notes in another format do not use up the directory limit.
  void MakerNote(const Entry& e) {
    std::uint64_t m = values_.FieldU32(e);
    // size_ is at least 16, as analyzeTIFFReader refuses less, so this subtraction does not wrap.
    if (m <= 7 || m >= size_ - 16) return;
    std::array<std::uint8_t, 16> head{};
    if (src_.ReadAt(head, m) < head.size()) return;
    std::string_view h = AsText(head);
    std::uint64_t start = (h.starts_with("SONY DSC ") || h.starts_with("SONY CAM ")) ? m + 12 : m;
    if (!Fits(start, 3) || visited_.count(start)) return;
    auto n = ReadU16(start);
    if (!n || *n < 1 || *n > 300 || !Fits(start + 2, std::uint64_t{*n} * 12)) return;
    // The base is the start of the note, not of the directory, because SonyPreview may have to add
    // it to an offset.
    queue_.push_back({start, "MakerNote", m});
  }

  void SonyPreview(const ifdTask& task, const Entry& e) {
    const std::uint64_t n = e.count;
    const std::uint64_t o = values_.FieldU32(e);
    // The stored offset may count from the start of the file or from the maker note, so both are
    // tried and the first with a JPEG signature wins. With o = 1000 and mnBase = 800 the places
    // are 1000 and 1800.
    for (std::uint64_t base : {o, task.mnBase + o}) {
      if (base <= 7 || base >= size_ - 16 || !Fits(base, n)) continue;
      std::array<std::uint8_t, 12> b{};
      if (src_.ReadAt(b, base) < b.size()) continue;
      if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        md_.JpegCandidates.push_back({base, n, "MakerNote:0x2001"});
        return;
      }
      // The JPEG may follow a 4-byte prefix; offset and length then shift by 4. The caller
      // requires more than 4096 bytes, so n - 4 cannot wrap.
      if (b[4] == 0xFF && b[5] == 0xD8 && b[6] == 0xFF) {
        md_.JpegCandidates.push_back({base + 4, n - 4, "MakerNote:0x2001+4"});
        return;
      }
    }
  }

  // Adds up to two candidates from one directory: the explicit offset and length pair, and the
  // strips when they hold a JPEG.
  void AddCandidates(const ifdTask& task, const Directory& dir) {
    if (dir.jpegOffset > 0 && dir.jpegLength > static_cast<std::int64_t>(kMinPreviewBytes) &&
        Fits(static_cast<std::uint64_t>(dir.jpegOffset),
             static_cast<std::uint64_t>(dir.jpegLength))) {
      md_.JpegCandidates.push_back({static_cast<std::uint64_t>(dir.jpegOffset),
                                    static_cast<std::uint64_t>(dir.jpegLength),
                                    task.role + ":0x0201"});
    }
    const bool jpegCompressed =
        dir.compression == 6 || dir.compression == 7 || dir.compression == 34892;
    // Photometric 32803 marks colour filter array data: it may be JPEG-compressed, but it is the
    // raw image and not a viewable preview.
    if (!jpegCompressed || dir.photometric == 32803 || dir.stripOffsets.empty() ||
        dir.stripOffsets.size() != dir.stripCounts.size())
      return;
    for (size_t i = 0; i < dir.stripOffsets.size(); ++i) {
      if (dir.stripOffsets[i] < 0 || dir.stripCounts[i] < 0) return;
    }
    auto off0 = static_cast<std::uint64_t>(dir.stripOffsets[0]);
    if (dir.stripOffsets.size() == 1) {
      auto len = static_cast<std::uint64_t>(dir.stripCounts[0]);
      if (len > kMinPreviewBytes && Fits(off0, len)) {
        md_.JpegCandidates.push_back({off0, len, task.role + ":strip"});
      }
      return;
    }
    std::uint64_t total = 0;
    for (size_t i = 0; i < dir.stripOffsets.size(); ++i) {
      auto off = static_cast<std::uint64_t>(dir.stripOffsets[i]);
      auto len = static_cast<std::uint64_t>(dir.stripCounts[i]);
      // A candidate is a single byte range, so the strips must follow one another without gaps.
      // Offsets 1000 and 3000 with counts 2000 and 2500 join into 4500 bytes at 1000; a second
      // offset of 3001 drops the candidate.
      if (i + 1 < dir.stripOffsets.size() &&
          off + len != static_cast<std::uint64_t>(dir.stripOffsets[i + 1]))
        return;
      total += len;
    }
    if (total > kMinPreviewBytes && Fits(off0, total)) {
      md_.JpegCandidates.push_back({off0, total, task.role + ":strips"});
    }
  }

  // The largest SubIFD gives the sensor size, and once one has been seen other directories no
  // longer matter. Until then the largest of the others is used: 1616 x 1080 from IFD0 gives way
  // to 6048 x 4024 from a SubIFD, even if a later directory claims more.
  void ApplyPixelSize(const ifdTask& task, const Directory& dir) {
    if (dir.width < 1 || dir.height < 1) return;
    const std::uint64_t area =
        static_cast<std::uint64_t>(dir.width) * static_cast<std::uint64_t>(dir.height);
    if (task.role == "SubIFD" && area > bestSubArea_) {
      md_.SensorWidth = ClampInt(dir.width);
      md_.SensorHeight = ClampInt(dir.height);
      bestSubArea_ = area;
      sensorFromSub_ = true;
    } else if (area > bestOtherArea_) {
      bestOtherArea_ = area;
      if (!sensorFromSub_) {
        md_.SensorWidth = ClampInt(dir.width);
        md_.SensorHeight = ClampInt(dir.height);
      }
    }
  }

  const readerAtSeeker& src_;
  std::uint64_t size_;
  ValueReader values_;
  ExtractedMetadata& md_;
  std::deque<ifdTask> queue_;
  // Start offsets of directories already taken from the queue.
  std::set<std::uint64_t> visited_;
  std::uint64_t bestSubArea_ = 0;
  std::uint64_t bestOtherArea_ = 0;
  bool sensorFromSub_ = false;
  bool sawSonyCompressed_ = false;
};

}  // namespace

// Built once on first use. Values 3 and 4, and likewise 5 and 6, share a name, so the map cannot
// be inverted.
const std::map<std::uint16_t, std::string>& sonyRawTypeMap() {
  static const std::map<std::uint16_t, std::string> kMap = {
      {0, "Uncompressed 14-bit"}, {1, "Uncompressed 12-bit"}, {2, "Compressed"},
      {3, "Lossless Compressed"}, {4, "Lossless Compressed"}, {5, "Compressed HQ"},
      {6, "Compressed HQ"},
  };
  return kMap;
}

ExtractedMetadata NewExtractedMetadata() {
  return ExtractedMetadata{};
}

void analyzeTIFFReader(const readerAtSeeker& src, std::uint64_t size, ExtractedMetadata& md) {
  // Besides refusing tiny input, this keeps the size_ - 16 bounds in the walk from wrapping.
  if (size < 16) return;
  std::array<std::uint8_t, 8> hdr{};
  if (src.ReadAt(hdr, 0) < hdr.size()) return;
  Endian order;
  // The byte order mark and the number 42 in that order; the two forms decide how all later
  // numbers are read.
  if (hdr[0] == 'I' && hdr[1] == 'I' && hdr[2] == 0x2A && hdr[3] == 0x00) {
    order = Endian::Little;
  } else if (hdr[0] == 'M' && hdr[1] == 'M' && hdr[2] == 0x00 && hdr[3] == 0x2A) {
    order = Endian::Big;
  } else {
    return;
  }
  std::uint64_t first = LoadU32(hdr.data() + 4, order);
  if (first == 0 || first >= size) return;
  TiffWalk(src, size, order, md).Run(first);
}

void parseTIFFBytes(std::span<const std::uint8_t> data, ExtractedMetadata& md) {
  if (data.size() < 8) return;
  BytesReader reader(data);
  analyzeTIFFReader(reader, data.size(), md);
}

// Data without a JPEG signature is tried as TIFF; if that header is missing too, the record stays
// at its defaults.
ExtractedMetadata ExtractSourceMetadataFromBytes(std::span<const std::uint8_t> data) {
  ExtractedMetadata md = NewExtractedMetadata();
  if (data.size() < 12) return md;
  if (!IsJpeg(data)) {
    parseTIFFBytes(data, md);
    return md;
  }
  WalkJpegSegments(ByteView(data), [&](const JpegSegment& seg) {
    ByteView payload(seg.payload);
    if (seg.marker == kMarkerApp1 && payload.startsWith(0, kExifIdent)) {
      parseTIFFBytes(payload.tail(kExifIdent.size()), md);
    } else if (seg.marker == kMarkerApp1 && payload.startsWith(0, kXmpIdent)) {
      auto packet = payload.tail(kXmpIdent.size());
      // The first packet that fits wins; an oversized one leaves the field empty for a later
      // segment.
      if (md.XmpXML.empty() && !packet.empty() && packet.size() <= kMaxXmpBytes) {
        md.XmpXML.assign(packet.begin(), packet.end());
      }
    } else if (seg.marker == kMarkerApp13) {
      if (md.IptcApp13Payload.empty() && !seg.payload.empty() &&
          seg.payload.size() <= kMaxIptcBytes) {
        md.IptcApp13Payload.assign(seg.payload.begin(), seg.payload.end());
      }
    } else if (IsStartOfFrame(seg.marker) && seg.payload.size() >= 5 && md.ExifWidth == 0) {
      md.ExifHeight = *payload.u16(1, Endian::Big);
      md.ExifWidth = *payload.u16(3, Endian::Big);
    }
    return true;
  });
  return md;
}

ExtractedMetadata AnalyzeTIFFFile(const std::string& path) {
  ExtractedMetadata md = NewExtractedMetadata();
  auto file = base::OpenForReading(path, UINT64_MAX);
  if (!file.ok() || file->size() < 16) return md;
  const std::uint64_t size = file->size();
  FileReader reader(file->fd());
  std::array<std::uint8_t, 8> head{};
  if (reader.ReadAt(head, 0) < head.size()) return md;
  // A JPEG needs just its leading segments, so the head is read into memory, shortened to what was
  // really read. Other files are walked in place through the descriptor, which file keeps open
  // until the return.
  if (head[0] == 0xFF && head[1] == 0xD8) {
    Bytes bytes(std::min(size, kJpegHeadBytes));
    bytes.resize(reader.ReadAt(bytes, 0));
    return ExtractSourceMetadataFromBytes(bytes);
  }
  analyzeTIFFReader(reader, size, md);
  return md;
}

}  // namespace engine
