/*
 * Turns one photo's marks into a compact JSON object and back; what writing leaves out, reading
 * fills with the same default, so a record survives the round trip.
 */
#include "viewer/marks.h"

namespace viewer {

base::Json MarkRecordToJson(const ViewerMarkRecord& r) {
  base::Json out = base::Json::object();
  if (r.favorite) out["favorite"] = true;
  if (r.rating != 0) out["rating"] = r.rating;
  if (!r.colorLabel.empty()) out["color_label"] = r.colorLabel;
  if (r.rejected) out["rejected"] = true;
  return out;
}

ViewerMarkRecord MarkRecordFromJson(const base::Json& v) {
  ViewerMarkRecord r;
  r.favorite = base::JsonBool(base::JsonMember(v, "favorite")).value_or(false);
  // Taken as stored; the clamp to kMaxRating happens when a mark is set.
  r.rating = base::JsonInt(base::JsonMember(v, "rating")).value_or(0);
  r.colorLabel = base::JsonString(base::JsonMember(v, "color_label")).value_or("");
  r.rejected = base::JsonBool(base::JsonMember(v, "rejected")).value_or(false);
  return r;
}

}  // namespace viewer
