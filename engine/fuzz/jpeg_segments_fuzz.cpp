// The JPEG segment walk of the metadata reader, the segment replacement and the in-place tag
// rewrite (EXIF directory, XMP packet and IPTC block edits) over hostile bytes.
#include <cstddef>
#include <cstdint>

#include "engine/jpeg_segments.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"
#include "engine/tag_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::Bytes jpeg{0xFF, 0xD8};
  jpeg.insert(jpeg.end(), data, data + size);
  auto md = engine::ExtractSourceMetadataFromBytes(jpeg);
  auto stripped = engine::ReplaceJpegMetadataSegments(jpeg, {}, {}, md.IptcApp13Payload);
  (void)stripped;
  // A non-ASCII tag makes the IPTC block UTF-8, converting the text already there.
  auto tagged = engine::RetagJpegBytes(jpeg, "7 Città", "all", "Ann", "");
  if (tagged.ok()) {
    auto again = engine::RetagJpegBytes(*tagged, "", "all", "", "");
    (void)again;
  }
  return 0;
}
