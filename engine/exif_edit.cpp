/*
 * Edits directories inside a private copy of the TIFF data. EditExifPayload takes the byte order
 * from the header, loads IFD0 and the EXIF directory it points to, and registers what both occupy
 * before anything is written. WriteDir then rebuilds the EXIF directory first and IFD0 second,
 * because a moved EXIF directory needs a new pointer in IFD0, and a moved IFD0 a new offset in the
 * header. Bytes of dropped values are reused where new ones fit; the rest goes at the end.
 */
#include "engine/exif_edit.h"

#include <algorithm>
#include <cstring>

#include "engine/jpeg_segments.h"
#include "engine/tiff_types.h"

namespace engine {

namespace {

constexpr std::uint16_t kMaxEntries = 1000;

struct RawEntry {
  std::uint16_t tag = 0;
  std::uint8_t raw[12] = {};
};

struct Directory {
  std::uint32_t offset = 0;
  std::vector<RawEntry> entries;
  std::uint32_t next = 0;
};

struct Region {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

class Editor {
 public:
  Editor(Bytes tiff, Endian order) : tiff_(std::move(tiff)), order_(order) {}

  std::optional<Directory> ReadDir(std::uint32_t off) const {
    ByteView v(tiff_);
    auto n = v.u16(off, order_);
    // The 64-bit sums keep an offset near 4 GiB from wrapping round, and the range takes in 12
    // bytes an entry plus 4 for the next-directory offset, so the reads below stay inside the
    // data.
    if (off < 8 || !n || *n > kMaxEntries || !v.has(off + 2ull, 12ull * *n + 4))
      return std::nullopt;
    Directory d{off, {}, *v.u32(off + 2ull + 12ull * *n, order_)};
    for (std::uint16_t i = 0; i < *n; ++i) {
      RawEntry e;
      std::memcpy(e.raw, tiff_.data() + off + 2 + 12 * i, 12);
      e.tag = LoadU16(e.raw, order_);
      d.entries.push_back(e);
    }
    return d;
  }

  // The out-of-line value of an entry, when it has one inside the data.
  std::optional<Region> ValueRegion(const RawEntry& e) const {
    std::uint16_t typ = LoadU16(e.raw + 2, order_);
    std::uint64_t size = TiffTypeSize(typ) * LoadU32(e.raw + 4, order_);
    // Up to 4 bytes the value sits in the entry itself: two SHORTs fill the field, while three
    // need 6 bytes and an offset.
    if (size <= 4) return std::nullopt;
    std::uint32_t off = LoadU32(e.raw + 8, order_);
    if (!ByteView(tiff_).has(off, size)) return std::nullopt;
    return Region{off, static_cast<std::uint32_t>(size)};
  }

  std::uint32_t FieldU32(const RawEntry& e) const { return LoadU32(e.raw + 8, order_); }

  // Marks the bytes of a directory and of its entries' values as in use.
  void Known(const Directory& d) {
    known_.push_back({d.offset, static_cast<std::uint32_t>(2 + 12 * d.entries.size() + 4)});
    for (const auto& e : d.entries) {
      if (auto r = ValueRegion(e)) known_.push_back(*r);
    }
  }

  // How many known regions (the header, the directories, their values) overlap `r`.
  int Uses(const Region& r) const {
    // Half-open ranges compared in 64 bits: 100 to 110 and 110 to 120 only touch and do not count.
    auto overlaps = [&](const Region& k) {
      return std::uint64_t{k.offset} < std::uint64_t{r.offset} + r.size &&
             std::uint64_t{r.offset} < std::uint64_t{k.offset} + k.size;
    };
    return static_cast<int>(std::count_if(known_.begin(), known_.end(), overlaps)) +
           (r.offset < 8 ? 1 : 0);
  }

  // Writes a directory with the given entries (old ones kept byte for byte, new ones placed);
  // in its old place when it fits there, else at the end. Returns its offset.
  std::uint32_t WriteDir(const Directory* old, std::vector<RawEntry> kept,
                         const std::vector<tiffEntry>& set,
                         const std::vector<std::uint16_t>& remove, std::uint32_t next) {
    std::vector<Region> freed;
    if (old) {
      for (const auto& e : old->entries) {
        bool gone =
            std::count(remove.begin(), remove.end(), e.tag) > 0 ||
            std::any_of(set.begin(), set.end(), [&](const tiffEntry& s) { return s.tag == e.tag; });
        if (gone) {
          // A value that shares its bytes with anything else we know of stays as it is.
          if (auto r = ValueRegion(e); r && Uses(*r) == 1) {
            std::fill_n(tiff_.begin() + r->offset, r->size, 0);
            freed.push_back(*r);
          }
        } else {
          kept.push_back(e);
        }
      }
    }
    // Runs after the old entries are sorted out, since Place can draw only on regions already
    // freed.
    for (const auto& s : set) {
      RawEntry e;
      e.tag = s.tag;
      Bytes head;
      AppendU16(head, s.tag, order_);
      AppendU16(head, s.typ, order_);
      AppendU32(head, s.count, order_);
      Bytes value = InFileOrder(s);
      // Short values are padded with zeros behind, so a big-endian SHORT 1 is stored as 00 01 00
      // 00.
      if (value.size() <= 4) {
        value.resize(4, 0);
      } else {
        std::uint32_t at = Place(value, freed);
        value.clear();
        AppendU32(value, at, order_);
      }
      std::memcpy(e.raw, head.data(), 8);
      std::memcpy(e.raw + 8, value.data(), 4);
      kept.push_back(e);
    }
    // TIFF wants entries in ascending tag order; the stable sort leaves entries with equal tags in
    // the order they had.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });

    Bytes dir;
    AppendU16(dir, static_cast<std::uint16_t>(kept.size()), order_);
    for (const auto& e : kept) dir.insert(dir.end(), e.raw, e.raw + 12);
    AppendU32(dir, next, order_);
    std::uint32_t at;
    // Going from 5 entries to 3 shrinks the directory from 66 bytes to 42 at the same offset, and
    // the 24 left over stay zero. One entry more than before could run into whatever follows, so
    // the directory moves.
    if (old && kept.size() <= old->entries.size()) {
      at = old->offset;
      std::fill_n(tiff_.begin() + at, 2 + 12 * old->entries.size() + 4, 0);
      std::copy(dir.begin(), dir.end(), tiff_.begin() + at);
    } else {
      at = Append(dir);
      if (old) std::fill_n(tiff_.begin() + old->offset, 2 + 12 * old->entries.size() + 4, 0);
    }
    return at;
  }

