/*
 * Reads, builds and edits the IPTC text of a JPEG APP13 payload, where datasets sit inside one of
 * several "8BIM" resources. An edit goes down through both layers and back: the resources are
 * parsed, then the datasets of the IPTC one, a DatasetList is changed, and both layers are encoded
 * again. The two list parsers refuse damage outright, because what they return is written back to
 * the photo. The caption reader only looks, so it skips what it cannot read and uses the rest.
 */
#include "engine/iptc_codec.h"

#include <algorithm>

#include "base/text.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_writer.h"

namespace engine {

// `end` trails the decoder and moves only after a whole character that still fits, so a character
// is never split. "Città" takes 6 bytes; with a limit of 5 the last letter would end at 6, so the
// 4 bytes of "Citt" are returned.
std::string_view CutUtf8(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    base::DecodeUtf8At(s, i);
    if (i > maxBytes) break;
    end = i;
  }
  return s.substr(0, end);
}

void AppendIptcDataset(Bytes& out, std::uint8_t record, std::uint8_t number,
                       std::string_view value) {
  // Cut before the length is written, so that the length field and the bytes after it agree.
  value = CutUtf8(value, kMaxIptcValueBytes);
  out.push_back(0x1C);
  out.push_back(record);
  out.push_back(number);
  AppendU16(out, static_cast<std::uint16_t>(value.size()), Endian::Big);
  AppendText(out, value);
}

// All or nothing: one bad dataset gives nullopt, not a shorter list, since a caller that encoded a
// partial list would lose the rest. Empty input is valid and gives an empty list.
std::optional<std::vector<IptcDataset>> ParseIptcDatasets(std::span<const std::uint8_t> data) {
  ByteView v(data);
  std::vector<IptcDataset> out;
  std::uint64_t p = 0;
  while (p < v.size()) {
    if (*v.u8(p) != 0x1C) {
      // Padding after the last dataset is allowed; anything else is damage.
      for (std::uint64_t q = p; q < v.size(); ++q) {
        if (*v.u8(q) != 0) return std::nullopt;
      }
      break;
    }
    // The header is the 0x1C marker, the record, the number and a big-endian 16-bit length. A
    // length of 00 03 means three value bytes, so that dataset takes 8 bytes in all.
    auto head = v.slice(p, 5);
    if (!head) return std::nullopt;
    std::uint16_t len = LoadU16(head->data() + 3, Endian::Big);
    // The high bit announces an extended length, where these two bytes are not the value's size;
    // reading them as one would lose the place of every later dataset.
    if (len & 0x8000) return std::nullopt;
    auto value = v.slice(p + 5, len);
    if (!value) return std::nullopt;
    out.push_back({(*head)[1], (*head)[2], std::string(AsText(*value))});
    p += 5 + len;
  }
  return out;
}

// Lists every resource in file order, whatever its id, so an edit of one can write the others
// back. The name is kept raw, with its length byte and padding.
std::optional<std::vector<PhotoshopResource>> ParsePhotoshopResources(
    std::span<const std::uint8_t> app13) {
  ByteView v(app13);
  if (!v.startsWith(0, kPhotoshopIdent)) return std::nullopt;
  std::vector<PhotoshopResource> out;
  std::uint64_t p = kPhotoshopIdent.size();
  while (p < v.size()) {
    if (!v.startsWith(p, "8BIM")) {
      for (std::uint64_t q = p; q < v.size(); ++q) {
        if (*v.u8(q) != 0) return std::nullopt;
      }
      break;
    }
    auto id = v.u16(p + 4, Endian::Big);
    auto nameLen = v.u8(p + 6);
    if (!id || !nameLen) return std::nullopt;
    // The length byte and the name together are padded to an even size: a name of 3 gives 4 bytes,
    // a name of 4 gives 6, and no name gives 2.
    std::uint64_t nameTotal = (1 + std::uint64_t{*nameLen} + 1) & ~std::uint64_t{1};
    auto name = v.slice(p + 6, nameTotal);
    auto size = v.u32(p + 6 + nameTotal, Endian::Big);
    if (!name || !size) return std::nullopt;
    std::uint64_t dataAt = p + 6 + nameTotal + 4;
    auto data = v.slice(dataAt, *size);
    if (!data) return std::nullopt;
    out.push_back({*id, Bytes(name->begin(), name->end()), Bytes(data->begin(), data->end())});
    // Odd data is followed by a pad byte that its size does not count. If the last resource lacks
    // that byte, p lands just past the end and the loop simply stops.
    p = dataAt + *size + (*size & 1);
  }
  return out;
}

