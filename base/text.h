#pragma once
// Small text helpers shared by both programs.

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Trims the white space Go's strings.TrimSpace trims (ASCII blanks and Unicode spaces).
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
bool IsBlank(std::string_view s);
// The code points those functions take as white space (Go's unicode.IsSpace).
bool IsSpaceRune(char32_t c);

// ASCII-only case mapping: enough for extensions, keys and option words.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// Decodes one UTF-8 sequence at s[i] (i < s.size()); returns the code point and advances i past
// it. An invalid byte gives U+FFFD, advances by one and clears *valid.
char32_t DecodeUtf8At(std::string_view s, size_t& i, bool* valid = nullptr);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view s);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string SanitizeUtf8(std::string_view s);
// Appends one code point as UTF-8; a surrogate or a value above U+10FFFF goes in as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);
// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);
// Windows-1252 (the usual reading of "Latin-1" text) to UTF-8; the five bytes it leaves
// unassigned keep their ISO-8859-1 code.
std::string Cp1252ToUtf8(std::string_view bytes);

std::vector<std::string> Split(std::string_view s, char sep);

}  // namespace base
