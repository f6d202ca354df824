#pragma once
// What the catalogue reads about one photo file: whether it is listed, its number, and its
// subject (race tag or keywords).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tag_store.h"

namespace viewer {

// Only this much of a photo is read for its subject.
inline constexpr std::size_t kSubjectReadBytes = 128 * 1024;

// ".jpg", ".jpeg", ".png", ".webp" or a RAW/HEIF type, ignoring case (not TIFF or BMP).
bool isViewerImageExt(std::string_view name);

// The trailing digits of the stem ("IMG_0042.JPG" -> "0042"), else the whole stem.
std::string extractPhotoNumber(std::string_view fileName);

struct PhotoSubject {
  std::string subject;
  std::vector<std::string> keywords;
};

// A photo's subject is its tag, as the tag store reads it for every reader (engine::ReadPhotoTag,
// the photo's pair known from the folder's listing); keywords the tag was read from stay
// separate items. A photo the tag store reads no file of its own for (not a JPEG, not one of a
// pair) without a sidecar tag shows what the XMP in its first bytes holds. Unreadable or
// damaged files give an empty subject.
PhotoSubject extractViewerXMPAndComment(const std::string& absPath, const engine::PhotoPair& pair);

// The dc:subject keywords of an XMP text: the items of the first <dc:subject> element, cleaned.
std::vector<std::string> KeywordsFromXmpSubject(std::string_view xmp);

}  // namespace viewer
