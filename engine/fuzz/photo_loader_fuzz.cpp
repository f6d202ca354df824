// Outside files through the whole loader: the bytes are written once as an ordinary photo and
// once as a camera RAW file, so the registry, the TIFF candidate chooser, the embedded-JPEG scan
// and the fallback decoders all see them.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/loader.h"

namespace {

std::string TempPath(const char* ext) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/photo_loader_fuzz_" +
         std::to_string(::getpid()) + ext;
}

void LoadAs(const std::uint8_t* data, std::size_t size, const char* ext, int target) {
  const std::string path = TempPath(ext);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    (void)engine::LoadRGBImageAndMeta(path, target, "", {.minSide = target});
    std::remove(path.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int target = size > 0 && (data[0] & 1) ? 1920 : 900;
  LoadAs(data, size, ".jpg", target);
  LoadAs(data, size, ".arw", target);
  return 0;
}
