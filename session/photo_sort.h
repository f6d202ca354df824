#pragma once
// The order in which the page shows the session's photos.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// "name" unless the trimmed, lower-cased text is "date", "tag", "color" or "rating".
std::string sanitizeSortBy(std::string_view text);

// red 1, yellow 2, green 3, blue 4, anything else 99 (trimmed, any case).
int colorSortRank(std::string_view label);

// Natural, case-folding comparison: IMG_9 < img_10, a2 < A10, x1 < x01. Returns -1, 0 or 1.
int naturalCompareFold(std::string_view a, std::string_view b);

// What the page order looks at in one photo.
struct PhotoSortFields {
  std::string_view relPath;
  std::string_view tag;
  std::int64_t mtimeNs = 0;
  std::string_view colorLabel;
  int rating = 0;
};

// -1, 0 or 1 for a against b under the page order.
int comparePhotos(const PhotoSortFields& a, const PhotoSortFields& b, std::string_view sortBy,
                  bool descending);

// Stable sort; `fields(item)` gives the PhotoSortFields of one list item.
template <class T, class Fields>
void sortTetherPhotos(std::vector<T>& photos, std::string_view sortBy, bool descending,
                      Fields fields) {
  const std::string key = sanitizeSortBy(sortBy);
  std::stable_sort(photos.begin(), photos.end(), [&](const T& a, const T& b) {
    return comparePhotos(fields(a), fields(b), key, descending) < 0;
  });
}

}  // namespace session
