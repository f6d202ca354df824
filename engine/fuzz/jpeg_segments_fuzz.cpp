// The JPEG segment walk of the metadata reader and of the segment replacement.
#include <cstddef>
#include <cstdint>

#include "engine/jpeg_segments.h"
#include "engine/metadata_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::Bytes jpeg{0xFF, 0xD8};
  jpeg.insert(jpeg.end(), data, data + size);
  auto md = engine::ExtractSourceMetadataFromBytes(jpeg);
  (void)md;
  return 0;
}
