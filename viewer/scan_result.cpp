#include "viewer/scan_result.h"

namespace viewer {

base::Json PhotoItemToJson(const ViewerPhotoItem& item) {
  base::Json out = base::Json::object();
  out["rel_path"] = item.relPath;
  out["file_name"] = item.fileName;
  out["photo_num"] = item.photoNum;
  out["category"] = item.category;
  out["subfolder"] = item.subfolder;
  out["subject"] = item.subject;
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
  base::Json items = base::Json::array();
  for (const auto& item : result.items) items.push_back(PhotoItemToJson(item));
  out["items"] = std::move(items);
  out["categories"] = result.categories;
  out["subjects"] = result.subjects;
  out["favorites"] = result.favorites.empty() ? base::Json(nullptr) : base::Json(result.favorites);
  out["total"] = result.total;
  out["cache_hits"] = result.cacheHits;
  out["duration_ms"] = result.durationMs;
  return out;
}

}  // namespace viewer
