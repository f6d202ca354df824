#pragma once
// A scanned catalogue folder as the page receives it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace viewer {

struct ViewerPhotoItem {
  std::string relPath;   // below the scanned folder, "/"-separated
  std::string fileName;  // base name
  std::string photoNum;  // trailing digits of the stem, else the stem
  std::string category;  // the folder that holds the photo, "Generale" at the top
  std::string subfolder;  // folder part of relPath, "." at the top
  std::string subject;    // race tag or joined keywords
  std::vector<std::string> keywords;
  std::int64_t sizeBytes = 0;
  std::int64_t modUnix = 0;
  bool favorite = false;
  std::int64_t rating = 0;
  std::string colorLabel;
  bool rejected = false;
};

struct ViewerScanResult {
  std::string folder;          // the folder key that was scanned
  std::string selezionateDir;  // set by the scan route; left out when empty
  std::vector<ViewerPhotoItem> items;  // newest first
  std::vector<std::string> categories;
  std::vector<std::string> subjects;
  std::vector<std::string> favorites;  // in item order; null in JSON when empty
  std::int64_t total = 0;
  std::int64_t cacheHits = 0;
  std::int64_t durationMs = 0;
};

// Members in field order.
base::Json PhotoItemToJson(const ViewerPhotoItem& item);
base::Json ScanResultToJson(const ViewerScanResult& result);

}  // namespace viewer
