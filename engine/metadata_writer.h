#pragma once
// Metadata of the JPEGs we write: the EXIF, XMP and IPTC payloads rebuilt from the source's
// values and the race tag, and the swap of those segments in a JPEG without touching the image
// data. Pure functions, safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/byte_view.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_reader.h"

namespace engine {

struct MetadataSettings {
  bool PreserveOriginal = false;
  std::string Author;
  std::string Copyright;
  std::string TagDescription;
  std::string TagTarget;
};

// The "metadata" object: "preserveOriginal", "author", "copyright", "tagDescription",
// "tagTarget"; members of the wrong type count as absent.
base::Json MetadataSettingsJson(const MetadataSettings& s);
MetadataSettings MetadataSettingsFromJson(const base::Json& j);

inline constexpr std::string_view kCreatorSoftware = "Korvane by Ostrana v1.0.0";
// The product's own XMP namespace (the maker's web host), where `korvane:Tag` lives.
inline constexpr std::string_view kMakerWebHost = "ostrana.invalid";
inline constexpr std::string_view kKorvaneXmpNamespace = "https://ostrana.invalid/korvane/ns/1.0/";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kXmpBasicNamespace = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kPhotoshopNamespace = "http://ns.adobe.com/photoshop/1.0/";

// Race tag targets (compared trimmed and lower-cased).
inline constexpr std::string_view kDefaultTagTarget = "exif_desc";
std::string NormalizeTagTarget(std::string_view target);
// Targets whose tag goes to ImageDescription + UserComment (and dc:description in XMP).
bool TargetWritesExifDescription(std::string_view target);
// Targets whose tag goes to dc:description in XMP.
bool TargetWritesXmpDescription(std::string_view target);
// The record-2 IPTC datasets that receive the tag under a (normalised) target.
std::vector<std::uint8_t> IptcDatasetsForTarget(std::string_view target);

// A race-tag edit of a photo's existing XMP packet or IPTC block.
struct RaceTagEdit {
  std::string tag;     // trimmed; empty clears
  std::string oldTag;  // the tag being cleared or replaced: fields holding it that the new tag
                       // does not set are removed
  std::string target;  // normalised
  std::string author;
  std::string copyright;
  // A clear leaves an empty korvane:Tag: without it the packet's other fields (another
  // program's keywords, say) would be read as the tag.
  bool markClear = false;
};

// One directory entry to write; `data` is already little-endian.
struct tiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t typ = 0;
  std::uint32_t count = 0;
  Bytes data;
};

// Appends a little-endian directory placed at `dirOffset` (from the TIFF header): entries
// sorted by tag, next-directory offset, then the data area of the values over 4 bytes.
void writeIFDBlock(Bytes& out, std::uint32_t dirOffset, std::vector<tiffEntry> entries,
                   std::uint32_t next);
// The size writeIFDBlock will use for these entries (directory plus data area).
std::uint32_t IfdBlockSize(const std::vector<tiffEntry>& entries);

tiffEntry AsciiEntry(std::uint16_t tag, std::string_view text);
tiffEntry ShortEntry(std::uint16_t tag, std::uint16_t v);
tiffEntry LongEntry(std::uint16_t tag, std::uint32_t v);

// EXIF APP1 payload ("Exif\0\0" + TIFF); empty when it would not fit in one segment.
// `orientation` is the value to record (1 for freshly encoded, upright pixels). Our software
// mark is written only for pictures we made (`ours`): a photo we merely tag must never pass
// for one of our outputs.
Bytes BuildExifApp1Payload(const ExtractedMetadata* src, int width, int height, bool preserve,
                           std::string_view author, std::string_view copyright,
                           std::string_view tagText, std::string_view target, int orientation = 1,
                           bool ours = true);

// Values read from a source XMP packet.
struct parsedXmp {
  std::vector<std::string> creators, rights, subjects, titles, descriptions;
  std::string rating, label, headline, city, country, credit;
};
parsedXmp parseSourceXmp(std::string_view packet);

// A text as XMP element content: & ' < > " escaped; control characters that XML does not allow
// (all below 32 but tab, line feed, carriage return) dropped and invalid UTF-8 replaced, so the
// packet stays well-formed whatever the tag holds.
std::string XmpText(std::string_view value);

// XMP APP1 payload (identifier + packet); empty when it would not fit in one segment.
Bytes BuildXmpApp1Payload(const ExtractedMetadata* src, bool preserve, std::string_view author,
                          std::string_view copyright, std::string_view tagText,
                          std::string_view target);

// APP13 payload: the existing one unchanged when nothing IPTC is asked for, else a new block.
Bytes BuildIptcApp13Payload(std::span<const std::uint8_t> existing, std::string_view tagText,
                            std::string_view target, std::string_view author,
                            std::string_view copyright);

// Drops every EXIF APP1, XMP APP1 and APP13 segment before the start of scan (also those after
// the frame header) and inserts the non-empty payloads after SOI (after APP0 when it comes
// first). Image data is copied unchanged; non-JPEG input is
// returned as it is.
Bytes ReplaceJpegMetadataSegments(std::span<const std::uint8_t> jpeg,
                                  std::span<const std::uint8_t> exif,
                                  std::span<const std::uint8_t> xmp,
                                  std::span<const std::uint8_t> iptc);

// The same rewrite dropping only the segments `drop` selects (the in-place tag edit replaces
// the one segment of each kind it edited and keeps any others).
Bytes RewriteJpegMetadataSegments(std::span<const std::uint8_t> jpeg,
                                  const std::function<bool(const JpegSegment&)>& drop,
                                  std::span<const std::uint8_t> exif,
                                  std::span<const std::uint8_t> xmp,
                                  std::span<const std::uint8_t> iptc);

// The caption of an APP13 block (else keywords, headline, title, another text); what was found
// before any damage.
std::string ExtractIptcCaptionFromBytes(std::span<const std::uint8_t> app13);

}  // namespace engine
