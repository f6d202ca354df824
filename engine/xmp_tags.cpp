/*
 * Finds the race tag in XMP text by pattern matching on the raw text, without an XML parser.
 * TagInXmpText sets the order: the program's own property decides when present, otherwise
 * description, keywords, headline and title are tried in turn. Candidates pass through
 * cleanCompetitorTag, which turns a camera's fixed text into an empty string so that the search
 * moves on. The private helpers hand out views into the caller's buffer, while extracted tags are
 * returned as owned strings.
 */
#include "engine/xmp_tags.h"

#include <optional>
#include <vector>

#include "base/html.h"
#include "base/text.h"
#include "engine/iptc_codec.h"

namespace engine {

namespace {

// The first capture of `re` in `text`, nullopt without a match.
re2::StringPiece Piece(std::string_view s) {
  return re2::StringPiece(s.data(), s.size());
}
std::string_view View(re2::StringPiece s) {
  return std::string_view(s.data(), s.size());
}

// The view points into text, so it is valid only while the caller's buffer lives.
std::optional<std::string_view> FirstGroup(const re2::RE2& re, std::string_view text) {
  re2::StringPiece group;
  if (!re2::RE2::PartialMatch(Piece(text), re, &group)) return std::nullopt;
  return View(group);
}

std::string Unescaped(std::string_view s) {
  return base::HtmlUnescape(s);
}

}  // namespace

const XmpPatterns& xmpPatterns() {
  static const XmpPatterns kPatterns;
  return kPatterns;
}

std::string CapRaceTag(std::string_view text) {
  // A control character (a list cell's vertical tab, a line break) is a blank: XMP cannot hold
  // most of them, and every field must carry the same text.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as controls.
    const auto b = static_cast<unsigned char>(c);
    const bool control = b < 0x20 || b == 0x7F;
    if (!control) {
      clean += c;
    } else if (!clean.empty() && clean.back() != ' ') {
      // Neighbouring controls give one blank and leading ones none: "12\v\tRossi" becomes "12
      // Rossi".
      clean += ' ';
    }
  }
  // Trimmed before the cut so outer blanks use none of the byte limit, and after it because the
  // cut may end on a blank.
  return base::Trim(CutUtf8(base::TrimView(clean), kMaxRaceTagBytes));
}

std::string cleanCompetitorTag(std::string_view text) {
  std::string t = CapRaceTag(text);
  // The pattern is anchored at both ends: "NIKON" gives an empty tag, "12 NIKON" is kept.
  if (t.empty() || re2::RE2::PartialMatch(Piece(t), xmpPatterns().reCameraBoilerTag)) return "";
  return t;
}

std::string StripXmlTags(std::string_view text) {
  std::string out(text);
  re2::RE2::GlobalReplace(&out, xmpPatterns().reAnyXMLTag, "");
  return out;
}

namespace {

// The raw value of our own property: the element's content ("" for a self-closing one), else
// the attribute's; nullopt when the packet has neither.
std::optional<std::string_view> KorvaneTagValue(std::string_view xmp) {
  const auto& p = xmpPatterns();
  re2::StringPiece whole, content;
  if (p.reXmpKorvaneTag.Match(Piece(xmp), 0, xmp.size(), re2::RE2::UNANCHORED, &whole, 1)) {
    re2::RE2::FullMatch(whole, p.reXmpKorvaneTag, &content);
    return View(content);
  }
  re2::StringPiece dq, sq;
  if (re2::RE2::PartialMatch(Piece(xmp), p.reXmpKorvaneTagAttr, &dq, &sq)) {
    // A null pointer means the double-quoted group took no part in the match. An empty
    // korvane:Tag="" has a non-null, zero-length group, so it still counts as present.
    return dq.data() ? View(dq) : View(sq);
  }
  return std::nullopt;
}

}  // namespace

std::string extractKorvaneTagFromXmpText(std::string_view xmp) {
  auto tag = KorvaneTagValue(xmp);
  return tag ? cleanCompetitorTag(Unescaped(StripXmlTags(*tag))) : "";
}

bool HasKorvaneTag(std::string_view xmp) {
  return KorvaneTagValue(xmp).has_value();
}

std::string extractDescriptionFromXmpText(std::string_view xmp) {
  const auto& p = xmpPatterns();
  auto body = FirstGroup(p.reXmpDescBody, xmp);
  if (!body) return "";
  // Camera text is not filtered here; TagInXmpText does that.
  if (auto li = FirstGroup(p.reXmpLiBody, *body)) return base::Trim(Unescaped(*li));
  return base::Trim(Unescaped(StripXmlTags(*body)));
}

std::vector<std::string> KeywordsFromXmpText(std::string_view xmp) {
  std::vector<std::string> keywords;
  auto start = xmp.find("<dc:subject>");
  if (start == std::string_view::npos) return keywords;
  std::string_view rest = xmp.substr(start);
  auto end = rest.find("</dc:subject>");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  re2::StringPiece input = Piece(rest);
  re2::StringPiece item;
  while (re2::RE2::FindAndConsume(&input, xmpPatterns().reXmpLiBody, &item)) {
    // Markup goes before unescaping, so an escaped "&lt;" in a keyword survives as text.
    std::string v = cleanCompetitorTag(Unescaped(StripXmlTags(View(item))));
    if (!v.empty()) keywords.push_back(std::move(v));
  }
  return keywords;
}

std::string extractSubjectFromXmpText(std::string_view xmp) {
  std::string joined;
  for (const std::string& k : KeywordsFromXmpText(xmp)) {
    if (!joined.empty()) joined += kKeywordSeparator;
    joined += k;
  }
  return joined;
}

// Keeps two empty outcomes apart: an empty string when our own property cleans to nothing, nullopt
// when no field holds a tag.
std::optional<std::string> TagInXmpText(std::string_view xmp) {
  const auto& p = xmpPatterns();
  // Our own property decides, also when it is empty: the photo was cleared here.
  if (auto own = KorvaneTagValue(xmp)) return cleanCompetitorTag(Unescaped(StripXmlTags(*own)));
  if (auto t = cleanCompetitorTag(extractDescriptionFromXmpText(xmp)); !t.empty()) return t;
  // The joined keywords are cleaned again, so the byte limit also holds for the whole list.
  if (auto t = cleanCompetitorTag(extractSubjectFromXmpText(xmp)); !t.empty()) return t;
  if (auto h = FirstGroup(p.reXmpHeadlineBody, xmp)) {
    if (auto t = cleanCompetitorTag(Unescaped(StripXmlTags(*h))); !t.empty()) return t;
  }
  if (auto title = FirstGroup(p.reXmpTitleBody, xmp)) {
    if (auto li = FirstGroup(p.reXmpLiBody, *title)) {
      if (auto t = cleanCompetitorTag(Unescaped(*li)); !t.empty()) return t;
    }
    if (auto t = cleanCompetitorTag(Unescaped(StripXmlTags(*title))); !t.empty()) return t;
  }
  return std::nullopt;
}

std::string extractAnyTagFromXmpText(std::string_view xmp) {
  return TagInXmpText(xmp).value_or("");
}

}  // namespace engine
