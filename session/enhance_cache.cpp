/*
 * Builds the preview keys and keeps the previews in a list ordered by use, with a map that leads
 * from a key to its list node. The two containers change together under one mutex, so each node
 * has one map entry pointing at it. Get and Put move a node to the front, which leaves the node to
 * drop at the back.
 */
#include "session/enhance_cache.h"

namespace session {

std::string enhanceCacheKey(std::string_view absPath, std::int64_t mtimeNs, std::int64_t size,
                            std::string_view preset, bool includeWatermark,
                            std::string_view watermarkText) {
  std::string key(absPath);
  key += "::";
  key += std::to_string(mtimeNs);
  key += "::";
  key += std::to_string(size);
  key += "::";
  key += preset;
  key += includeWatermark ? "::true::" : "::false::";
  key += watermarkText;
  return key;
}

EnhancePreviewPtr EnhancePreviewCache::Get(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterator held in the map stays valid.
  list_.splice(list_.begin(), list_, it->second);
  return it->second->second;
}

void EnhancePreviewCache::Put(const std::string& key, EnhancePreviewPtr value) {
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it != map_.end()) {
    list_.splice(list_.begin(), list_, it->second);
    return;
  }
  list_.emplace_front(key, std::move(value));
  map_.emplace(key, list_.begin());
  while (list_.size() > kCapacity) {
    // The map entry goes first: its key is read from the node that pop_back destroys.
    map_.erase(list_.back().first);
    list_.pop_back();
  }
}

void EnhancePreviewCache::RemovePrefix(std::string_view prefix) {
  std::lock_guard lock(mu_);
  for (auto it = list_.begin(); it != list_.end();) {
    if (std::string_view(it->first).substr(0, prefix.size()) == prefix) {
      map_.erase(it->first);
      it = list_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> EnhancePreviewCache::KeysByRecency() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(list_.size());
  for (const auto& e : list_) keys.push_back(e.first);
  return keys;
}

}  // namespace session
