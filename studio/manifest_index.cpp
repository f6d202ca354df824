#include "studio/manifest_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/json.h"
#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/files.h"
#include "engine/tag_store.h"
#include "engine/xmp_tags.h"
#include "studio/folder_list.h"

namespace fs = std::filesystem;

namespace studio {
namespace {

constexpr size_t kMinManifestBytes = 8;

struct Shot {
  std::string stem, baseStem, tag;
  bool deleted = false;
};
struct Category {
  std::string key, name, dir;
  std::vector<Shot> shots;
};

// Strict reads: a member of the wrong type makes the whole manifest unusable, as a decoder of
// the writing tool's format would; absent or null members read as empty.
bool str(const base::Json& obj, std::string_view key, std::string& out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// The categories in file order, so two categories naming the same folder and stem resolve the
// same way on every run.
std::optional<std::vector<Category>> decodeManifest(const base::Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  std::string format;
  if (!str(doc, "format", format)) return std::nullopt;
  const base::Json& cats = base::JsonMember(doc, "categories");
  if (cats.is_null()) return std::vector<Category>{};
  if (!cats.is_object()) return std::nullopt;
  std::vector<Category> out;
  for (auto it = cats.begin(); it != cats.end(); ++it) {
    const base::Json& c = it.value();
    Category cat;
    cat.key = it.key();
    if (c.is_null()) {
      out.push_back(std::move(cat));
      continue;
    }
    if (!c.is_object() || !str(c, "category_name", cat.name) || !str(c, "category_dir", cat.dir)) {
      return std::nullopt;
    }
    const base::Json& shots = base::JsonMember(c, "shots");
    if (!shots.is_null() && !shots.is_array()) return std::nullopt;
    if (shots.is_array()) {
      for (const base::Json& s : shots) {
        Shot shot;
        if (s.is_null()) {
          cat.shots.push_back(shot);
          continue;
        }
        if (!s.is_object() || !str(s, "stem", shot.stem) || !str(s, "base_stem", shot.baseStem) ||
            !str(s, "tag", shot.tag)) {
          return std::nullopt;
        }
        const base::Json& del = base::JsonMember(s, "deleted");
        if (!del.is_null() && !del.is_boolean()) return std::nullopt;
        shot.deleted = del.is_boolean() && del.get<bool>();
        cat.shots.push_back(std::move(shot));
      }
    }
    out.push_back(std::move(cat));
  }
  return out;
}

// A manifest as the index uses it: stems made keys, tags trimmed, unusable shots dropped.
struct ParsedManifest {
  std::vector<Category> categories;
  size_t shots = 0;
};

std::shared_ptr<const ParsedManifest> parseManifest(std::string_view text) {
  if (text.size() < kMinManifestBytes) return nullptr;
  const auto doc = base::ParseJson(text);
  if (!doc) return nullptr;
  auto cats = decodeManifest(*doc);
  if (!cats) return nullptr;
  auto out = std::make_shared<ParsedManifest>();
  for (Category& cat : *cats) {
    std::vector<Shot> kept;
    for (const Shot& shot : cat.shots) {
      ManifestStem st = normManifestStem(shot.stem);
      if (!shot.baseStem.empty()) st.baseStem = normManifestStem(shot.baseStem).baseStem;
      std::string tag = base::Trim(shot.tag);
      if (st.stem.empty() || shot.deleted || tag.empty()) continue;
      kept.push_back({std::move(st.stem), std::move(st.baseStem), std::move(tag), false});
    }
    out->shots += kept.size();
    if (out->shots > kMaxManifestShots) return nullptr;
    cat.shots = std::move(kept);
    out->categories.push_back(std::move(cat));
  }
  return out;
}

// Parsed manifests of this process, kept while their file keeps its size and modification
// time: a queue rebuild, a rescan or a batch reads an unchanged manifest without parsing it
// again. At most kMaxCachedManifestShots shots are held; the least recently used go first.
class ManifestCache {
 public:
  std::shared_ptr<const ParsedManifest> Get(const std::string& path) {
    auto file = base::OpenForReading(path, kMaxManifestBytes);
    if (!file.ok()) return nullptr;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) return nullptr;
    const std::int64_t mtimeNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.size == size && it->second.mtimeNs == mtimeNs) {
        it->second.lastUse = ++clock_;
        return it->second.parsed;
      }
    }
    const std::string text = file->ReadAt(0, size);
    if (text.size() != size) return nullptr;
    auto parsed = parseManifest(text);
    std::lock_guard lock(mu_);
    Forget(path);
    if (parsed) {
      entries_[path] = {size, mtimeNs, parsed, ++clock_};
      held_ += parsed->shots;
      while (held_ > kMaxCachedManifestShots) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
          return a.second.lastUse < b.second.lastUse;
        });
        Forget(oldest->first);
      }
    }
    return parsed;
  }

 private:
  void Forget(const std::string& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    held_ -= it->second.parsed->shots;
    entries_.erase(it);
  }

  struct Entry {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::shared_ptr<const ParsedManifest> parsed;
    std::uint64_t lastUse = 0;
  };
  std::mutex mu_;  // guards everything below
  std::unordered_map<std::string, Entry> entries_;
  size_t held_ = 0;
  std::uint64_t clock_ = 0;
};