  // Pads to an even length first because TIFF offsets are word-aligned: data of 101 bytes gets one
  // zero and the new block starts at 102.
  std::uint32_t Append(const Bytes& data) {
    if (tiff_.size() % 2) tiff_.push_back(0);
    auto at = static_cast<std::uint32_t>(tiff_.size());
    tiff_.insert(tiff_.end(), data.begin(), data.end());
    return at;
  }

  void PutU32(std::uint32_t at, std::uint32_t v) {
    Bytes b;
    AppendU32(b, v, order_);
    std::copy(b.begin(), b.end(), tiff_.begin() + at);
  }

  Bytes& tiff() { return tiff_; }
  Endian order() const { return order_; }

 private:
  // Values are built little-endian; 16- and 32-bit units are turned to the file's order.
  Bytes InFileOrder(const tiffEntry& s) const {
    Bytes v = s.data;
    std::uint64_t unit = (s.typ == 3 || s.typ == 8)                  ? 2
                         : (s.typ == 4 || s.typ == 9 || s.typ == 13) ? 4
                                                                     : 1;
    if (order_ == Endian::Big && unit > 1) {
      for (std::size_t i = 0; i + unit <= v.size(); i += unit)
        std::reverse(v.begin() + i, v.begin() + i + unit);
    }
    return v;
  }

  // Reuses a freed region that is large enough, else appends.
  std::uint32_t Place(const Bytes& value, std::vector<Region>& freed) {
    for (auto& r : freed) {
      if (r.size >= value.size()) {
        std::copy(value.begin(), value.end(), tiff_.begin() + r.offset);
        std::uint32_t at = r.offset;
        // A region serves one value only: size 0 rules it out later, as values placed here are
        // longer than 4 bytes.
        r.size = 0;
        return at;
      }
    }
    return Append(value);
  }

  Bytes tiff_;
  Endian order_;
  // Filled by Known before the first WriteDir and not updated after, so a count of 1 in Uses means
  // the value's own registration and nothing else.
  std::vector<Region> known_;
};

}  // namespace

std::optional<Bytes> EditExifPayload(std::span<const std::uint8_t> payload, const ExifEdit& edit) {
  ByteView p(payload);
  if (!p.startsWith(0, kExifIdent) || p.size() < kExifIdent.size() + 8) return std::nullopt;
  // Offsets in the directories count from the TIFF header, so the identifier is cut off here and
  // put back at the end.
  Bytes tiff(payload.begin() + kExifIdent.size(), payload.end());
  Endian order;
  if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0) {
    order = Endian::Little;
  } else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 0x2A) {
    order = Endian::Big;
  } else {
    return std::nullopt;
  }
  Editor ed(std::move(tiff), order);
  auto ifd0 = ed.ReadDir(LoadU32(ed.tiff().data() + 4, order));
  if (!ifd0) return std::nullopt;

  std::optional<Directory> exifDir;
  for (const auto& e : ifd0->entries) {
    if (e.tag == tiff_tag::kExifIFD) {
      exifDir = ed.ReadDir(ed.FieldU32(e));
      // A pointer to an unreadable directory fails the whole edit before any byte is changed.
      if (!exifDir) return std::nullopt;
    }
  }
  ed.Known(*ifd0);
  if (exifDir) ed.Known(*exifDir);
  std::vector<tiffEntry> setIfd0 = edit.setIfd0;
  if (exifDir) {
    std::uint32_t at = ed.WriteDir(&*exifDir, {}, edit.setExif, edit.removeExif, exifDir->next);
    // The new entry carries the pointer's tag, so WriteDir drops the old pointer from IFD0 and
    // adds this one.
    if (at != exifDir->offset) setIfd0.push_back(LongEntry(tiff_tag::kExifIFD, at));
  } else if (!edit.setExif.empty()) {
    std::uint32_t at = ed.WriteDir(nullptr, {}, edit.setExif, {}, 0);
    setIfd0.push_back(LongEntry(tiff_tag::kExifIFD, at));
  }
  std::uint32_t ifd0At = ed.WriteDir(&*ifd0, {}, setIfd0, edit.removeIfd0, ifd0->next);
  if (ifd0At != ifd0->offset) ed.PutU32(4, ifd0At);

  Bytes out;
  AppendText(out, kExifIdent);
  out.insert(out.end(), ed.tiff().begin(), ed.tiff().end());
  return out;
}

}  // namespace engine
