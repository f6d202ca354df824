// The TIFF directory walk over hostile bytes (RAW files, EXIF segments).
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/metadata_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto md = engine::NewExtractedMetadata();
  engine::parseTIFFBytes(std::span<const std::uint8_t>(data, size), md);
  for (const auto& c : md.JpegCandidates) {
    if (c.Offset > size || c.Length > size - c.Offset) __builtin_trap();
  }
  return 0;
}