ManifestCache& manifestCache() {
  static ManifestCache cache;
  return cache;
}

bool isManifestName(std::string_view name) {
  const std::string low = base::UnicodeLower(name);
  return low == kCategoryManifestName || low == kEventManifestName;
}

std::string key2(std::string_view a, std::string_view b) {
  std::string k;
  k.reserve(a.size() + b.size() + 2);
  k.append(a).append("::").append(b);
  return k;
}

std::string findCleaned(const std::unordered_map<std::string, std::string>& table,
                        const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) return "";
  return engine::cleanCompetitorTag(it->second);
}

void addAgreed(std::unordered_map<std::string, std::string>& tags,
               std::unordered_set<std::string>& disputed, const std::string& key,
               const std::string& tag) {
  auto it = tags.find(key);
  if (it != tags.end() && it->second != tag) {
    disputed.insert(key);
  } else if (!disputed.count(key)) {
    tags[key] = tag;
  }
}

// Depth-first, entries of each folder in name order; unreadable folders are skipped, hidden
// and linked folders are not entered.
template <class Fn>
void walkTree(const std::string& dir, Fn& onFile) {
  for (const auto& [name, folder] : listFolderSorted(dir)) {
    const std::string path = base::JoinPath(dir, name);
    if (folder) {
      if (!name.empty() && name.front() == '.') continue;
      walkTree(path, onFile);
    } else {
      onFile(path, name);
    }
  }
}

}  // namespace

void AgreedTags::Add(const std::string& key, const std::string& tag) {
  addAgreed(tags, disputed, key, tag);
}

std::string AgreedTags::Find(const std::string& key) const {
  return disputed.count(key) ? "" : findCleaned(tags, key);
}

std::string normManifestDirKey(std::string_view p) {
  const std::string_view t = base::TrimView(p);
  if (t.empty()) return "";
  std::string abs = base::AbsPath(t);
  if (abs.empty()) abs = base::CleanPath(t);
  return abs;
}

ManifestStem normManifestStem(std::string_view filenameOrStem) {
  const std::string name = base::BaseName(base::TrimView(filenameOrStem));
  const size_t dot = name.rfind('.');
  const std::string stem =
      base::UnicodeUpper(base::TrimView(dot == std::string::npos ? name : name.substr(0, dot)));
  ManifestStem out{stem, stem};
  const size_t us = stem.rfind('_');
  if (us != std::string::npos && us >= 1) {
    const std::string_view tail = std::string_view(stem).substr(us + 1);
    const bool digits = !tail.empty() && tail.size() <= 3 &&
                        std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) out.baseStem = stem.substr(0, us);
  }
  return out;
}

std::string manifestFolderKey(std::string_view p) {
  return base::UnicodeLower(normManifestDirKey(p));
}

