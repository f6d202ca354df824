#pragma once
// The race tag store: where a photo's tag lives (its XMP sidecar, or the JPEG's own EXIF, XMP
// and IPTC fields) and how it is read back. No locks: every write replaces its file in one
// rename, so readers see the old or the new file.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/metadata_reader.h"
#include "engine/xmp_tags.h"

namespace engine {

inline constexpr std::string_view kErrNotJpeg = "il file non è un JPEG valido: tag non scritto";
inline constexpr std::string_view kErrExifDamaged = "metadati EXIF danneggiati: tag non scritto";
inline constexpr std::string_view kErrMetadataTooLarge =
    "metadati troppo grandi per il JPEG: tag non scritto";
inline constexpr std::string_view kErrSidecarUnreadable = "impossibile leggere il file XMP";

// The sidecar of a photo: the existing one (stem.xmp, stem.XMP, path.xmp, path.XMP), else
// stem.xmp. One tag per photo, also in a RAW+JPEG pair: the shared stem sidecar belongs to
// the RAW, and a JPEG with a RAW (or other non-JPEG photo) of its stem beside it uses only
// path.xmp or path.XMP, so its tag lives in its own metadata.
std::string FindXmpPath(const std::string& photoPath);
// Modification time of the sidecar (stem.xmp, stem.XMP, path.xmp) in nanoseconds since
// 1970, 0 when there is none.
std::int64_t FindXmpMtimeNs(const std::string& photoPath);

// The tag a JPEG's metadata carries: XMP, else ImageDescription, UserComment, IPTC caption.
std::string TagFromJpegMetadata(std::string_view xmp, const ExtractedMetadata& md);

// Readers never fail: missing, unreadable or damaged files give "".
std::string ReadSidecarTag(const std::string& photoPath);
std::string ReadEmbeddedJpegTag(const std::string& photoPath);
std::string ReadExistingTag(const std::string& photoPath);

// The JPEG bytes with the tag written (empty: cleared): EXIF, XMP and IPTC edited where they
// exist, keeping every field they do not set, or built by the writer where they do not.
base::Result<Bytes> RetagJpegBytes(std::span<const std::uint8_t> jpeg, std::string_view tagText,
                                   std::string_view target, std::string_view author,
                                   std::string_view copyright);

// Rewrites a JPEG's metadata in place with the tag (empty: cleared), keeping the image data
// and every field it does not set; the file is unchanged on any error.
base::Status UpdateJpegDescriptionInPlaceWithMeta(const std::string& path, std::string_view tagText,
                                                  std::string_view target, std::string_view author,
                                                  std::string_view copyright);

// Writes (or, with an empty tag, clears) a photo's tag: a JPEG in place and its sidecar when
// it has one; any other file in its sidecar.
base::Status WriteRaceTagForMediaWithMeta(const std::string& path, std::string_view tagText,
                                          std::string_view target, std::string_view author,
                                          std::string_view copyright);

}  // namespace engine
