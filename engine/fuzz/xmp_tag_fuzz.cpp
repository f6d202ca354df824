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
  auto edited = engine::EditXmpPacket(text, {"7 Rossi", tag, "all", "Ann", "(c)"});
  if (edited.ok() && engine::IsWellFormedXmp(text) && !engine::IsWellFormedXmp(*edited))
    __builtin_trap();
  auto cleared = engine::EditXmpPacket(text, {"", tag, "iptc_all", "", ""});
  (void)cleared;
  return 0;
}
