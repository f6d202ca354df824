#include "viewer/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/carried_name.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "engine/files.h"

namespace viewer {
namespace {

// Objects of this JSON type keep their members in byte order of the keys and insert in
// logarithmic time, so tables of tens of thousands of entries are read and built quickly; the
// program's writer takes them converted member by member.
using SortedJson = nlohmann::json;

// The data files are ours and small; a limit keeps a stray huge file from being read whole.
constexpr std::int64_t kMaxDataFileBytes = 512LL * 1024 * 1024;

// The whole file when it is a readable regular file (a FIFO never blocks: it is not read).
std::optional<std::string> ReadDataFile(const std::string& path) {
  auto bytes = base::ReadFileCapped(path, kMaxDataFileBytes);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// The file's top-level object, or nullopt when it is missing, unreadable, not JSON or not an
// object.
std::optional<SortedJson> ReadObjectFile(const std::string& path) {
  auto text = ReadDataFile(path);
  if (!text || !base::JsonDepthWithinLimit(*text)) return std::nullopt;
  SortedJson doc = SortedJson::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

std::string WriteSorted(const SortedJson& doc, base::JsonStyle style) {
  return base::WriteJson(base::Json(doc), style);
}

// Folders and photo names are stored in their carried form: the JSON writer would replace the
// bytes of a name that is not UTF-8, and its marks would be lost at the next start. A stored
// text that is no carried name names no file and is skipped.
std::optional<std::string> StoredName(const std::string& text) {
  return base::NameFromCarried(text);
}

}  // namespace

std::string FolderKey(std::string_view folder) {
  std::string trimmed = base::Trim(folder);
  if (trimmed.empty()) return "";
  return base::CleanPath(trimmed);
}

base::Status PersistedFile::write(std::uint64_t generation, const std::string& body) {
  std::lock_guard lock(writeMu_);
  if (generation <= written_) return base::Ok();
  written_ = generation;
  return engine::atomicWriteFile(path_, body, 0644);
}

// Table copies taken under mu_ with their generations; rendered and written after mu_ is
// released. A table without a snapshot is not written.
struct ViewerStore::Pending {
  std::uint64_t cacheGen = 0;
  MetaCacheSnapshot cache;
  std::uint64_t favGen = 0;
  std::map<std::string, FavoriteSet> favorites;
  std::uint64_t marksGen = 0;
  std::map<std::string, MarkTable> marks;
};

ViewerStore::ViewerStore(std::string userDataDir)
    : userDataDir_(std::move(userDataDir)),
      cacheFile_(base::JoinPath(userDataDir_, kMetaCacheFileName)),
      favFile_(base::JoinPath(userDataDir_, kFavoritesFileName)),
      marksFile_(base::JoinPath(userDataDir_, kMarksFileName)),
      metaCache_(std::make_shared<const MetaCacheTable>()) {
  loadDisk();
}

std::unique_ptr<ViewerStore> NewViewerStore(const std::string& userDataDir) {
  return std::make_unique<ViewerStore>(userDataDir);
}

void ViewerStore::loadDisk() {
  // Members of the wrong JSON type count as absent; the rest of the file is kept.
  auto cacheDoc = ReadObjectFile(cacheFile_.path());
  auto favDoc = ReadObjectFile(favFile_.path());
  auto marksDoc = ReadObjectFile(marksFile_.path());

  auto cache = std::make_shared<MetaCacheTable>();
  if (cacheDoc) {
    for (const auto& [key, rec] : cacheDoc->items()) {
      if (rec.is_object()) {
        cache->emplace(key, CacheRecordFromJson(base::Json(rec)));
      }
    }
  }
  std::map<std::string, FavoriteSet> favorites;
  if (favDoc) {
    for (const auto& [stored, list] : favDoc->items()) {
      auto folder = StoredName(stored);
      if (!folder || !list.is_array()) continue;
      FavoriteSet& set = favorites[*folder];
      for (const auto& item : list) {
        if (!item.is_string()) continue;
        auto rel = StoredName(item.get_ref<const std::string&>());
        if (rel && !rel->empty()) set.insert(std::move(*rel));
      }
    }
  }
  std::map<std::string, MarkTable> marks;
  if (marksDoc) {
    for (const auto& [stored, table] : marksDoc->items()) {
      auto folder = StoredName(stored);
      if (!folder || !table.is_object()) continue;
      MarkTable& dst = marks[*folder];
      for (const auto& [key, rec] : table.items()) {
        auto rel = StoredName(key);
        if (rel && rec.is_object()) dst[*rel] = MarkRecordFromJson(base::Json(rec));
      }
    }
  }

  std::unique_lock lock(mu_);
  metaCache_ = std::move(cache);
  favoritesMap_ = std::move(favorites);
  marksMap_ = std::move(marks);
}

void ViewerStore::snapshotCacheLocked(Pending& out) {
  out.cacheGen = cacheFile_.nextGeneration();
  out.cache = metaCache_;
}

void ViewerStore::snapshotFavoritesLocked(Pending& out) {
  out.favGen = favFile_.nextGeneration();
  out.favorites = favoritesMap_;
}

void ViewerStore::snapshotMarksLocked(Pending& out) {
  out.marksGen = marksFile_.nextGeneration();
  out.marks = marksMap_;
}

base::Status ViewerStore::writePending(const Pending& p) {
  base::Status first;
  auto keep = [&first](base::Status st) {
    if (first.ok() && !st.ok()) first = base::Error{std::string(kErrMarksNotSaved) + st.error()};
  };
  // The metadata cache can be rebuilt from the photos: its failures are not the change's.
  if (p.cacheGen != 0) (void)cacheFile_.write(p.cacheGen, WriteMetaCache(*p.cache));
  if (p.favGen != 0) {
    SortedJson doc = SortedJson::object();
    for (const auto& [folder, set] : p.favorites) {
      SortedJson list = SortedJson::array();
      for (const auto& rel : set) list.push_back(base::CarriedName(rel));
      doc[base::CarriedName(folder)] = std::move(list);
    }
    keep(favFile_.write(p.favGen, WriteSorted(doc, base::JsonStyle::kIndented)));
  }
  if (p.marksGen != 0) {
    SortedJson doc = SortedJson::object();
    for (const auto& [folder, table] : p.marks) {
      SortedJson records = SortedJson::object();
      for (const auto& [rel, rec] : table) {
        records[base::CarriedName(rel)] = SortedJson(MarkRecordToJson(rec));
      }
      doc[base::CarriedName(folder)] = std::move(records);
    }
    keep(marksFile_.write(p.marksGen, WriteSorted(doc, base::JsonStyle::kIndented)));
  }
  return first;
}

std::vector<std::string> ViewerStore::SetFavorite(std::string_view folder,
                                                  const std::string& relPath, bool fav,
                                                  base::Status* saved) {
  const std::string key = FolderKey(folder);
  if (key.empty()) return {};
  Pending pending;
  std::vector<std::string> out;
  {
    std::unique_lock lock(mu_);
    FavoriteSet& set = favoritesMap_[key];
    if (fav) {
      set.insert(relPath);
    } else {
      set.erase(relPath);
    }
    out.assign(set.begin(), set.end());
    snapshotFavoritesLocked(pending);
  }
  base::Status st = writePending(pending);
  if (saved) *saved = std::move(st);
  return out;
}

FolderMarks ViewerStore::GetFolderMarks(std::string_view folder) const {
  const std::string key = FolderKey(folder);
  FolderMarks out;
  if (key.empty()) return out;
  std::shared_lock lock(mu_);
  if (auto it = favoritesMap_.find(key); it != favoritesMap_.end()) out.favorites = it->second;
  if (auto it = marksMap_.find(key); it != marksMap_.end()) out.marks = it->second;
  return out;
}

ViewerMarkRecord ViewerStore::setMarkLocked(const std::string& folderKey,
                                            const std::string& relPath, const MarkChange& change) {
  MarkTable& table = marksMap_[folderKey];
  ViewerMarkRecord rec;
  if (auto it = table.find(relPath); it != table.end()) rec = it->second;
  if (change.favorite) {
    rec.favorite = *change.favorite;
    FavoriteSet& set = favoritesMap_[folderKey];
    if (*change.favorite) {
      set.insert(relPath);
    } else {
      set.erase(relPath);
    }
  }
  if (change.rating) rec.rating = std::clamp<std::int64_t>(*change.rating, 0, kMaxRating);
  if (change.colorLabel) rec.colorLabel = base::AsciiLower(base::Trim(*change.colorLabel));
  if (change.rejected) rec.rejected = *change.rejected;
  table[relPath] = rec;
  return rec;
}

ViewerMarkRecord ViewerStore::SetMark(std::string_view folder, const std::string& relPath,
                                      const MarkChange& change, base::Status* saved) {
  const std::string key = FolderKey(folder);
  if (key.empty()) return {};
  Pending pending;
  ViewerMarkRecord rec;
  {
    std::unique_lock lock(mu_);
    rec = setMarkLocked(key, relPath, change);
    if (change.favorite) snapshotFavoritesLocked(pending);
    snapshotMarksLocked(pending);
  }
  base::Status st = writePending(pending);
  if (saved) *saved = std::move(st);
  return rec;
}

int ViewerStore::SetMarkBatch(std::string_view folder, std::span<const std::string> relPaths,
                              const MarkChange& change, base::Status* saved) {
  const std::string key = FolderKey(folder);
  if (key.empty() || relPaths.empty()) return 0;
  Pending pending;
  int count = 0;
  {
    std::unique_lock lock(mu_);
    for (const auto& raw : relPaths) {
      std::string rel = base::Trim(raw);
      if (rel.empty()) continue;
      setMarkLocked(key, rel, change);
      ++count;
    }
    if (count > 0) {
      if (change.favorite) snapshotFavoritesLocked(pending);
      snapshotMarksLocked(pending);
    }
  }
  base::Status st = writePending(pending);
  if (saved) *saved = std::move(st);
  return count;
}

void ViewerStore::RemoveMarks(std::string_view folder, std::span<const std::string> relPaths) {
  const std::string key = FolderKey(folder);
  if (key.empty() || relPaths.empty()) return;
  // Cache keys are worked out before the lock: resolving a path asks the file system.
  std::vector<std::string> rels;
  std::vector<std::string> cacheKeys;
  for (const auto& raw : relPaths) {
    std::string rel = base::Trim(raw);
    if (rel.empty()) continue;
    if (auto [abs, ok] = engine::resolveSafePath(key, rel); ok) {
      cacheKeys.push_back(cacheKeyForFile(abs));
    }
    rels.push_back(std::move(rel));
  }
  if (rels.empty()) return;
  Pending pending;
  {
    std::unique_lock lock(mu_);
    bool marksChanged = false;
    bool favChanged = false;
    if (auto it = marksMap_.find(key); it != marksMap_.end()) {
      for (const auto& rel : rels) marksChanged |= it->second.erase(rel) > 0;
    }
    if (auto it = favoritesMap_.find(key); it != favoritesMap_.end()) {
      for (const auto& rel : rels) favChanged |= it->second.erase(rel) > 0;
    }
    bool cached = false;
    for (const auto& k : cacheKeys) cached |= metaCache_->count(k) > 0;
    if (cached) {
      // Written with the next save of the cache.
      auto next = std::make_shared<MetaCacheTable>(*metaCache_);
      for (const auto& k : cacheKeys) next->erase(k);
      metaCache_ = std::move(next);
    }
    if (marksChanged) snapshotMarksLocked(pending);
    if (favChanged) snapshotFavoritesLocked(pending);
  }
  (void)writePending(pending);  // the next change of marks writes them again
}

void ViewerStore::followTransfers(const std::string& folderKey, const std::string& destKey,
                                  const std::vector<Transferred>& placed) {
  Pending pending;
  {
    std::unique_lock lock(mu_);
    bool marksChanged = false;
    bool favChanged = false;
    // Map nodes stay where they are while other folders' tables are added.
    MarkTable* srcMarks = nullptr;
    FavoriteSet* srcFavs = nullptr;
    if (auto it = marksMap_.find(folderKey); it != marksMap_.end()) srcMarks = &it->second;
    if (auto it = favoritesMap_.find(folderKey); it != favoritesMap_.end()) srcFavs = &it->second;
    for (const Transferred& t : placed) {
      std::optional<ViewerMarkRecord> rec;
      if (srcMarks) {
        if (auto it = srcMarks->find(t.rel); it != srcMarks->end()) rec = it->second;
      }
      if (srcFavs && srcFavs->count(t.rel) > 0) {
        if (!rec) rec = ViewerMarkRecord{};
        rec->favorite = true;
      }
      if (rec) {
        marksMap_[destKey][t.outName] = *rec;
        marksChanged = true;
        if (rec->favorite) favChanged |= favoritesMap_[destKey].insert(t.outName).second;
      } else {
        // The name may have served a photo deleted earlier: its marks are not this photo's.
        if (auto it = marksMap_.find(destKey); it != marksMap_.end()) {
          marksChanged |= it->second.erase(t.outName) > 0;
        }
        if (auto it = favoritesMap_.find(destKey); it != favoritesMap_.end()) {
          favChanged |= it->second.erase(t.outName) > 0;
        }
      }
      if (t.sourceGone) {
        if (srcMarks) marksChanged |= srcMarks->erase(t.rel) > 0;
        if (srcFavs) favChanged |= srcFavs->erase(t.rel) > 0;
      }
    }
    if (marksChanged) snapshotMarksLocked(pending);
    if (favChanged) snapshotFavoritesLocked(pending);
  }
  (void)writePending(pending);  // the next change of marks writes them again
}

MetaCacheSnapshot ViewerStore::metaCache() const {
  std::shared_lock lock(mu_);
  return metaCache_;
}

void ViewerStore::mergeCache(const MetaCacheTable& fresh) {
  if (fresh.empty()) return;
  Pending pending;
  // The merged table is built without the lock; when another change landed meanwhile, the
  // merge is redone on top of it, so both survive.
  for (;;) {
    const MetaCacheSnapshot current = metaCache();
    auto next = std::make_shared<MetaCacheTable>(*current);
    for (const auto& [key, rec] : fresh) next->insert_or_assign(key, rec);
    std::unique_lock lock(mu_);
    if (metaCache_ != current) continue;
    metaCache_ = std::move(next);
    snapshotCacheLocked(pending);
    break;
  }
  (void)writePending(pending);
}

}  // namespace viewer
