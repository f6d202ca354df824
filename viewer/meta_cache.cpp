/*
 * Names, converts and writes the records of the metadata cache. A record goes to JSON under short
 * keys and back, with absent members read as zero or empty, and the whole table is rendered as one
 * object whose text does not depend on the hash table's order.
 */
#include "viewer/meta_cache.h"

#include <algorithm>

#include "base/hash.h"

namespace viewer {

std::string cacheKeyForFile(std::string_view absPath) {
  return base::Sha1Hex(absPath);
}

base::Json CacheRecordToJson(const viewerCacheRecord& r) {
  base::Json out = base::Json::object();
  out["s"] = r.SizeBytes;
  out["m"] = r.ModUnix;
  // A zero here also has a meaning for the scan: such a record is matched on whole seconds alone.
  if (r.ModNs != 0) out["mn"] = r.ModNs;
  if (r.XmpModNs != 0) out["x"] = r.XmpModNs;
  if (!r.Subject.empty()) out["u"] = r.Subject;
  if (!r.Category.empty()) out["c"] = r.Category;
  if (!r.Keywords.empty()) out["k"] = r.Keywords;
  return out;
}

viewerCacheRecord CacheRecordFromJson(const base::Json& v) {
  viewerCacheRecord r;
  r.SizeBytes = base::JsonInt(base::JsonMember(v, "s")).value_or(0);
  r.ModUnix = base::JsonInt(base::JsonMember(v, "m")).value_or(0);
  r.ModNs = base::JsonInt(base::JsonMember(v, "mn")).value_or(0);
  r.XmpModNs = base::JsonInt(base::JsonMember(v, "x")).value_or(0);
  r.Subject = base::JsonString(base::JsonMember(v, "u")).value_or("");
  r.Category = base::JsonString(base::JsonMember(v, "c")).value_or("");
  const base::Json& k = base::JsonMember(v, "k");
  if (k.is_array()) {
    // Items that are not strings are dropped and the others keep their order: ["a", 3, "b"] gives
    // a, b.
    for (const auto& item : k) {
      if (auto s = base::JsonString(item)) r.Keywords.push_back(*s);
    }
  }
  return r;
}

std::string WriteMetaCache(const MetaCacheTable& table) {
  // Written member by member in key order: an insertion-ordered JSON object would search its
  // members on every insert.
  std::vector<const MetaCacheTable::value_type*> entries;
  entries.reserve(table.size());
  for (const auto& entry : table) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (const auto* entry : entries) {
    // Before the first entry out holds just the brace, so its size is 1 and no comma is added.
    if (out.size() > 1) out += ',';
    out += base::WriteJson(base::Json(entry->first));
    out += ':';
    out += base::WriteJson(CacheRecordToJson(entry->second));
  }
  out += '}';
  return out;
}

}  // namespace viewer
