/*
 * Checks that escaping replaces markup characters and leaves accented text alone, that unescaping
 * reads well-formed and malformed references, and that unescaping undoes escaping.
 */
#include "base/html.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Html, EscapesTheFiveCharacters) {
  EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
  EXPECT_EQ(HtmlEscape("plain èé"), "plain èé");
}

TEST(Html, UnescapesLikeABrowser) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Without a semicolon the longest legacy name counts: "&notit;" reads as "&not" and then the
  // text "it;", while "&notin;" is a name of its own.
  constexpr Case kCases[] = {
      {"Rossi &amp; Bianchi", "Rossi & Bianchi"},
      {"&lt;b&gt; &quot;x&quot; &#39;y&#39; &#34;", "<b> \"x\" 'y' \""},
      {"&eacute;&Egrave;&hellip;", "éÈ…"},
      {"&#233;&#xE9;&#XE9;", "ééé"},
      {"&#128;&#x9F;", "€Ÿ"},  // Windows-1252 range
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&amp &AMP &ampx &notin; &notit;", "& & &x ∉ ¬it;"},  // legacy names without ";"
      {"&NotEqualTilde;", "\u2242\u0338"},                   // two code points
      {"& &; &# &#; &#x; &unknown; &alpha", "& &; &# &#; &#x; &unknown; &alpha"},
      {"&#1234", "Ӓ"},
      {"no refs", "no refs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HtmlUnescape(c.in), c.want);
  }
}

TEST(Html, EscapeThenUnescapeRoundTrips) {
  // "&amp;" must come back as itself: it is escaped to "&amp;amp;" and decoded once, not twice.
  for (std::string_view s : {"", "a&b", "<korvane:Tag>", "&amp;", "12 Rossi \"Ciccio\" & co"}) {
    EXPECT_EQ(HtmlUnescape(HtmlEscape(s)), s);
  }
}

}  // namespace
}  // namespace base
