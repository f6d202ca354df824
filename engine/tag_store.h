#pragma once
// The race tag store: where a photo's tag lives (its XMP sidecar, or the JPEG's own EXIF, XMP
// and IPTC fields) and how it is read back. No locks: every write replaces its file in one
// rename, so readers see the old or the new file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "engine/metadata_reader.h"
#include "engine/xmp_tags.h"

namespace engine {

inline constexpr std::string_view kErrNotJpeg = "il file non è un JPEG valido: tag non scritto";
inline constexpr std::string_view kErrExifDamaged = "metadati EXIF danneggiati: tag non scritto";
inline constexpr std::string_view kErrMetadataTooLarge =
    "metadati troppo grandi per il JPEG: tag non scritto";
inline constexpr std::string_view kErrSidecarUnreadable = "impossibile leggere il file XMP";
inline constexpr std::string_view kSidecarLeftAsIs = "file XMP lasciato com'\xC3\xA8";

// The sidecar of a photo: the existing one (stem.xmp, stem.XMP, path.xmp, path.XMP), else
// stem.xmp.
std::string FindXmpPath(const std::string& photoPath);
// Modification time of the sidecar (stem.xmp, stem.XMP, path.xmp) in nanoseconds since
// 1970, 0 when there is none.
std::int64_t FindXmpMtimeNs(const std::string& photoPath);

// The tag a JPEG's metadata carries: XMP, else ImageDescription, UserComment, IPTC caption.
std::string TagFromJpegMetadata(std::string_view xmp, const ExtractedMetadata& md);

// ".jpg" or ".jpeg", ignoring case.
bool IsJpegExtension(std::string_view path);

// A RAW+JPEG pair: a RAW file and the JPEG of the same stem in the same folder. The two are one
// shot and carry one tag, kept in the JPEG's metadata and in the stem sidecar. Any other photo
// (a PNG beside a JPEG of its stem, say) is a photo of its own.
struct PhotoPair {
  std::string jpeg;   // the pair's JPEG
  std::string other;  // the pair's other photo
  // Not a pair, but another photo of the folder has the same stem (A.png beside A.jpg): the
  // stem sidecar would be theirs too, so this photo's sidecar is named after its whole name.
  bool stemShared = false;
  bool paired() const { return !jpeg.empty() && !other.empty(); }
};

// The photos of one folder by stem, from one listing of it: a scan or a batch finds every
// photo's pair without reading the folder again.
class FolderPairs {
 public:
  FolderPairs() = default;
  // Lists `dir` once; an unreadable folder has no pairs.
  explicit FolderPairs(const std::string& dir);
  FolderPairs(std::string dir, const std::vector<std::string>& names);
  void Add(std::string_view name);
  // The pair the photo `name` of this folder belongs to; empty members when it has none.
  PhotoPair PairOf(std::string_view name) const;

 private:
  struct Members {
    std::string jpeg, other;
    int photos = 0;  // every photo of the stem
  };
  std::string dir_;
  std::unordered_map<std::string, Members> byStem_;
};

// The pair of a photo, reading its folder once.
PhotoPair FindPhotoPair(const std::string& photoPath);

// The sidecar a photo's tag is read from and written to: a pair's stem sidecar (stem.xmp, or
// stem.XMP when only that one exists); a photo whose stem another photo shares, its own
// name's (path.xmp, or path.XMP when only that one exists); else FindXmpPath's.
std::string PhotoSidecarPath(const std::string& photoPath, const PhotoPair& pair);

// Readers never fail: missing, unreadable or damaged files give "". A sidecar that is a link or
// not a regular file is never read.
// One file's tag, for checks of what was written; a photo's tag is ReadPhotoTag's. The sidecar
// read is the photo's (PhotoSidecarPath, the folder read to find it).
std::string ReadSidecarTag(const std::string& photoPath);
// What the photo's sidecar says of the tag: its tag, "" for a clear's mark, nullopt when it
// says nothing (no sidecar, or neither tag nor mark in it).
std::optional<std::string> FindSidecarTag(const std::string& photoPath);
std::string ReadEmbeddedJpegTag(const std::string& photoPath);
// The one rule for a photo's tag, for every reader: the sidecar first (a RAW+JPEG pair's stem
// sidecar for either member), then a JPEG's own fields (the pair's JPEG). Each file is read in
// the order korvane:Tag, description, keywords, headline, title; an empty korvane:Tag is the mark
// of a clear and reads as no tag, without looking further.
std::string ReadPhotoTag(const std::string& photoPath, const PhotoPair& pair);
// The same, nullopt when neither file says anything of a tag (no tag and no clear's mark in the
// sidecar, no tag in the JPEG): a reader of other files' fields may look further.
std::optional<std::string> FindPhotoTag(const std::string& photoPath, const PhotoPair& pair);
// The same, finding the photo's pair (a folder read when needed).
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

// What a tag write left undone beside what it wrote.
struct TagWritten {
  // A sidecar that is a link or not a regular file, left as it is, with why; "" when none.
  std::string sidecarLeft;
};

// Writes (or, with an empty tag, clears) a photo's tag: a JPEG in place and its sidecar when
// it has one; any other file in its sidecar. Only our own tag fields change: keywords, a
// headline, a title another program wrote stay; a clear leaves an empty korvane:Tag where the
// photo would still read a tag without it. A member of a pair writes the pair's JPEG and
// the stem sidecar (made when missing), whichever member is given. A sidecar that is a link or
// not a regular file is neither read nor written: the tag goes to the JPEG and the result says
// so; with no JPEG to take it, it is an error.
base::Result<TagWritten> WriteRaceTagForMediaWithMeta(const std::string& path,
                                                      std::string_view tagText,
                                                      std::string_view target,
                                                      std::string_view author,
                                                      std::string_view copyright);
// The same with the photo's pair already known (no folder read).
base::Result<TagWritten> WritePhotoTag(const std::string& path, const PhotoPair& pair,
                                       std::string_view tagText, std::string_view target,
                                       std::string_view author, std::string_view copyright);

}  // namespace engine
