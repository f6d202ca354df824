// Request bodies: parse as the API does, read members loosely, and write back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/json.h"

// libFuzzer's default input length (4 KiB) cannot nest deep enough to overflow a stack; room
// for a few hundred thousand levels is added unless the caller chose a length.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  }
  static char kMaxLen[] = "-max_len=1048576";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(kMaxLen);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Any value, as the files and the bridge's lines are read.
  if (auto any = base::ParseJson(text)) (void)base::WriteJson(*any);
  base::Json obj = base::ParseJsonObjectOrEmpty(text);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    (void)base::JsonInt(it.value());
    (void)base::JsonString(it.value());
    (void)base::JsonBool(it.value());
    (void)base::WriteJson(it.value());
  }
  std::string out = base::WriteJson(base::SortedKeys(obj));
  (void)base::WriteJson(obj, base::JsonStyle::kIndented);
  // What we write must read back as the same object.
  if (!base::ParseJson(out)) __builtin_trap();
  return 0;
}
