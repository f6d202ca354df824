/*
 * Groups a list of photos into shots, gives each shot its output file name and turns an export
 * request into items. The ShotIndex constructor only builds the maps from photo to key and from
 * key to members; names are worked out on the first OutputOf call and kept. PlanExportOutputs
 * indexes the session's list together with the request and emits one item per key, whose tag
 * ExportItemTag then reads.
 */
#include "session/export_sources.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/paths.h"
#include "base/text.h"
#include "engine/tag_store.h"
#include "session/tagging.h"

namespace session {
namespace {

bool IsJpegName(std::string_view rel) {
  const std::string ext = base::AsciiLower(base::Extension(base::BaseName(rel)));
  return ext == ".jpg" || ext == ".jpeg";
}

}  // namespace

std::string ExportOutputName(std::string_view relPath) {
  const std::string name = base::BaseName(relPath);
  // Only the last extension is cut: "a/IMG_1.CR2" gives "IMG_1.jpg", and "x.y.png" gives
  // "x.y.jpg".
  return name.substr(0, name.size() - base::Extension(name).size()) + ".jpg";
}

ShotIndex::ShotIndex(const std::vector<std::string>& list) {
  // Pairs are found folder by folder, from the listed names only.
  std::unordered_map<std::string, std::vector<std::string>> byFolder;
  for (const std::string& rel : list) {
    const auto slash = rel.rfind('/');
    byFolder[slash == std::string::npos ? "" : rel.substr(0, slash)].push_back(
        slash == std::string::npos ? rel : rel.substr(slash + 1));
  }
  std::vector<std::string> keys;
  for (const auto& [dir, names] : byFolder) {
    const engine::FolderPairs pairs(dir, names);
    for (const std::string& name : names) {
      const std::string rel = base::JoinPath(dir, name);
      const engine::PhotoPair pair = pairs.PairOf(name);
      const std::string key = pair.paired() ? pair.jpeg : rel;
      key_[rel] = key;
      // The test must come before members_[key], which creates the entry: that way a key shared by
      // both photos of a pair enters keys only once.
      if (!members_.count(key)) keys.push_back(key);
      members_[key];
    }
  }
  // The folders above are visited in hash order, so the members are filled in a second pass over
  // the list itself to keep list order; a path listed twice is added once.
  for (const std::string& rel : list) {
    auto& m = members_[key_[rel]];
    if (std::find(m.begin(), m.end(), rel) == m.end()) m.push_back(rel);
  }
  keys_ = std::move(keys);
}

void ShotIndex::NameOutputs() const {
  if (named_) return;
  named_ = true;
  // The first shot of a stem takes "<stem>.jpg", the others the next free "<stem>_N.jpg";
  // shots of the Master's own folder first, JPEGs first, then by path, so a shot keeps its name
  // while others arrive in sub-folders.
  std::vector<std::string> keys = keys_;
  // Ranks: 0 for a JPEG in the Master's own folder, 1 for another photo there, 2 for a JPEG in a
  // sub-folder, 3 for the rest.
  auto rank = [](const std::string& key) {
    return (key.find('/') == std::string::npos ? 0 : 2) + (IsJpegName(key) ? 0 : 1);
  };
  std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    const int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;
  });
  std::unordered_set<std::string> taken;
  // All plain names are reserved before any number is given. With A.jpg, A_2.jpg and sub/A.jpg,
  // the last finds A.jpg given and A_2.jpg taken, so it becomes A_3.jpg.
  for (const std::string& key : keys) taken.insert(ExportOutputName(key));
  std::unordered_set<std::string> given;
  for (const std::string& key : keys) {
    std::string name = ExportOutputName(key);
    if (given.count(name)) {
      const std::string stem = name.substr(0, name.size() - 4);
      for (int n = 2;; ++n) {
        name = stem + "_" + std::to_string(n) + ".jpg";
        if (!taken.count(name) && !given.count(name)) break;
      }
    }
    given.insert(name);
    output_[key] = name;
  }
}

std::string ShotIndex::KeyOf(const std::string& relPath) const {
  const auto it = key_.find(relPath);
  return it == key_.end() ? relPath : it->second;
}

std::string ShotIndex::OutputOf(const std::string& relPath) const {
  NameOutputs();
  const auto it = output_.find(KeyOf(relPath));
  return it == output_.end() ? ExportOutputName(relPath) : it->second;
}

std::vector<std::string> ShotIndex::MembersOf(const std::string& relPath) const {
  const auto it = members_.find(KeyOf(relPath));
  return it == members_.end() ? std::vector<std::string>{relPath} : it->second;
}

std::vector<ExportItem> PlanExportOutputs(const std::vector<std::string>& list,
                                          const std::vector<std::string>& requested) {
  std::vector<std::string> all = list;
  std::unordered_set<std::string> listed(list.begin(), list.end());
  for (const std::string& rel : requested) {
    if (listed.insert(rel).second) all.push_back(rel);
  }
  // The index covers the whole list, not just the request, so a shot gets the same output name
  // whichever photos are exported with it.
  const ShotIndex shots(all);
  std::unordered_set<std::string> planned;  // shot keys
  std::vector<ExportItem> items;
  for (const std::string& rel : requested) {
    const std::string key = shots.KeyOf(rel);
    // Asking for both photos of a pair yields one item, placed where the first of them stood.
    if (!planned.insert(key).second) continue;
    // A pair is made from its JPEG (its key); any other shot from its one photo.
    items.push_back({key, shots.MembersOf(rel), shots.OutputOf(rel)});
  }
  return items;
}

std::string ExportItemTag(AppState& state, std::string_view masterDir, const ExportItem& item) {
  // The source's own tag wins; the other members are asked, in list order, only when it has none.
  if (std::string tag = getCurrentTag(state, masterDir, item.source); !tag.empty()) return tag;
  for (const std::string& m : item.members) {
    if (m == item.source) continue;
    if (std::string tag = getCurrentTag(state, masterDir, m); !tag.empty()) return tag;
  }
  return "";
}

}  // namespace session