Bytes EncodePhotoshopResources(const std::vector<PhotoshopResource>& resources) {
  Bytes out;
  AppendText(out, kPhotoshopIdent);
  for (const auto& r : resources) {
    AppendText(out, "8BIM");
    AppendU16(out, r.id, Endian::Big);
    // A parsed name already includes its length byte and padding. An empty one belongs to a
    // resource made here and needs both bytes written: length zero and its pad.
    if (r.name.empty()) {
      out.push_back(0);
      out.push_back(0);
    } else {
      out.insert(out.end(), r.name.begin(), r.name.end());
    }
    AppendU32(out, static_cast<std::uint32_t>(r.data.size()), Endian::Big);
    out.insert(out.end(), r.data.begin(), r.data.end());
    if (r.data.size() % 2) out.push_back(0);
  }
  return out;
}

// Returns the best single text for display. The first non-blank caption wins at once, wherever it
// stands; otherwise the order is all keywords joined, the first headline, the first title, then
// the first of the remaining fields. Payloads without the Photoshop identifier are read from their
// first byte.
std::string ExtractIptcCaptionFromBytes(std::span<const std::uint8_t> app13) {
  ByteView v(app13);
  if (v.size() < 18) return "";
  std::uint64_t p = v.startsWith(0, kPhotoshopIdent) ? kPhotoshopIdent.size() : 0;
  std::vector<std::string> keywords;
  std::string headline, title, other;
  bool done = false;
  while (!done && v.has(p, 12)) {
    // Searches forward for the next resource instead of giving up, so stray bytes between
    // resources do not hide the later ones.
    if (!v.startsWith(p, "8BIM")) {
      auto rest = AsText(v.tail(p));
      auto at = rest.find("8BIM");
      if (at == std::string_view::npos) break;
      p += at;
      // Checked again because p has moved: the id and name length below are dereferenced without a
      // test of their own.
      if (!v.has(p, 12)) break;
    }
    std::uint16_t id = *v.u16(p + 4, Endian::Big);
    std::uint64_t nameTotal = (1 + std::uint64_t{*v.u8(p + 6)} + 1) & ~std::uint64_t{1};
    auto size = v.u32(p + 6 + nameTotal, Endian::Big);
    if (!size) break;
    std::uint64_t dataAt = p + 6 + nameTotal + 4;
    auto data = v.slice(dataAt, *size);
    if (!data) break;
    if (id == kIptcResourceId && *size > 0) {
      ByteView d(*data);
      std::uint64_t q = 0;
      while (q < d.size()) {
        // Bytes that are not a marker are stepped over one at a time until a dataset starts.
        if (*d.u8(q) != 0x1C) {
          ++q;
          continue;
        }
        auto head = d.slice(q, 5);
        // This break, like the two below, leaves only this resource; texts already collected stay
        // and the next resource is still read.
        if (!head) break;
        std::uint16_t len = LoadU16(head->data() + 3, Endian::Big);
        if (len & 0x8000) break;
        auto value = d.slice(q + 5, len);
        if (!value) break;
        // Advance before the filters below, or their `continue` would read the same dataset for
        // ever.
        q += 5 + len;
        if ((*head)[1] != 2) continue;
        std::string text = base::Trim(AsText(*value));
        if (text.empty()) continue;
        switch ((*head)[2]) {
          case iptc::kCaption:
            return text;
          case iptc::kKeywords:
            keywords.push_back(text);
            break;
          case iptc::kHeadline:
            if (headline.empty()) headline = text;
            break;
          case iptc::kObjectName:
            if (title.empty()) title = text;
            break;
          case iptc::kCategory:
          case iptc::kSpecialInstructions:
          case iptc::kCredit:
          case iptc::kSource:
            if (other.empty()) other = text;
            break;
          default:
            break;
        }
      }
    }
    p = dataAt + *size + (*size & 1);
  }
  if (!keywords.empty()) {
    std::string joined;
    for (size_t i = 0; i < keywords.size(); ++i) joined += (i ? " · " : "") + keywords[i];
    return joined;
  }
  if (!headline.empty()) return headline;
  if (!title.empty()) return title;
  return other;
}

