#pragma once
// The in-memory cache of enhanced stage previews: the 32 most recently used results, so
// stepping back and forth between photos costs nothing after the first view. Entries are
// shared read-only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/renderings.h"

namespace session {

using EnhancePreviewPtr = std::shared_ptr<const engine::EnhancePreviewResult>;

// "<absPath>::<mtimeNs>::<size>::<preset>::<true|false>::<watermark text>": a photo that
// changes on disk gets new keys, and its old entries age out.
std::string enhanceCacheKey(std::string_view absPath, std::int64_t mtimeNs, std::int64_t size,
                            std::string_view preset, bool includeWatermark,
                            std::string_view watermarkText);

class EnhancePreviewCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  // The entry, made the most recently used; null on a miss.
  EnhancePreviewPtr Get(const std::string& key);
  // Stores a new entry as the most recently used and drops the least recently used beyond the
  // capacity. A key stored meanwhile by another task keeps its entry and is only refreshed.
  void Put(const std::string& key, EnhancePreviewPtr value);
  // Forgets every entry whose key begins with the prefix.
  void RemovePrefix(std::string_view prefix);
  // Keys from the most to the least recently used.
  std::vector<std::string> KeysByRecency() const;

 private:
  using Entry = std::pair<std::string, EnhancePreviewPtr>;
  mutable std::mutex mu_;  // enhCacheMu: guards list_ and map_ (leaf)
  std::list<Entry> list_;  // front: most recently used
  std::unordered_map<std::string, std::list<Entry>::iterator> map_;
};

}  // namespace session
