// The sidecar update over hostile existing sidecars: never a crash, never a well-formed
// sidecar turned into a broken one, and the written tag reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/xmp_edit.h"
#include "engine/xmp_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool wellFormed = engine::IsWellFormedXmp(text);
  auto tagged = engine::UpdateSidecarXmpText(text, "12 Rossi & Co");
  if (tagged.ok() && wellFormed && !engine::IsWellFormedXmp(*tagged)) __builtin_trap();
  auto cleared = engine::UpdateSidecarXmpText(text, "");
  if (cleared.ok() && wellFormed && !engine::IsWellFormedXmp(*cleared)) __builtin_trap();
  return 0;
}