Bytes BuildIptcApp13Payload(std::span<const std::uint8_t> existing, std::string_view tagText,
                            std::string_view target, std::string_view author,
                            std::string_view copyright) {
  std::string t = NormalizeTagTarget(target);
  std::string tag = base::Trim(tagText);
  std::string who = base::Trim(author);
  std::string rights = base::Trim(copyright);
  if (!t.starts_with("iptc_") && t != "all" && who.empty() && rights.empty()) {
    return Bytes(existing.begin(), existing.end());
  }
  Bytes data;
  // The character set goes in record 1, ahead of the record 2 texts, so a reader knows they are
  // UTF-8 before it meets them.
  data.push_back(0x1C);
  data.push_back(1);
  data.push_back(iptc::kCodedCharacterSet);
  AppendU16(data, static_cast<std::uint16_t>(iptc::kUtf8Escape.size()), Endian::Big);
  AppendText(data, iptc::kUtf8Escape);
  auto add = [&](std::uint8_t number, std::string_view value) {
    if (!value.empty()) AppendIptcDataset(data, 2, number, value);
  };
  // With this target the author gives way to the tag; EditIptcApp13 makes the same choice in
  // `writesByline`.
  if (t != "iptc_byline") add(iptc::kByline, who);
  add(iptc::kCopyrightNotice, rights);
  for (std::uint8_t number : IptcDatasetsForTarget(t)) add(number, tag);
  return EncodePhotoshopResources({{kIptcResourceId, {}, std::move(data)}});
}

