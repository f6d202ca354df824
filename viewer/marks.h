#pragma once
// The marks of one photo, the same in the Tethering and Catalogue views.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace viewer {

struct ViewerMarkRecord {
  bool favorite = false;
  std::int64_t rating = 0;  // stars, 0 to 5
  std::string colorLabel;   // lower case; "" = none
  bool rejected = false;

  bool operator==(const ViewerMarkRecord&) const = default;
};

// The members that hold their zero value are left out (an all-zero record is {}).
base::Json MarkRecordToJson(const ViewerMarkRecord& r);
// Members of the wrong type count as absent.
ViewerMarkRecord MarkRecordFromJson(const base::Json& v);

// One change of marks: only the members given are changed.
struct MarkChange {
  std::optional<bool> favorite;
  std::optional<std::int64_t> rating;
  std::optional<std::string> colorLabel;
  std::optional<bool> rejected;
};

inline constexpr std::int64_t kMaxRating = 5;

}  // namespace viewer
