#pragma once
// Text codecs shared by the metadata reader and writer: the EXIF UserComment field and the
// reduction of a text to printable ASCII for EXIF ASCII fields.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/byte_view.h"

namespace engine {

// The text of a UserComment field (8-byte character-code header, then the body). A "UNICODE"
// body's byte order is guessed from its zero bytes; other bodies are taken as they are.
std::string DecodeExifUserComment(std::span<const std::uint8_t> raw);

// "UNICODE\0" followed by the text as big-endian UTF-16, without a terminating zero unit.
Bytes encodeExifUserCommentUnicode(std::string_view text);

// The text as EXIF's ASCII fields can hold it and still read: accented letters without their
// accents ("Città" as "Citta"), (C), (R), (TM) for their signs, ASCII quotes and dashes for the
// typographic ones, "ss", "ae", "oe" for the ligatures; control characters and what has no ASCII
// spelling (another script, an invalid byte) left out, never written as "?".
std::string toASCIISafe(std::string_view text);

}  // namespace engine
