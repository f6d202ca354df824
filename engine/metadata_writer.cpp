#include "engine/metadata_writer.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "engine/exif_text.h"
#include "engine/iptc_codec.h"
#include "engine/jpeg_segments.h"

namespace engine {

namespace {

namespace tt = tiff_tag;

constexpr std::size_t kMaxSegmentPayload = 65533;  // 65535 minus the length field

bool OneOf(std::string_view t, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}

}  // namespace

// The target functions below compare exact lower-case names, so a target has to pass through here
// before it is given to them.
std::string NormalizeTagTarget(std::string_view target) {
  return base::AsciiLower(base::Trim(target));
}

// An empty target acts as the default and writes the description.
bool TargetWritesExifDescription(std::string_view t) {
  return OneOf(t, {"", "exif_desc", "exif_both", "all"});
}

// Wider than the EXIF set: the IPTC caption targets also write the XMP description, so the two
// agree.
bool TargetWritesXmpDescription(std::string_view t) {
  return OneOf(t, {"", "exif_desc", "exif_both", "iptc_caption", "iptc_all", "all"});
}

// An empty or unknown target gives an empty list. The combined targets cover caption, keywords,
// headline and title; the remaining datasets are written only when named on their own.
std::vector<std::uint8_t> IptcDatasetsForTarget(std::string_view t) {
  static const std::map<std::string_view, std::vector<std::uint8_t>> kTable = {
      {"iptc_caption", {iptc::kCaption}},
      {"iptc_keywords", {iptc::kKeywords}},
      {"iptc_headline", {iptc::kHeadline}},
      {"iptc_title", {iptc::kObjectName}},
      {"iptc_special", {iptc::kSpecialInstructions}},
      {"iptc_category", {iptc::kCategory}},
      {"iptc_credit", {iptc::kCredit}},
      {"iptc_source", {iptc::kSource}},
      {"iptc_byline", {iptc::kByline}},
      {"iptc_all", {iptc::kCaption, iptc::kKeywords, iptc::kHeadline, iptc::kObjectName}},
      {"all", {iptc::kCaption, iptc::kKeywords, iptc::kHeadline, iptc::kObjectName}},
  };
  auto it = kTable.find(t);
  return it == kTable.end() ? std::vector<std::uint8_t>{} : it->second;
}

base::Json MetadataSettingsJson(const MetadataSettings& s) {
  base::Json j = base::Json::object();
  j["preserveOriginal"] = s.PreserveOriginal;
  j["author"] = s.Author;
  j["copyright"] = s.Copyright;
  j["tagDescription"] = s.TagDescription;
  j["tagTarget"] = s.TagTarget;
  return j;
}

// Members that yield no value fall back to false or an empty string, so partial settings still
// load.
MetadataSettings MetadataSettingsFromJson(const base::Json& j) {
  MetadataSettings s;
  s.PreserveOriginal = base::JsonBool(base::JsonMember(j, "preserveOriginal")).value_or(false);
  s.Author = base::JsonString(base::JsonMember(j, "author")).value_or("");
  s.Copyright = base::JsonString(base::JsonMember(j, "copyright")).value_or("");
  s.TagDescription = base::JsonString(base::JsonMember(j, "tagDescription")).value_or("");
  s.TagTarget = base::JsonString(base::JsonMember(j, "tagTarget")).value_or("");
  return s;
}

// The count includes the closing NUL, as the ASCII type requires. "ILC" makes 4 bytes and fits the
// value field; "Sony" makes 5 and goes to the value area.
tiffEntry AsciiEntry(std::uint16_t tag, std::string_view text) {
  tiffEntry e{tag, 2, 0, Bytes(text.begin(), text.end())};
  e.data.push_back(0);
  e.count = static_cast<std::uint32_t>(e.data.size());
  return e;
}

// Values are stored little-endian to match the "II" header that BuildExifApp1Payload writes.
tiffEntry ShortEntry(std::uint16_t tag, std::uint16_t v) {
  tiffEntry e{tag, 3, 1, {}};
  AppendU16(e.data, v, Endian::Little);
  return e;
}

tiffEntry LongEntry(std::uint16_t tag, std::uint32_t v) {
  tiffEntry e{tag, 4, 1, {}};
  AppendU32(e.data, v, Endian::Little);
  return e;
}

// The size writeIFDBlock will produce for the same entries; the two must change together, or the
// offset of the EXIF directory goes wrong. One short and one 5-byte text give 2 + 24 + 4 + 6 = 36
// bytes, the text padded to an even length.
std::uint32_t IfdBlockSize(const std::vector<tiffEntry>& entries) {
  std::uint64_t size = 2 + 12 * entries.size() + 4;
  for (const auto& e : entries) {
    if (e.data.size() > 4) size += e.data.size() + (e.data.size() & 1);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
}

// Appends one directory and its value area. dirOffset is where the block will lie within the TIFF
// data; it is not taken from out, so the caller must append blocks at exactly those places.
void writeIFDBlock(Bytes& out, std::uint32_t dirOffset, std::vector<tiffEntry> entries,
                   std::uint32_t next) {
  // TIFF requires ascending tags. The list is passed by value so that sorting leaves the caller's
  // order alone.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const tiffEntry& a, const tiffEntry& b) { return a.tag < b.tag; });
  const auto n = static_cast<std::uint32_t>(entries.size());
  AppendU16(out, static_cast<std::uint16_t>(n), Endian::Little);
  Bytes area;
  // Past the 2-byte count, the entries and the 4-byte next pointer. With dirOffset 8 and two
  // entries the area starts at 38.
  const std::uint32_t areaStart = dirOffset + 12 * n + 6;
  for (const auto& e : entries) {
    AppendU16(out, e.tag, Endian::Little);
    AppendU16(out, e.typ, Endian::Little);
    AppendU32(out, e.count, Endian::Little);
    if (e.data.size() <= 4) {
      Bytes field(e.data);
      // Short values fill the field from its first byte, with zeros after them.
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    } else {
      AppendU32(out, areaStart + static_cast<std::uint32_t>(area.size()), Endian::Little);
      area.insert(area.end(), e.data.begin(), e.data.end());
      // Keeps the next value at an even offset, as TIFF asks; the pad byte is not part of the
      // entry's count.
      if (area.size() % 2) area.push_back(0);
    }
  }
  AppendU32(out, next, Endian::Little);
  out.insert(out.end(), area.begin(), area.end());
}

Bytes BuildExifApp1Payload(const ExtractedMetadata* src, int width, int height, bool preserve,
                           std::string_view author, std::string_view copyright,
                           std::string_view tagText, std::string_view target, int orientation,
                           bool ours) {
  const std::string t = NormalizeTagTarget(target);
  const std::string tag = base::Trim(tagText);
  const std::string who = base::Trim(author);
  const std::string rights = base::Trim(copyright);
  const bool fromSource = preserve && src != nullptr;

  std::vector<tiffEntry> ifd0 = {
      ShortEntry(tt::kOrientation, static_cast<std::uint16_t>(orientation))};
  if (ours) ifd0.push_back(AsciiEntry(tt::kSoftware, kCreatorSoftware));
  // Size and colour space describe the output image, so they come from the arguments and a
  // constant, never from the source. Colour space 1 is sRGB.
  std::vector<tiffEntry> exif = {
      ShortEntry(tt::kColorSpace, 1),
      LongEntry(tt::kPixelXDimension, static_cast<std::uint32_t>(std::max(width, 1))),
      LongEntry(tt::kPixelYDimension, static_cast<std::uint32_t>(std::max(height, 1)))};
  auto ifd0Text = [&](std::uint16_t key) {
    if (!fromSource) return std::string();
    auto it = src->IFD0Strings.find(key);
    return it == src->IFD0Strings.end() ? std::string() : it->second;
  };
  if (fromSource) {
    for (std::uint16_t key : {tt::kMake, tt::kModel, tt::kDateTime}) {
      std::string v = toASCIISafe(ifd0Text(key));
      if (!v.empty()) ifd0.push_back(AsciiEntry(key, v));
    }
    // The source description is kept only when there is no tag text, whatever the target;
    // otherwise a description from the tag would stand beside it as a duplicate entry.
    if (tag.empty()) {
      std::string desc = base::Trim(ifd0Text(tt::kImageDescription));
      if (!desc.empty()) ifd0.push_back(AsciiEntry(tt::kImageDescription, desc));
    }
    for (const auto& [key, text] : src->ExifStrings) {
      // A user comment is not a plain ASCII value: it needs type 7 and a character code. It is
      // therefore not copied with the other texts.
      if (key == tt::kUserComment) continue;
      std::string v = toASCIISafe(text);
      if (!v.empty()) exif.push_back(AsciiEntry(key, v));
    }
    for (const auto& [key, v] : src->ExifShorts) exif.push_back(ShortEntry(key, v));
    for (const auto& [key, r] : src->ExifURationals) {
      tiffEntry e{key, 5, 1, {}};
      AppendU32(e.data, r.Num, Endian::Little);
      AppendU32(e.data, r.Den, Endian::Little);
      exif.push_back(std::move(e));
    }
    for (const auto& [key, r] : src->ExifSRationals) {
      tiffEntry e{key, 10, 1, {}};
      AppendU32(e.data, static_cast<std::uint32_t>(r.Num), Endian::Little);
      AppendU32(e.data, static_cast<std::uint32_t>(r.Den), Endian::Little);
      exif.push_back(std::move(e));
    }
  }
  bool artistFromTag = false, copyrightFromTag = false;
  if (!tag.empty()) {
    if (TargetWritesExifDescription(t)) ifd0.push_back(AsciiEntry(tt::kImageDescription, tag));
    if (TargetWritesExifDescription(t) || t == "exif_comment") {
      Bytes comment = encodeExifUserCommentUnicode(tag);
      exif.push_back({tt::kUserComment, 7, static_cast<std::uint32_t>(comment.size()), comment});
    }
    if (t == "exif_artist") {
      std::string v = toASCIISafe(tag);
      if (!v.empty()) ifd0.push_back(AsciiEntry(tt::kArtist, v)), artistFromTag = true;
    }
    if (t == "exif_copyright") {
      std::string v = toASCIISafe(tag);
      if (!v.empty()) ifd0.push_back(AsciiEntry(tt::kCopyright, v)), copyrightFromTag = true;
    }
  }
  if (!artistFromTag) {
    std::string v = toASCIISafe(!who.empty() ? who : ifd0Text(tt::kArtist));
    if (!v.empty()) ifd0.push_back(AsciiEntry(tt::kArtist, v));
  }
  if (!copyrightFromTag) {
    std::string v = toASCIISafe(!rights.empty() ? rights : ifd0Text(tt::kCopyright));
    if (!v.empty()) ifd0.push_back(AsciiEntry(tt::kCopyright, v));
  }

  // IFD0 carries one more entry, the pointer to the EXIF directory.
  ifd0.push_back(LongEntry(tt::kExifIFD, 0));
  // The block starts after the 8-byte TIFF header. A 32-bit value always fits the field, so the
  // size measured with the placeholder 0 still holds once the real offset replaces it; the pointer
  // must stay the last element until then.
  const std::uint32_t exifOffset = 8 + IfdBlockSize(ifd0);
  ifd0.back() = LongEntry(tt::kExifIFD, exifOffset);

  Bytes out;
  AppendText(out, kExifIdent);
  // The length is given because the text ends in a NUL that a plain literal conversion would drop.
  AppendText(out, std::string_view("II\x2A\0", 4));
  AppendU32(out, 8, Endian::Little);
  // This buffer begins at offset 8 of the TIFF data. Offsets count from the "II", not from the
  // identifier in front of it.
  Bytes tiff;
  writeIFDBlock(tiff, 8, ifd0, 0);
  writeIFDBlock(tiff, exifOffset, exif, 0);
  out.insert(out.end(), tiff.begin(), tiff.end());
  if (out.size() > kMaxSegmentPayload) return {};
  return out;
}

// Drops EXIF and XMP segments and all APP13 ones even when the matching new payload is empty, so
// passing nothing removes the old data. APP1 segments with other identifiers stay.
Bytes ReplaceJpegMetadataSegments(std::span<const std::uint8_t> jpeg,
                                  std::span<const std::uint8_t> exif,
                                  std::span<const std::uint8_t> xmp,
                                  std::span<const std::uint8_t> iptc) {
  auto isMetadata = [](const JpegSegment& seg) {
    ByteView payload(seg.payload);
    return (seg.marker == kMarkerApp1 && payload.startsWith(0, kExifIdent)) ||
           (seg.marker == kMarkerApp1 && payload.startsWith(0, kXmpIdent)) ||
           seg.marker == kMarkerApp13;
  };
  return RewriteJpegMetadataSegments(jpeg, isMetadata, exif, xmp, iptc);
}

Bytes RewriteJpegMetadataSegments(std::span<const std::uint8_t> jpeg,
                                  const std::function<bool(const JpegSegment&)>& drop,
                                  std::span<const std::uint8_t> exif,
                                  std::span<const std::uint8_t> xmp,
                                  std::span<const std::uint8_t> iptc) {
  // Input that is not a JPEG comes back as an unchanged copy.
  if (jpeg.size() < 4 || !IsJpeg(jpeg)) return Bytes(jpeg.begin(), jpeg.end());
  ByteView data(jpeg);
  Bytes kept;
  bool firstKeptIsApp0 = false;
  std::size_t app0End = 0;
  std::uint64_t walkEnd = WalkJpegSegments(data, [&](const JpegSegment& seg) {
    if (!drop(seg)) {
      // JFIF expects its APP0 segment right after the start marker, so new segments go behind it.
      // While kept is empty, the segment's own length is also its end within kept.
      if (kept.empty() && seg.marker == kMarkerApp0) {
        firstKeptIsApp0 = true;
        app0End = seg.end - seg.start;
      }
      kept.insert(kept.end(), jpeg.begin() + seg.start, jpeg.begin() + seg.end);
    }
    // On to the start of scan: some cameras place their XMP after the frame header, and it must
    // be replaced there, not left beside the new one.
    return true;
  });
  Bytes fresh;
  auto add = [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
    // A payload too long for the 16-bit length field is left out; the other segments are still
    // written.
    if (payload.empty() || payload.size() > kMaxSegmentPayload) return;
    fresh.push_back(0xFF);
    fresh.push_back(marker);
    // The length counts its own two bytes: a payload of 100 bytes is stored as 102.
    AppendU16(fresh, static_cast<std::uint16_t>(payload.size() + 2), Endian::Big);
    fresh.insert(fresh.end(), payload.begin(), payload.end());
  };
  add(kMarkerApp1, exif);
  add(kMarkerApp1, xmp);
  add(kMarkerApp13, iptc);
  std::size_t insertAt = firstKeptIsApp0 && app0End <= kept.size() ? app0End : 0;
  Bytes out{0xFF, 0xD8};
  out.reserve(jpeg.size() + fresh.size());
  out.insert(out.end(), kept.begin(), kept.begin() + insertAt);
  out.insert(out.end(), fresh.begin(), fresh.end());
  out.insert(out.end(), kept.begin() + insertAt, kept.end());
  // Everything from the point where the walk stopped is copied byte for byte, so the image data is
  // not re-encoded.
  out.insert(out.end(), jpeg.begin() + walkEnd, jpeg.end());
  return out;
}

}  // namespace engine
