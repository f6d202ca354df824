#pragma once
// What the catalogue reads about one photo file: whether it is listed, its number, and its
// subject (race tag or keywords).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

// Only this much of a photo is read for its subject.
inline constexpr std::size_t kSubjectReadBytes = 128 * 1024;
// Joins the keywords of a photo into its subject.
inline constexpr std::string_view kKeywordSeparator = " · ";

// ".jpg", ".jpeg", ".png", ".webp" or a RAW/HEIF type, ignoring case (not TIFF or BMP).
bool isViewerImageExt(std::string_view name);

// The trailing digits of the stem ("IMG_0042.JPG" -> "0042"), else the whole stem.
std::string extractPhotoNumber(std::string_view fileName);

struct PhotoSubject {
  std::string subject;
  std::vector<std::string> keywords;
};

// The first that gives something: the sidecar's race tag; the product's own XMP tag in the
// file's first bytes; its dc:subject keywords (joined); any tag of that XMP; the tag the photo's
// metadata carries. Unreadable or damaged files give an empty subject.
PhotoSubject extractViewerXMPAndComment(const std::string& absPath);

// The dc:subject keywords of an XMP text: the items of the first <dc:subject> element, cleaned.
std::vector<std::string> KeywordsFromXmpSubject(std::string_view xmp);

}  // namespace viewer
