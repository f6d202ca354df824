/*
 * Builds the JSON the page receives for a scanned folder, one object per photo inside one object
 * for the scan. Photo names and favourites go out in the same carried form, so a favourite can be
 * matched to its item's rel_path.
 */
#include "viewer/scan_result.h"

#include "base/carried_name.h"

namespace viewer {

base::Json PhotoItemToJson(const ViewerPhotoItem& item) {
  base::Json out = base::Json::object();
  // Names that are not UTF-8 in the form that maps back to their own bytes.
  out["rel_path"] = base::CarriedName(item.relPath);
  out["file_name"] = base::CarriedName(item.fileName);
  out["photo_num"] = item.photoNum;
  out["category"] = item.category;
  out["subfolder"] = item.subfolder;
  out["subject"] = item.subject;
  // Left out when empty, while the marks below are written even when false, 0 or "".
  if (!item.keywords.empty()) out["keywords"] = item.keywords;
  out["size_bytes"] = item.sizeBytes;
  out["mod_unix"] = item.modUnix;
  out["favorite"] = item.favorite;
  out["rating"] = item.rating;
  out["color_label"] = item.colorLabel;
  out["rejected"] = item.rejected;
  return out;
}

base::Json ScanResultToJson(const ViewerScanResult& result) {
  base::Json out = base::Json::object();
  out["folder"] = result.folder;
  if (!result.selezionateDir.empty()) out["selezionate_dir"] = result.selezionateDir;
  // Starts as an array, so a folder without photos gives [].
  base::Json items = base::Json::array();
  for (const auto& item : result.items) items.push_back(PhotoItemToJson(item));
  out["items"] = std::move(items);
  out["categories"] = result.categories;
  out["subjects"] = result.subjects;
  // push_back turns null into an array at the first favourite.
  base::Json favorites = nullptr;
  for (const auto& rel : result.favorites) favorites.push_back(base::CarriedName(rel));
  out["favorites"] = std::move(favorites);
  out["total"] = result.total;
  out["cache_hits"] = result.cacheHits;
  out["duration_ms"] = result.durationMs;
  return out;
}

}  // namespace viewer
