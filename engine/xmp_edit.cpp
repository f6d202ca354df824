#include "engine/xmp_edit.h"

#include <expat.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/html.h"
#include "base/text.h"
#include "engine/metadata_writer.h"
#include "engine/xmp_tags.h"

namespace engine {

namespace {

constexpr std::string_view kErrSidecarLayout = "file XMP non riconosciuto: manca </rdf:RDF>";
constexpr std::string_view kErrXmpEdit = "metadati XMP illeggibili: tag non scritto";

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

re2::StringPiece Piece(std::string_view s) {
  return re2::StringPiece(s.data(), s.size());
}

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first match of `re` in text (whole match), if any.
std::optional<Range> Find(const re2::RE2& re, std::string_view text, std::size_t from = 0) {
  re2::StringPiece m;
  re2::StringPiece in = Piece(text);
  if (from > text.size() || !re.Match(in, from, text.size(), re2::RE2::UNANCHORED, &m, 1))
    return std::nullopt;
  auto begin = static_cast<std::size_t>(m.data() - text.data());
  return Range{begin, begin + m.size()};
}

// An element <qname ...>...</qname> or <qname .../>.
const re2::RE2& ElementPattern(std::string_view qname) {
  static const std::vector<std::pair<std::string, std::unique_ptr<re2::RE2>>> kPatterns = [] {
    std::vector<std::pair<std::string, std::unique_ptr<re2::RE2>>> v;
    for (std::string q : {"dc:description", "dc:subject", "dc:title", "dc:creator", "dc:rights",
                          "photoshop:Headline", "korvane:Tag"}) {
      std::string re = "(?is)<" + q + "\\b[^>]*/>|<" + q + "\\b[^>]*>.*?</" + q + ">";
      v.emplace_back(q, std::make_unique<re2::RE2>(re));
    }
    return v;
  }();
  for (const auto& [q, re] : kPatterns) {
    if (q == qname) return *re;
  }
  static const re2::RE2 kNever("$^");
  return kNever;
}

// The attribute form `qname="value"` inside an rdf:Description start tag.
const re2::RE2& AttributePattern(std::string_view qname) {
  static const re2::RE2 kHeadline(R"((?s)\s+photoshop:Headline\s*=\s*("[^"]*"|'[^']*'))");
  static const re2::RE2 kTag(R"((?s)\s+korvane:Tag\s*=\s*("[^"]*"|'[^']*'))");
  return qname == "korvane:Tag" ? kTag : kHeadline;
}

std::string_view NamespaceOf(std::string_view prefix) {
  if (prefix == "dc") return kDcNamespace;
  if (prefix == "photoshop") return kPhotoshopNamespace;
  return kKorvaneXmpNamespace;
}

// The start tag beginning at `at` ("<...>"), as text.
std::string_view StartTagAt(std::string_view text, std::size_t at) {
  auto end = text.find('>', at);
  return end == std::string_view::npos ? text.substr(at) : text.substr(at, end - at + 1);
}

bool Declares(std::string_view startTag, std::string_view prefix) {
  std::string needle = "xmlns:" + std::string(prefix);
  for (auto p = startTag.find(needle); p != std::string_view::npos;
       p = startTag.find(needle, p + 1)) {
    auto q = p + needle.size();
    while (q < startTag.size() && (startTag[q] == ' ' || startTag[q] == '\t' ||
                                   startTag[q] == '\n' || startTag[q] == '\r'))
      ++q;
    if (q < startTag.size() && startTag[q] == '=') return true;
  }
  return false;
}

// Adds xmlns:prefix to the rdf:Description start tag at `descAt` unless it or the enclosing
// rdf:RDF / x:xmpmeta start tags declare it already.
void EnsureNamespace(std::string& text, std::size_t descAt, std::string_view prefix) {
  std::string_view view = text;
  if (Declares(StartTagAt(view, descAt), prefix)) return;
  for (std::string_view outer : {"<rdf:RDF", "<x:xmpmeta", "<x:xapmeta"}) {
    auto at = view.rfind(outer, descAt);
    if (at != std::string_view::npos && Declares(StartTagAt(view, at), prefix)) return;
  }
  std::string decl =
      " xmlns:" + std::string(prefix) + "=\"" + std::string(NamespaceOf(prefix)) + "\"";
  text.insert(descAt + std::string_view("<rdf:Description").size(), decl);
}

// The first top-level rdf:Description (a child of rdf:RDF) that has an end tag: where its
// start tag begins and where its end tag begins. A nested Description (the value of a struct
// property, or an item of a list) closes first, but a property put there would belong to the
// struct and no reader would find it on the resource.
struct DescriptionSpan {
  std::size_t open = 0;
  std::size_t close = 0;
};
std::optional<DescriptionSpan> TopLevelDescription(std::string_view text) {
  static const re2::RE2 kDescriptionTag(R"((?s)<(/?)rdf:Description\b[^>]*?(/?)>)");
  re2::StringPiece in = Piece(text), whole, endMark, selfClose;
  int depth = 0;
  std::size_t openAt = 0;
  std::size_t from = 0;
  while (from <= text.size() &&
         kDescriptionTag.Match(in, from, text.size(), re2::RE2::UNANCHORED, &whole, 1)) {
    const auto at = static_cast<std::size_t>(whole.data() - text.data());
    from = at + whole.size();
    re2::RE2::FullMatch(whole, kDescriptionTag, &endMark, &selfClose);
    if (!endMark.empty()) {
      if (depth > 0 && --depth == 0) return DescriptionSpan{openAt, at};
    } else if (selfClose.empty()) {
      if (depth++ == 0) openAt = at;
    }
  }
  return std::nullopt;
}

// Inserts `elements` (using the given prefixes) into the first top-level Description that has
// an end tag, else in a new Description before </rdf:RDF>.
base::Status InsertElements(std::string& text, std::string_view elements,
                            const std::vector<std::string>& prefixes, std::string_view indent) {
  if (auto desc = TopLevelDescription(text)) {
    text.insert(desc->close, std::string(elements) + std::string(indent));
    for (const auto& p : prefixes) EnsureNamespace(text, desc->open, p);
    return base::Ok();
  }
  auto rdfEnd = text.find("</rdf:RDF>");
  if (rdfEnd == std::string::npos) return base::Error{std::string(kErrSidecarLayout)};
  std::string desc = "<rdf:Description rdf:about=\"\"";
  for (const auto& p : prefixes) desc += " xmlns:" + p + "=\"" + std::string(NamespaceOf(p)) + "\"";
  desc += ">" + std::string(indent.empty() ? "" : "\n") + std::string(elements) +
          std::string(indent) + "</rdf:Description>";
  if (!indent.empty()) desc = "  " + desc + "\n ";
  text.insert(rdfEnd, desc);
  return base::Ok();
}

std::string AltElement(std::string_view qname, std::string_view value) {
  return "<" + std::string(qname) + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmpText(value) +
         "</rdf:li></rdf:Alt></" + std::string(qname) + ">";
}

std::string SimpleElement(std::string_view qname, std::string_view value) {
  return "<" + std::string(qname) + ">" + XmpText(value) + "</" + std::string(qname) + ">";
}

std::string PrefixOf(std::string_view qname) {
  return std::string(qname.substr(0, qname.find(':')));
}

class PacketEditor {
 public:
  explicit PacketEditor(std::string text) : text_(std::move(text)) {}

  // Replaces the first element (or the attribute form) or queues the element for insertion.
  void Set(std::string_view qname, const std::string& element, std::string_view value) {
    if (auto r = Find(ElementPattern(qname), text_)) {
      text_.replace(r->begin, r->end - r->begin, element);
      return;
    }
    if (qname == "photoshop:Headline" || qname == "korvane:Tag") {
      if (SetAttribute(qname, value)) return;
    }
    pending_ += element;
    prefixes_.push_back(PrefixOf(qname));
  }

  // Replaces every element (and attribute form) already there; adds none.
  void Replace(std::string_view qname, const std::string& element, std::string_view value) {
    std::size_t from = 0;
    while (auto r = Find(ElementPattern(qname), text_, from)) {
      text_.replace(r->begin, r->end - r->begin, element);
      from = r->begin + element.size();
    }
    if (qname == "korvane:Tag") (void)SetAttribute(qname, value);
  }

  // Removes every element (and attribute form) whose value satisfies `match`.
  template <class Match>
  void Remove(std::string_view qname, Match match) {
    std::size_t from = 0;
    while (auto r = Find(ElementPattern(qname), text_, from)) {
      std::string_view el = std::string_view(text_).substr(r->begin, r->end - r->begin);
      if (match(el)) {
        text_.erase(r->begin, r->end - r->begin);
        from = r->begin;
      } else {
        from = r->end;
      }
    }
    if (qname == "photoshop:Headline" || qname == "korvane:Tag") {
      re2::StringPiece whole, value;
      std::size_t fromAttr = 0;
      while (fromAttr <= text_.size() &&
             AttributePattern(qname).Match(Piece(text_), fromAttr, text_.size(),
                                           re2::RE2::UNANCHORED, &whole, 1)) {
        auto begin = static_cast<std::size_t>(whole.data() - text_.data());
        std::string_view attr(whole.data(), whole.size());
        auto eq = attr.find('=');
        std::string_view quoted = base::TrimView(attr.substr(eq + 1));
        std::string v = base::HtmlUnescape(quoted.substr(1, quoted.size() - 2));
        if (match("<x>" + base::HtmlEscape(v) + "</x>")) {
          text_.erase(begin, whole.size());
          fromAttr = begin;
        } else {
          fromAttr = begin + whole.size();
        }
      }
    }
  }

  // Adds one keyword to dc:subject unless it is there already.
  void AddSubject(std::string_view value) {
    std::string item = "<rdf:li>" + XmpText(value) + "</rdf:li>";
    if (auto r = Find(ElementPattern("dc:subject"), text_)) {
      std::string_view el = std::string_view(text_).substr(r->begin, r->end - r->begin);
      if (ItemValues(el).count(std::string(value))) return;
      auto bagEnd = el.find("</rdf:Bag>");
      if (bagEnd != std::string_view::npos) {
        text_.insert(r->begin + bagEnd, item);
        return;
      }
      text_.replace(r->begin, r->end - r->begin,
                    "<dc:subject><rdf:Bag>" + item + "</rdf:Bag></dc:subject>");
      return;
    }
    pending_ += "<dc:subject><rdf:Bag>" + item + "</rdf:Bag></dc:subject>";
    prefixes_.push_back("dc");
  }

  // Removes keyword items equal to `value`; an emptied dc:subject goes too.
  void RemoveSubject(std::string_view value) {
    auto r = Find(ElementPattern("dc:subject"), text_);
    if (!r) return;
    std::string el = text_.substr(r->begin, r->end - r->begin);
    std::string kept;
    re2::StringPiece in = Piece(el);
    const re2::RE2& li = xmpPatterns().reXmpLiBody;
    re2::StringPiece m;
    std::size_t pos = 0;
    bool any = false, removed = false;
    while (li.Match(in, pos, el.size(), re2::RE2::UNANCHORED, &m, 1)) {
      auto begin = static_cast<std::size_t>(m.data() - el.data());
      kept += el.substr(pos, begin - pos);
      std::string_view item(m.data(), m.size());
      if (ItemText(item) == value) {
        removed = true;
      } else {
        kept += item;
        any = true;
      }
      pos = begin + m.size();
    }
    if (!removed) return;
    kept += el.substr(pos);
    text_.replace(r->begin, r->end - r->begin, any ? kept : "");
  }

  base::Status Finish(std::string_view indent) {
    if (pending_.empty()) return base::Ok();
    return InsertElements(text_, pending_, prefixes_, indent);
  }

  const std::string& text() const { return text_; }

  // The unescaped, trimmed text of one element's first rdf:li (or its whole content).
  static std::string FirstValue(std::string_view element) {
    re2::StringPiece li;
    if (re2::RE2::PartialMatch(Piece(element), xmpPatterns().reXmpLiBody, &li)) {
      return base::Trim(base::HtmlUnescape(StripXmlTags(std::string_view(li.data(), li.size()))));
    }
    return base::Trim(base::HtmlUnescape(StripXmlTags(element)));
  }

 private:
  static std::string ItemText(std::string_view item) {
    return base::Trim(base::HtmlUnescape(StripXmlTags(item)));
  }

  static std::set<std::string> ItemValues(std::string_view element) {
    std::set<std::string> out;
    re2::StringPiece in = Piece(element), item;
    while (re2::RE2::FindAndConsume(&in, xmpPatterns().reXmpLiBody, &item)) {
      out.insert(ItemText(std::string_view(item.data(), item.size())));
    }
    return out;
  }

  bool SetAttribute(std::string_view qname, std::string_view value) {
    re2::StringPiece whole;
    if (!AttributePattern(qname).Match(Piece(text_), 0, text_.size(), re2::RE2::UNANCHORED, &whole,
                                       1))
      return false;
    auto begin = static_cast<std::size_t>(whole.data() - text_.data());
    text_.replace(begin, whole.size(), " " + std::string(qname) + "=\"" + XmpText(value) + "\"");
    return true;
  }

  std::string text_;
  std::string pending_;
  std::vector<std::string> prefixes_;
};

}  // namespace

bool IsWellFormedXmp(std::string_view text) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", ' '));
  if (!parser || text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  return XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
}

std::string SidecarDescriptionBlock(std::string_view tag) {
  return "   <dc:description>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + XmpText(tag) +
         "</rdf:li>\n    </rdf:Alt>\n   </dc:description>";
}

std::string MinimalSidecarXmp(std::string_view tag) {
  std::string out = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  out += " <rdf:RDF xmlns:rdf=\"" + std::string(kRdfNamespace) + "\" xmlns:dc=\"" +
         std::string(kDcNamespace) + "\">\n";
  out += "  <rdf:Description rdf:about=\"\">\n";
  out += SidecarDescriptionBlock(tag) + "\n";
  out += "  </rdf:Description>\n";
  out += " </rdf:RDF>\n";
  out += "</x:xmpmeta>\n";
  return out;
}

base::Result<std::string> UpdateSidecarXmpText(std::string_view existing, std::string_view tag) {
  // A blank sidecar has nothing to keep.
  if (base::IsBlank(existing)) return tag.empty() ? std::string(existing) : MinimalSidecarXmp(tag);
  const auto& p = xmpPatterns();
  std::string text(existing);
  if (tag.empty()) {
    re2::RE2::GlobalReplace(&text, p.reXmpDescBlock, "");
  } else if (auto r = Find(p.reXmpDescBlock, text)) {
    text.replace(r->begin, r->end - r->begin, SidecarDescriptionBlock(tag) + "\n");
  } else {
    auto st = InsertElements(text, SidecarDescriptionBlock(tag) + "\n", {"dc"}, "  ");
    if (!st.ok()) return base::Error{st.error()};
  }
  // Only our own properties change: keywords, a headline or a title another program wrote stay.
  // A clear leaves an empty korvane:Tag where what is left would still read as a tag (or where
  // an own tag was), so that it is not read as one; a tag replaces that mark (or an own tag
  // another version wrote).
  PacketEditor ed(std::move(text));
  if (tag.empty()) {
    if (HasKorvaneTag(existing) || !extractAnyTagFromXmpText(ed.text()).empty()) {
      ed.Remove("korvane:Tag", [](std::string_view) { return true; });
      ed.Set("korvane:Tag", "   " + SimpleElement("korvane:Tag", "") + "\n", "");
      auto st = ed.Finish("  ");
      if (!st.ok()) return base::Error{st.error()};
    }
  } else {
    ed.Replace("korvane:Tag", SimpleElement("korvane:Tag", tag), tag);
  }
  text = ed.text();
  if (text != existing && IsWellFormedXmp(existing) && !IsWellFormedXmp(text)) {
    return base::Error{std::string(kErrXmpEdit)};
  }
  return text;
}

base::Result<std::string> EditXmpPacket(std::string_view packet, const RaceTagEdit& e) {
  PacketEditor ed{std::string(packet)};
  const std::string& t = e.target;
  const bool all = t == "iptc_all" || t == "all";
  auto holdsOld = [&](std::string_view el) {
    return !e.oldTag.empty() && PacketEditor::FirstValue(el) == e.oldTag;
  };
  if (!e.tag.empty()) {
    const bool description = TargetWritesXmpDescription(t);
    const bool title = t == "iptc_title" || all;
    const bool headline = t == "iptc_headline" || all;
    if (!e.oldTag.empty() && e.oldTag != e.tag) {
      // A replaced tag does not stay behind in the properties the new target leaves alone.
      if (!description) ed.Remove("dc:description", holdsOld);
      if (!title) ed.Remove("dc:title", holdsOld);
      if (!headline) ed.Remove("photoshop:Headline", holdsOld);
      ed.RemoveSubject(e.oldTag);
    }
    if (description) ed.Set("dc:description", AltElement("dc:description", e.tag), e.tag);
    if (t == "iptc_keywords" || all) ed.AddSubject(e.tag);
    if (title) ed.Set("dc:title", AltElement("dc:title", e.tag), e.tag);
    if (headline) ed.Set("photoshop:Headline", SimpleElement("photoshop:Headline", e.tag), e.tag);
    ed.Set("korvane:Tag", SimpleElement("korvane:Tag", e.tag), e.tag);
  } else {
    auto any = [](std::string_view) { return true; };
    ed.Remove("korvane:Tag", any);
    ed.Remove("dc:description", holdsOld);
    ed.Remove("dc:title", holdsOld);
    ed.Remove("photoshop:Headline", holdsOld);
    if (!e.oldTag.empty()) ed.RemoveSubject(e.oldTag);
    if (e.markClear) ed.Set("korvane:Tag", SimpleElement("korvane:Tag", ""), "");
  }
  // A packet with no place for the mark (no Description, no </rdf:RDF>) is cleared without it
  // when what is left reads no tag; else the clear cannot be made.
  const bool canGoWithoutMark = e.tag.empty() && !TagInXmpText(ed.text()).has_value();
  if (!e.author.empty()) {
    std::string el =
        "<dc:creator><rdf:Seq><rdf:li>" + XmpText(e.author) + "</rdf:li></rdf:Seq></dc:creator>";
    ed.Set("dc:creator", el, e.author);
  }
  if (!e.copyright.empty()) ed.Set("dc:rights", AltElement("dc:rights", e.copyright), e.copyright);
  auto st = ed.Finish("");
  if (!st.ok() && !(e.markClear && canGoWithoutMark)) return base::Error{std::string(kErrXmpEdit)};
  if (IsWellFormedXmp(packet) && !IsWellFormedXmp(ed.text()))
    return base::Error{std::string(kErrXmpEdit)};
  return ed.text();
}

}  // namespace engine
