#pragma once
// Reading race tags out of XMP text (sidecars and embedded packets) with the shared patterns;
// the catalogue's metadata reader uses the same patterns.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace engine {

// Compiled once, read-only afterwards.
struct XmpPatterns {
  re2::RE2 reXmpDescBlock{R"((?is)[ \t]*<dc:description\b[^>]*>.*?</dc:description>\s*)"};
  re2::RE2 reXmpDescBody{R"((?is)<dc:description\b[^>]*>(.*?)</dc:description>)"};
  re2::RE2 reXmpTitleBody{R"((?is)<dc:title\b[^>]*>(.*?)</dc:title>)"};
  re2::RE2 reXmpHeadlineBody{R"((?is)<photoshop:Headline\b[^>]*>(.*?)</photoshop:Headline>)"};
  // Our own element, with its content; the empty element (also self-closing) is a clear's mark.
  re2::RE2 reXmpKorvaneTag{
      R"((?is)<korvane:Tag\b[^>]*/>|<korvane:Tag\b(?:[^>]*[^/>])?>(.*?)</korvane:Tag>)"};
  // The same property as an attribute of rdf:Description, as some programs rewrite it.
  re2::RE2 reXmpKorvaneTagAttr{R"re((?s)\skorvane:Tag\s*=\s*(?:"([^"]*)"|'([^']*)'))re"};
  re2::RE2 reXmpLiBody{R"((?is)<rdf:li\b[^>]*>(.*?)</rdf:li>)"};
  re2::RE2 reAnyXMLTag{R"(<[^>]+>)"};
  // What cameras write into the description by themselves: a maker's name, "<maker> DIGITAL
  // CAMERA", a DCF version marker, or the file's own path on the card (DCIM\100GOPRO\...).
  re2::RE2 reCameraBoilerTag{
      R"((?i)^(OLYMPUS DIGITAL CAMERA|SONY DSC|SONY CAM|NIKON|CANON|FUJIFILM|LEICA|PENTAX|PANASONIC|)"
      R"((?:[a-z][a-z0-9&.+-]*\s+){1,3}DIGITAL\s+CAMERA|DCF(?:\s*\d+(?:\.\d+)?)?|)"
      R"([\\/]?DCIM(?:[\\/].*)?)\s*$)"};
};
const XmpPatterns& xmpPatterns();

// A race tag is a bib and a few names; anything longer read from a file is cut to this (at a
// character boundary), so one damaged sidecar cannot swell every state payload.
inline constexpr std::size_t kMaxRaceTagBytes = 1024;
// Joins a photo's keywords into one tag.
inline constexpr std::string_view kKeywordSeparator = " \xC2\xB7 ";

// Control characters made blanks, trimmed and cut to kMaxRaceTagBytes at a character boundary:
// the tag as it is written and as it reads back.
std::string CapRaceTag(std::string_view text);

// CapRaceTag, and empty when the whole text is a camera's fixed description.
std::string cleanCompetitorTag(std::string_view text);

// Markup removed (every <...> dropped).
std::string StripXmlTags(std::string_view text);

// The first korvane:Tag element's (or attribute's) text, cleaned; empty when none.
std::string extractKorvaneTagFromXmpText(std::string_view xmp);
// Whether the packet holds our own tag property at all: an empty one is the mark a clear
// leaves, so that keywords, a headline or a title another program wrote are not read as a tag.
bool HasKorvaneTag(std::string_view xmp);
std::string extractDescriptionFromXmpText(std::string_view xmp);
// The keywords (the items of the first dc:subject), each cleaned; a camera's fixed text and
// blank items are left out.
std::vector<std::string> KeywordsFromXmpText(std::string_view xmp);
// The keywords joined by kKeywordSeparator.
std::string extractSubjectFromXmpText(std::string_view xmp);
// What a packet says of the tag: our own property when it is there (empty: cleared), else the
// first of description, keywords, headline, title that holds a tag; nullopt when it says
// nothing (so a JPEG's other fields may be read).
std::optional<std::string> TagInXmpText(std::string_view xmp);
// TagInXmpText, empty when none.
std::string extractAnyTagFromXmpText(std::string_view xmp);

}  // namespace engine
