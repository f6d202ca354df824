/*
 * Orders photos by one chosen key and settles ties by a natural comparison of their paths. Sort
 * keys and colour labels are trimmed and lower-cased before matching, but the photo comparison
 * expects a key already sanitized: any other text falls through to path order.
 */
#include "session/photo_sort.h"

#include "base/text.h"

namespace session {

std::string sanitizeSortBy(std::string_view text) {
  std::string v = base::AsciiLower(base::TrimView(text));
  if (v == "date" || v == "tag" || v == "color" || v == "rating") return v;
  return "name";
}

int colorSortRank(std::string_view label) {
  const std::string v = base::AsciiLower(base::TrimView(label));
  if (v == "red") return 1;
  if (v == "yellow") return 2;
  if (v == "green") return 3;
  if (v == "blue") return 4;
  return 99;
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
unsigned char Fold(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
int Sign(long long v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

int naturalCompareFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!IsDigit(a[i]) || !IsDigit(b[j])) {
      unsigned char x = Fold(a[i]), y = Fold(b[j]);
      if (x != y) return x < y ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    // Digit runs compare as numbers without conversion, so a long run cannot overflow. In IMG_007
    // against IMG_12, the zeros are skipped and "7" is shorter than "12", so it comes first.
    size_t zi = i, zj = j;
    while (zi < a.size() && a[zi] == '0') ++zi;
    while (zj < b.size() && b[zj] == '0') ++zj;
    size_t ei = zi, ej = zj;
    while (ei < a.size() && IsDigit(a[ei])) ++ei;
    while (ej < b.size() && IsDigit(b[ej])) ++ej;
    const size_t lenA = ei - zi, lenB = ej - zj;
    if (lenA != lenB) return lenA < lenB ? -1 : 1;
    for (size_t k = 0; k < lenA; ++k) {
      if (a[zi + k] != b[zj + k]) return a[zi + k] < b[zj + k] ? -1 : 1;
    }
    // Equal numbers with different zero padding are decided here, before any later text: a1z
    // precedes a01b.
    const size_t zerosA = zi - i, zerosB = zj - j;
    if (zerosA != zerosB) return zerosA < zerosB ? -1 : 1;
    i = ei;
    j = ej;
  }
  const size_t restA = a.size() - i, restB = b.size() - j;
  if (restA == restB) return 0;
  return restA < restB ? -1 : 1;
}

int comparePhotos(const PhotoSortFields& a, const PhotoSortFields& b, std::string_view sortBy,
                  bool descending) {
  const int dir = descending ? -1 : 1;
  if (sortBy == "tag") {
    const bool ta = !base::IsBlank(a.tag), tb = !base::IsBlank(b.tag);
    // `dir` is left out on purpose: photos without a tag stay last in both directions. Colour and
    // rating treat missing values the same way.
    if (ta != tb) return ta ? -1 : 1;
    if (ta) {
      if (int c = naturalCompareFold(a.tag, b.tag)) return c * dir;
    }
  } else if (sortBy == "date") {
    if (a.mtimeNs != b.mtimeNs) return Sign(a.mtimeNs < b.mtimeNs ? -1 : 1) * dir;
  } else if (sortBy == "color") {
    const int ra = colorSortRank(a.colorLabel), rb = colorSortRank(b.colorLabel);
    if ((ra < 99) != (rb < 99)) return ra < 99 ? -1 : 1;
    if (ra != rb) return (ra < rb ? -1 : 1) * dir;
  } else if (sortBy == "rating") {
    const bool rated_a = a.rating >= 1, rated_b = b.rating >= 1;
    if (rated_a != rated_b) return rated_a ? -1 : 1;
    if (a.rating != b.rating) return (a.rating < b.rating ? -1 : 1) * dir;
  }
  // Ties follow the direction too, so descending order also reverses the paths.
  return naturalCompareFold(a.relPath, b.relPath) * dir;
}

}  // namespace session
