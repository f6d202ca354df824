// The XMP side of the metadata writer: reading a source packet's descriptive fields with expat
// and building our one-line packet.

#include <expat.h>

#include <algorithm>
#include <memory>

#include "base/html.h"
#include "base/text.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_writer.h"
#include "engine/xmp_tags.h"

namespace engine {

namespace {

// "dc:creator" gives "creator"; a name without a colon is returned whole. Matching therefore
// ignores which prefix a packet uses.
std::string_view LocalName(std::string_view name) {
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Carries what expat's callbacks share: the local names of the open elements, the list property
// being read, and the text gathered since the last tag. Start and End both flush that text before
// they touch the stack, so it is credited to the element that was open when it arrived.
struct XmpParseState {
  parsedXmp out;
  std::vector<std::string> stack;
  std::string container;
  std::string text;

  // The first value in document order wins, whether it came from an attribute or an element.
  static void FillOnce(std::string& field, std::string_view v) {
    if (field.empty()) field = std::string(v);
  }

  // Expat may deliver one run of text in several pieces, so it is stored only here, once a tag
  // ends the run. Blank runs, such as the indentation between elements, are dropped.
  void FlushText() {
    std::string t = base::Trim(text);
    text.clear();
    if (t.empty() || stack.empty()) return;
    const std::string& top = stack.back();
    // A list item's own name does not tell which property it belongs to; container does.
    if (top == "li") {
      if (container == "creator") out.creators.push_back(t);
      if (container == "rights") out.rights.push_back(t);
      if (container == "subject") out.subjects.push_back(t);
      if (container == "title") out.titles.push_back(t);
      if (container == "description") out.descriptions.push_back(t);
    } else if (top == "City") {
      FillOnce(out.city, t);
    } else if (top == "Label") {
      FillOnce(out.label, t);
    } else if (top == "Credit") {
      FillOnce(out.credit, t);
    } else if (top == "Rating") {
      FillOnce(out.rating, t);
    } else if (top == "Country") {
      FillOnce(out.country, t);
    } else if (top == "Headline") {
      FillOnce(out.headline, t);
    }
  }

  static void XMLCALL Start(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<XmpParseState*>(user);
    s->FlushText();
    std::string local(LocalName(name));
    // The comparison is case-sensitive, so the enclosing rdf:Description does not count as a
    // description.
    if (local == "creator" || local == "rights" || local == "subject" || local == "title" ||
        local == "description") {
      s->container = local;
    }
    // These simple properties may also be written as attributes, which produce no text for
    // FlushText to collect.
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
      std::string_view attr = LocalName(attrs[i]);
      std::string value = base::Trim(attrs[i + 1]);
      if (value.empty()) continue;
      if (attr == "Label") FillOnce(s->out.label, value);
      if (attr == "Rating") FillOnce(s->out.rating, value);
      if (attr == "Headline") FillOnce(s->out.headline, value);
    }
    s->stack.push_back(std::move(local));
  }

  static void XMLCALL End(void* user, const XML_Char*) {
    auto* s = static_cast<XmpParseState*>(user);
    s->FlushText();
    if (s->stack.empty()) return;
    // Closing an rdf:li or rdf:Bag leaves the container set, so the next item of the same list is
    // still recognised. It ends only with the property's own element, for example at
    // </dc:subject>.
    if (s->stack.back() == s->container) s->container.clear();
    s->stack.pop_back();
  }

  static void XMLCALL Text(void* user, const XML_Char* data, int len) {
    // The data from expat has no terminating zero; len is its only bound.
    static_cast<XmpParseState*>(user)->text.append(data, static_cast<std::size_t>(len));
  }
};

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// An empty value writes nothing, not even the tags. Only value is escaped; open and close go in as
// raw markup.
void Element(std::string& out, std::string_view open, std::string_view value,
             std::string_view close) {
  if (value.empty()) return;
  out += open;
  out += XmpText(value);
  out += close;
}

}  // namespace

// XML 1.0 allows no control characters below 32 except tab, line feed and carriage return, not
// even as escapes, so the rest are removed before escaping. Working byte by byte is fine because
// every byte of a multi-byte UTF-8 character is 0x80 or above.
std::string XmpText(std::string_view value) {
  std::string text = base::SanitizeUtf8(value);
  std::erase_if(text, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 32 && b != '\t' && b != '\n' && b != '\r';
  });
  return base::HtmlEscape(text);
}

// Failure is not reported: an empty packet or a parser that cannot be created gives empty fields,
// and malformed XML gives what was stored up to the error.
parsedXmp parseSourceXmp(std::string_view packet) {
  XmpParseState state;
  if (packet.empty()) return state.out;
  // Created without namespace processing, so names arrive with their prefixes, as LocalName
  // expects.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return state.out;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), &XmpParseState::Start, &XmpParseState::End);
  XML_SetCharacterDataHandler(parser.get(), &XmpParseState::Text);
  // Stops at the first token error; what was read before it stays.
  XML_Parse(parser.get(), packet.data(),
            static_cast<int>(std::min<std::size_t>(packet.size(), INT32_MAX)), 1);
  return state.out;
}