void EventManifestTagIndex::LoadManifestFile(const std::string& jsonPath) {
  const auto parsed = manifestCache().Get(jsonPath);
  if (!parsed || parsed->categories.empty()) return;

  const std::string manifestDir = base::DirName(jsonPath);
  const bool isCategoryManifest = base::UnicodeLower(base::BaseName(jsonPath)) == kCategoryManifestName;
  for (const Category& cat : parsed->categories) {
    std::string folder;
    if (isCategoryManifest) {
      folder = manifestDir;
    } else {
      folder = base::Trim(cat.dir);
      if (folder.empty() && !base::IsBlank(cat.key)) {
        const std::string sub = base::JoinPath(manifestDir, cat.key);
        if (engine::dirExists(sub)) folder = sub;
      }
    }
    const std::string dirKey = folder.empty() ? "" : manifestFolderKey(folder);
    std::string catName = base::UnicodeLower(base::Trim(cat.name));
    if (catName.empty()) catName = base::UnicodeLower(base::Trim(cat.key));

    for (const Shot& s : cat.shots) {
      const std::string& tag = s.tag;
      if (!dirKey.empty()) byDirStem[key2(dirKey, s.stem)] = tag;
      if (!catName.empty()) byCatStem[key2(catName, s.stem)] = tag;
      addAgreed(byStemOnly, ambigStems, s.stem, tag);
      if (s.baseStem.empty()) continue;
      if (!dirKey.empty()) byDirBase.Add(key2(dirKey, s.baseStem), tag);
      if (!catName.empty()) byCatBase.Add(key2(catName, s.baseStem), tag);
      byBaseOnly.Add(s.baseStem, tag);
    }
  }
}

void EventManifestTagIndex::ScanRoots(const std::vector<std::string>& roots) {
  std::unordered_set<std::string> tried;
  auto tryPath = [&](const std::string& path) {
    const std::string key = normManifestDirKey(path);
    if (key.empty() || tried.count(key) || !engine::fileExists(path)) return;
    tried.insert(key);
    LoadManifestFile(path);
  };
  auto onFile = [&](const std::string& path, const std::string& name) {
    if (isManifestName(name)) tryPath(path);
  };
  for (const std::string& raw : roots) {
    std::string folder = base::Trim(raw);
    if (folder.empty()) continue;
    if (engine::fileExists(folder)) folder = base::DirName(folder);
    if (!engine::dirExists(folder)) continue;
    tryPath(base::JoinPath(folder, kCategoryManifestName));
    tryPath(base::JoinPath(folder, kEventManifestName));
    const std::string parent = base::DirName(base::AbsPath(folder));
    if (!parent.empty() && parent != base::AbsPath(folder) && engine::dirExists(parent)) {
      tryPath(base::JoinPath(parent, kEventManifestName));
      tryPath(base::JoinPath(parent, kCategoryManifestName));
    }
    walkTree(folder, onFile);
  }
}

std::string EventManifestTagIndex::lookup(const std::string& filePath) const {
  const ManifestStem s = normManifestStem(filePath);
  if (s.stem.empty()) return "";
  const std::string folder = base::DirName(filePath);
  const std::string dirKey = manifestFolderKey(folder);
  const std::string catName = base::UnicodeLower(base::BaseName(folder));
  // The photo's own stem first, then its base stem: as a shot's own stem (X_001_2 is a copy of
  // the shot X_001), then among the shots that share that base stem, which must all agree.
  const bool hasBase = !s.baseStem.empty() && s.baseStem != s.stem;
  std::string tag = findCleaned(byDirStem, key2(dirKey, s.stem));
  if (tag.empty()) tag = findCleaned(byCatStem, key2(catName, s.stem));
  if (tag.empty() && hasBase) tag = findCleaned(byDirStem, key2(dirKey, s.baseStem));
  if (tag.empty() && hasBase) tag = findCleaned(byCatStem, key2(catName, s.baseStem));
  if (tag.empty() && !s.baseStem.empty()) tag = byDirBase.Find(key2(dirKey, s.baseStem));
  if (tag.empty() && !s.baseStem.empty()) tag = byCatBase.Find(key2(catName, s.baseStem));
  if (tag.empty() && !ambigStems.count(s.stem)) tag = findCleaned(byStemOnly, s.stem);
  if (tag.empty() && hasBase && !ambigStems.count(s.baseStem)) {
    tag = findCleaned(byStemOnly, s.baseStem);
  }
  if (tag.empty() && !s.baseStem.empty()) tag = byBaseOnly.Find(s.baseStem);
  return tag;
}

std::string ResolveTagForFile(const EventManifestTagIndex* index, const std::string& filePath) {
  // With a sidecar, the tag store decides: the JPEG of a RAW+JPEG pair reads its own tag first.
  if (!engine::ReadSidecarTag(filePath).empty()) return engine::ReadExistingTag(filePath);
  std::string tag;
  if (index) {
    tag = index->lookup(filePath);
    if (!tag.empty()) return tag;
  }
  return engine::ReadEmbeddedJpegTag(filePath);
}

}  // namespace studio
