#pragma once
// HTML character references and escaping, for the texts we write into and read out of XML
// (XMP packets and sidecars, workbook cells).

#include <string>
#include <string_view>

namespace base {

// Replaces & ' < > " with "&amp;", "&#39;", "&lt;", "&gt;", "&#34;".
std::string HtmlEscape(std::string_view s);

// Decodes named (HTML5 table, including the legacy names without ";"), decimal and hexadecimal
// character references the way browsers do in text content; anything else is kept as it is.
std::string HtmlUnescape(std::string_view s);

}  // namespace base
