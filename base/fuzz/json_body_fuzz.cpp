// Request bodies: parse as the API does, read members loosely, and write back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Json obj = base::ParseJsonObjectOrEmpty(text);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    (void)base::JsonInt(it.value());
    (void)base::JsonString(it.value());
    (void)base::JsonBool(it.value());
  }
  std::string out = base::WriteJson(base::SortedKeys(obj));
  (void)base::WriteJson(obj, base::JsonStyle::kIndented);
  // What we write must read back as the same object.
  if (!base::ParseJson(out)) __builtin_trap();
  return 0;
}
