#pragma once
// The catalogue's metadata cache: what reading one photo file found, keyed by the SHA-1 of its
// path, reused while the file and its sidecar keep their size and times.

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace viewer {

struct viewerCacheRecord {
  std::int64_t SizeBytes = 0;
  std::int64_t ModUnix = 0;   // whole seconds
  std::int64_t ModNs = 0;     // nanoseconds since 1970; 0 in records written without it
  // The sidecar's time, 0 without a sidecar; for a pair's RAW, plus the pair's JPEG's.
  std::int64_t XmpModNs = 0;
  std::string Subject;
  std::string Category;
  std::vector<std::string> Keywords;
};

// Cache key -> record. Held immutable and shared: a scan takes the current table without a
// copy, and a change builds a new table. Hashed, since a scan looks up every photo; the file
// is written in key order all the same.
using MetaCacheTable = std::unordered_map<std::string, viewerCacheRecord>;
using MetaCacheSnapshot = std::shared_ptr<const MetaCacheTable>;

// Lower-case hexadecimal SHA-1 of the path's bytes.
std::string cacheKeyForFile(std::string_view absPath);

// "s", "m", then "mn", "x", "u", "c", "k" when not zero or empty.
base::Json CacheRecordToJson(const viewerCacheRecord& r);
viewerCacheRecord CacheRecordFromJson(const base::Json& v);

// The whole file: keys in byte order, compact.
std::string WriteMetaCache(const MetaCacheTable& table);

}  // namespace viewer