namespace {

constexpr std::string_view kErrIptcDamaged = "metadati IPTC danneggiati: tag non scritto";
// The longest value a standard dataset can carry (its 16-bit length without the extended bit).
constexpr std::size_t kMaxIptcDatasetBytes = 0x7FFF;

// Record-2 datasets that may hold a race tag.
constexpr std::uint8_t kTaggable[] = {iptc::kCaption,
                                      iptc::kKeywords,
                                      iptc::kHeadline,
                                      iptc::kObjectName,
                                      iptc::kSpecialInstructions,
                                      iptc::kCategory,
                                      iptc::kCredit,
                                      iptc::kSource,
                                      iptc::kByline};

bool IsAscii(std::string_view s) {
  for (char c : s) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers
    // without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The datasets of one block, in file order, while they are edited. No value may exceed 0x7FFF
// bytes, because Encode writes a plain 16-bit length: the parser refuses longer ones and the text
// conversion cuts to that limit.
class DatasetList {
 public:
  explicit DatasetList(std::vector<IptcDataset> sets) : sets_(std::move(sets)) {}

  // Replaces every (2, number) dataset by one with `value`, placed where the first one was or
  // in ascending order of numbers.
  void SetSingle(std::uint8_t number, std::string_view value) {
    std::string v(CutUtf8(value, kMaxIptcValueBytes));
    auto it = std::find_if(sets_.begin(), sets_.end(),
                           [&](const IptcDataset& d) { return Is(d, number); });
    if (it != sets_.end()) {
      it->value = v;
      // Step past the dataset just updated, so that only its duplicates are erased.
      ++it;
      sets_.erase(
          std::remove_if(it, sets_.end(), [&](const IptcDataset& d) { return Is(d, number); }),
          sets_.end());
      return;
    }
    Insert({2, number, v});
  }

  void AddKeyword(std::string_view value) {
    // Cut before comparing: a long keyword was stored cut, and the full text would never match it,
    // adding a duplicate on each save.
    std::string v(CutUtf8(value, kMaxIptcValueBytes));
    for (const auto& d : sets_) {
      if (Is(d, iptc::kKeywords) && base::Trim(d.value) == v) return;
    }
    Insert({2, iptc::kKeywords, v});
  }

  // True when a dataset went.
  bool RemoveValue(std::uint8_t number, std::string_view value) {
    // The same cut as when the tag was stored, so a long old tag is still found.
    std::string v(CutUtf8(value, kMaxIptcValueBytes));
    auto end = std::remove_if(sets_.begin(), sets_.end(), [&](const IptcDataset& d) {
      return Is(d, number) && base::Trim(d.value) == v;
    });
    bool removed = end != sets_.end();
    sets_.erase(end, sets_.end());
    return removed;
  }

  // Declares the block UTF-8 (before non-ASCII text of ours goes in). The record's text values
  // written in another character set are converted, so they keep reading the same.
  void EnsureUtf8() {
    auto marker = std::find_if(sets_.begin(), sets_.end(), [](const IptcDataset& d) {
      return d.record == 1 && d.number == iptc::kCodedCharacterSet;
    });
    if (marker != sets_.end()) {
      if (marker->value == iptc::kUtf8Escape) return;
      // Must run while the marker still holds the old declaration, which decides how the texts are
      // read.
      ConvertTextToUtf8(IsLatinEscape(marker->value));
      marker->value = std::string(iptc::kUtf8Escape);
      return;
    }
    // Without a declaration the text is Latin-1 by convention, unless it is valid UTF-8
    // already (as many programs write it).
    ConvertTextToUtf8(false);
    // Puts the marker at the end of record 1, before the first text it applies to.
    auto at = std::find_if(sets_.begin(), sets_.end(),
                           [](const IptcDataset& d) { return d.record >= 2; });
    sets_.insert(at, {1, iptc::kCodedCharacterSet, std::string(iptc::kUtf8Escape)});
  }

  Bytes Encode() const {
    Bytes out;
    for (const auto& d : sets_) {
      out.push_back(0x1C);
      out.push_back(d.record);
      out.push_back(d.number);
      AppendU16(out, static_cast<std::uint16_t>(d.value.size()), Endian::Big);
      AppendText(out, d.value);
    }
    return out;
  }

 private:
  static bool Is(const IptcDataset& d, std::uint8_t number) {
    return d.record == 2 && d.number == number;
  }

  // ISO 2022 designations of ISO-8859-1 (as G1 or G2).
  static bool IsLatinEscape(std::string_view v) { return v == "\x1B-A" || v == "\x1B.A"; }

  // Record-2 datasets that hold numbers or binary data, never text.
  static bool IsBinaryDataset(std::uint8_t number) {
    return number == 0 || number == 125 || (number >= 200 && number <= 202);
  }

  // Latin-1 (read as Windows-1252) text of record 2 to UTF-8; with `declaredLatin` false a
  // value that is valid UTF-8 already stays as it is.
  void ConvertTextToUtf8(bool declaredLatin) {
    for (auto& d : sets_) {
      if (d.record != 2 || IsBinaryDataset(d.number) || IsAscii(d.value)) continue;
      // The bytes C3 A0 are a valid UTF-8 "à" and stay when nothing declares Latin-1. Under a
      // Latin-1 declaration they are two characters, and each is converted.
      if (!declaredLatin && base::IsValidUtf8(d.value)) continue;
      // Conversion lengthens text: 20000 accented Latin-1 letters become 40000 bytes, too many for
      // the length field, so the value is cut to 32766, the last whole character within 0x7FFF.
      d.value = std::string(CutUtf8(base::Cp1252ToUtf8(d.value), kMaxIptcDatasetBytes));
    }
  }

  void Insert(IptcDataset d) {
    // Stops at the first higher number, so a new dataset follows those with its own number and
    // repeated keywords keep their order.
    auto at = std::find_if(sets_.begin(), sets_.end(), [&](const IptcDataset& x) {
      return x.record > 2 || (x.record == 2 && x.number > d.number);
    });
    sets_.insert(at, std::move(d));
  }

  std::vector<IptcDataset> sets_;
};

}  // namespace

// Applies one edit and returns the new payload, or the old bytes when nothing changes. Damage is
// an error only when the edit asks for something that has to be written or cleared; if only a
// tidy-up was due, the damaged block is returned as it was.
base::Result<Bytes> EditIptcApp13(std::span<const std::uint8_t> existing, const RaceTagEdit& e) {
  const std::string& t = e.target;
  const std::vector<std::uint8_t> tagSets =
      e.tag.empty() ? std::vector<std::uint8_t>{} : IptcDatasetsForTarget(t);
  if (existing.empty()) {
    if (e.tag.empty() && e.author.empty() && e.copyright.empty()) return Bytes{};
    return BuildIptcApp13Payload({}, e.tag, t, e.author, e.copyright);
  }
  // An empty tag with an old tag of "7 Rossi" is a clear; a tag of "8 Ann" with that old tag is a
  // replacement; the same tag twice is neither.
  const bool clearing = e.tag.empty() && !e.oldTag.empty();
  // Retagging also takes the replaced tag out of the datasets; alone, that is only a tidy-up.
  const bool replacing = !e.tag.empty() && !e.oldTag.empty() && e.oldTag != e.tag;
  const bool mustEdit = !tagSets.empty() || !e.author.empty() || !e.copyright.empty() || clearing;
  const Bytes unchanged(existing.begin(), existing.end());
  if (!mustEdit && !replacing) return unchanged;
  auto resources = ParsePhotoshopResources(existing);
  if (!resources) {
    if (!mustEdit) return unchanged;
    return base::Error{std::string(kErrIptcDamaged)};
  }
  auto res = std::find_if(resources->begin(), resources->end(),
                          [](const PhotoshopResource& r) { return r.id == kIptcResourceId; });
  if (res == resources->end()) {
    // With no IPTC resource there is no old tag to take out, so one is added only if there is
    // something to put in it.
    if (tagSets.empty() && e.author.empty() && e.copyright.empty())
      return Bytes(existing.begin(), existing.end());
    resources->push_back({kIptcResourceId, {}, {}});
    // push_back may move the vector's storage, which leaves the earlier iterator invalid.
    res = resources->end() - 1;
  }
  auto parsed = ParseIptcDatasets(res->data);
  if (!parsed) {
    if (!mustEdit) return unchanged;
    return base::Error{std::string(kErrIptcDamaged)};
  }
  DatasetList sets(std::move(*parsed));

  const bool writesByline = !e.author.empty() && t != "iptc_byline";
  // Only values that will really be written count. ASCII reads the same in either character set,
  // so such an edit leaves the block's own encoding alone.
  const bool nonAscii = (writesByline && !IsAscii(e.author)) ||
                        (!e.copyright.empty() && !IsAscii(e.copyright)) ||
                        (!tagSets.empty() && !IsAscii(e.tag));
  // Before any edit: the record's own values are converted, ours are written in UTF-8.
  if (nonAscii) sets.EnsureUtf8();
  bool removed = false;
  if (clearing || replacing) {
    // Looks in every dataset that may hold a tag, not just the target's, so a tag written earlier
    // under another target goes too.
    for (std::uint8_t n : kTaggable) {
      // Datasets set below keep their place; keywords gain the new one beside the others.
      bool setBelow =
          std::count(tagSets.begin(), tagSets.end(), n) > 0 || (n == iptc::kByline && writesByline);
      // SetSingle overwrites these in place; removing them first would make it insert them again
      // by number, perhaps elsewhere.
      if (replacing && setBelow && n != iptc::kKeywords) continue;
      // `|=` still calls RemoveValue after an earlier hit, where `||` would stop at the first.
      removed |= sets.RemoveValue(n, e.oldTag);
    }
  }
  // The tidy-up found nothing, so the original bytes go back instead of a fresh encoding.
  if (!mustEdit && !removed) return unchanged;
  if (writesByline) sets.SetSingle(iptc::kByline, e.author);
  if (!e.copyright.empty()) sets.SetSingle(iptc::kCopyrightNotice, e.copyright);
  for (std::uint8_t n : tagSets) {
    if (n == iptc::kKeywords) {
      sets.AddKeyword(e.tag);
    } else {
      sets.SetSingle(n, e.tag);
    }
  }
  // Only this resource gets new data; the others are written back with the id, name and data they
  // were read with.
  res->data = sets.Encode();
  return EncodePhotoshopResources(*resources);
}

}  // namespace engine
