#pragma once
// Edits of an existing EXIF segment that keep everything else where it is: the maker note,
// GPS, the thumbnail and every other tag keep their bytes and offsets; only the named entries
// of IFD0 and the EXIF directory change.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/byte_view.h"
#include "engine/metadata_writer.h"

namespace engine {

struct ExifEdit {
  // New values (data little-endian as the tiffEntry builders make it) replace entries with
  // the same tag or are added.
  std::vector<tiffEntry> setIfd0;
  std::vector<tiffEntry> setExif;
  std::vector<std::uint16_t> removeIfd0;
  std::vector<std::uint16_t> removeExif;
};

// The edited "Exif\0\0" + TIFF payload; nullopt when the structure is not one we can edit
// safely (damaged header or directories). Replaced and removed values are zeroed.
std::optional<Bytes> EditExifPayload(std::span<const std::uint8_t> payload, const ExifEdit& edit);

}  // namespace engine
