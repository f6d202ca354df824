// Race-tag extraction from hostile XMP text, and the embedded-packet edits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/metadata_writer.h"
#include "engine/xmp_edit.h"
#include "engine/xmp_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tag = engine::extractAnyTagFromXmpText(text);
  auto parsed = engine::parseSourceXmp(text);
  (void)parsed;
  auto edited = engine::EditXmpPacket(text, {"7 Rossi", tag, "all", "Ann", "(c)", false});
  if (edited.ok() && engine::IsWellFormedXmp(text) && !engine::IsWellFormedXmp(*edited))
    __builtin_trap();
  // A clear, with the mark it leaves: what is left of a well-formed packet never reads as a tag.
  auto cleared = engine::EditXmpPacket(text, {"", tag, "iptc_all", "", "", true});
  if (cleared.ok() && engine::IsWellFormedXmp(text) &&
      !engine::extractAnyTagFromXmpText(*cleared).empty())
    __builtin_trap();
  return 0;
}