// Explicit arguments win over the source's values, which are read only when preserve is set and
// src is given. Returns empty bytes when the packet does not fit one segment, so the caller must
// check for that.
Bytes BuildXmpApp1Payload(const ExtractedMetadata* src, bool preserve, std::string_view author,
                          std::string_view copyright, std::string_view tagText,
                          std::string_view target) {
  const std::string t = NormalizeTagTarget(target);
  parsedXmp p;
  if (preserve && src) p = parseSourceXmp(AsText(src->XmpXML));

  std::string who = base::Trim(author);
  // Several source creators become one entry: "A" and "B" give "A, B".
  if (who.empty()) {
    for (size_t i = 0; i < p.creators.size(); ++i) who += (i ? ", " : "") + p.creators[i];
  }
  std::string rights = base::Trim(copyright);
  if (rights.empty() && !p.rights.empty()) rights = p.rights.front();
  std::string text = base::Trim(tagText);
  // A source cleared by us (its empty korvane:Tag) has no tag: its description does not stand
  // in for one.
  const std::string_view sourceXmp = preserve && src ? AsText(src->XmpXML) : std::string_view();
  // Comparing with an empty string is false for nullopt, so a source that merely says nothing
  // about a tag does not count as cleared.
  const bool sourceCleared = text.empty() && TagInXmpText(sourceXmp) == std::string();
  if (text.empty() && !sourceCleared && !p.descriptions.empty()) text = p.descriptions.front();
  const bool all = t == "iptc_all" || t == "all";
  std::vector<std::string> subjects = p.subjects;
  // The source's keywords may hold the tag already (a copy of a tagged photo): it goes in once.
  if ((t == "iptc_keywords" || all) && !text.empty() &&
      std::find(subjects.begin(), subjects.end(), text) == subjects.end()) {
    subjects.push_back(text);
  }
  std::string title = p.titles.empty() ? "" : p.titles.front();
  // The tag replaces the source's title only for a matching target; an empty tag leaves that title
  // in place. The headline below follows the same rule.
  if ((t == "iptc_title" || all) && !text.empty()) title = text;
  std::string headline = p.headline;
  if ((t == "iptc_headline" || all) && !text.empty()) headline = text;

  std::string x;
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"";
  x += kRdfNamespace;
  x += "\"><rdf:Description rdf:about=\"\" xmlns:dc=\"";
  x += kDcNamespace;
  x += "\" xmlns:xmp=\"";
  x += kXmpBasicNamespace;
  x += "\" xmlns:photoshop=\"";
  x += kPhotoshopNamespace;
  // Every prefix used further down must be declared on this element, or the packet is not
  // namespace-well-formed.
  x += "\" xmlns:korvane=\"";
  x += kKorvaneXmpNamespace;
  x += "\">";
  Element(x, "<xmp:CreatorTool>", kCreatorSoftware, "</xmp:CreatorTool>");
  Element(x, "<dc:creator><rdf:Seq><rdf:li>", who, "</rdf:li></rdf:Seq></dc:creator>");
  Element(x, "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">", rights,
          "</rdf:li></rdf:Alt></dc:rights>");
  // Without this check, a photo with no keywords would get an empty rdf:Bag.
  if (!subjects.empty()) {
    x += "<dc:subject><rdf:Bag>";
    for (const auto& s : subjects) Element(x, "<rdf:li>", s, "</rdf:li>");
    x += "</rdf:Bag></dc:subject>";
  }
  Element(x, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">", title,
          "</rdf:li></rdf:Alt></dc:title>");
  // For other targets the source's description is not carried over here, but the text still
  // reaches korvane:Tag below.
  if (TargetWritesXmpDescription(t)) {
    Element(x, "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">", text,
            "</rdf:li></rdf:Alt></dc:description>");
  }
  Element(x, "<xmp:Rating>", p.rating, "</xmp:Rating>");
  Element(x, "<xmp:Label>", p.label, "</xmp:Label>");
  Element(x, "<photoshop:Headline>", headline, "</photoshop:Headline>");
  Element(x, "<photoshop:City>", p.city, "</photoshop:City>");
  Element(x, "<photoshop:Country>", p.country, "</photoshop:Country>");
  Element(x, "<photoshop:Credit>", p.credit, "</photoshop:Credit>");
  // Element skips an empty text, so the clear's mark has to be appended by hand afterwards.
  Element(x, "<korvane:Tag>", text, "</korvane:Tag>");
  // Without a tag, the keywords, headline or title carried over would read as one: the empty
  // korvane:Tag says the photo has none, as the cleared source did.
  if (text.empty() &&
      (sourceCleared || !extractAnyTagFromXmpText(x + "</rdf:Description>").empty()))
    x += "<korvane:Tag></korvane:Tag>";
  x += "</rdf:Description></rdf:RDF></x:xmpmeta>";

  Bytes out;
  AppendText(out, kXmpIdent);
  AppendText(out, x);
  // A JPEG segment's 16-bit length counts its own two bytes, leaving 65535 - 2 = 65533 for the
  // payload, identifier included. A larger packet is dropped whole, since a cut one would not be
  // valid XML.
  if (out.size() > 65533) return {};
  return out;
}

}  // namespace engine
