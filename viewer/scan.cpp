// The catalogue folder scan: one walk of the tree, then 8 workers that take each file's subject
// from the metadata cache or, when the file or its sidecar changed, from the file itself.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "viewer/photo_meta.h"
#include "viewer/store.h"

namespace viewer {
namespace {

// Waiting on the disk dominates, so the count does not follow the processors.
constexpr int kScanWorkers = 8;
constexpr std::string_view kTopCategory = "Generale";

// A photo found by the walk. Its size and times are read by the workers.
struct fileEntry {
  std::string absPath;  // as walked: the folder key joined with relPath
  std::string relPath;
  std::string name;
  std::string category;
  std::string subfolder;
  // The sidecar names that exist beside it, in the order the sidecar lookup tries them.
  std::vector<std::string> sidecars;
};

bool SkippedFolder(std::string_view name) {
  const std::string lower = base::AsciiLower(base::Trim(name));
  return engine::exportSubfolderNames().count(lower) > 0 || base::StartsWith(lower, "provini_") ||
         base::EndsWith(lower, "_provini");
}

bool IsSidecarName(std::string_view name) {
  return base::EndsWith(name, ".xmp") || base::EndsWith(name, ".XMP");
}

class Walker {
 public:
  explicit Walker(std::vector<fileEntry>& out) : out_(out) {}

  void Walk(const std::string& dirPath, const std::string& relDir) {
    int fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    struct Entry {
      std::string name;
      unsigned char type;
    };
    std::vector<Entry> entries;
    std::unordered_set<std::string> sidecarNames;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.empty() || name.front() == '.') continue;  // hidden, "._" companions, . and ..
      if (IsSidecarName(name)) sidecarNames.insert(name);
      entries.push_back({std::move(name), e->d_type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });

    const std::string category = relDir.empty() ? std::string(kTopCategory) : base::BaseName(relDir);
    const std::string subfolder = relDir.empty() ? "." : relDir;
    for (const auto& e : entries) {
      bool isDir = e.type == DT_DIR;
      if (e.type == DT_UNKNOWN) {
        struct stat st {};
        isDir = fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) {
        if (SkippedFolder(e.name)) continue;
        Walk(base::JoinPath(dirPath, e.name), relDir.empty() ? e.name : relDir + "/" + e.name);
        continue;
      }
      if (!isViewerImageExt(e.name)) continue;
      fileEntry f;
      f.absPath = base::JoinPath(dirPath, e.name);
      f.relPath = relDir.empty() ? e.name : relDir + "/" + e.name;
      f.name = e.name;
      f.category = category;
      f.subfolder = subfolder;
      const std::string stem = e.name.substr(0, e.name.size() - base::Extension(e.name).size());
      for (const std::string& candidate : {stem + ".xmp", stem + ".XMP", e.name + ".xmp"}) {
        if (sidecarNames.count(candidate)) f.sidecars.push_back(candidate);
      }
      out_.push_back(std::move(f));
    }
    closedir(dir);
  }

 private:
  std::vector<fileEntry>& out_;
};

std::int64_t MtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The sidecar's time as the tag store's lookup gives it, asking the file system only about
// names the folder listing holds.
std::int64_t SidecarMtimeNs(const fileEntry& f) {
  const std::string dir = base::DirName(f.absPath);
  for (const auto& name : f.sidecars) {
    struct stat st {};
    if (::stat(base::JoinPath(dir, name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return MtimeNs(st);
    }
  }
  return 0;
}

bool CacheHit(const viewerCacheRecord& r, const struct stat& st, std::int64_t xmpNs) {
  return r.SizeBytes == st.st_size && r.ModUnix == st.st_mtim.tv_sec &&
         (r.ModNs == 0 || r.ModNs == MtimeNs(st)) && r.XmpModNs == xmpNs;
}

std::vector<std::string> DistinctSorted(const std::vector<ViewerPhotoItem>& items,
                                        std::string ViewerPhotoItem::*field) {
  std::set<std::string> values;
  for (const auto& item : items) {
    if (!(item.*field).empty()) values.insert(item.*field);
  }
  return {values.begin(), values.end()};
}

}  // namespace

base::Result<ViewerScanResult> ViewerStore::ScanFolder(std::string_view folder, bool force) {
  const auto start = std::chrono::steady_clock::now();
  const std::string key = FolderKey(folder);
  if (key.empty() || !engine::dirExists(key)) return base::Error{std::string(kErrInvalidFolder)};

  std::vector<fileEntry> files;
  Walker(files).Walk(key, "");

  FavoriteSet favorites;
  MarkTable marks;
  MetaCacheSnapshot cache;
  {
    std::shared_lock lock(mu_);
    if (auto it = favoritesMap_.find(key); it != favoritesMap_.end()) favorites = it->second;
    if (auto it = marksMap_.find(key); it != marksMap_.end()) marks = it->second;
    cache = metaCache_;
  }

  // One slot per found file; a file that is gone, empty or not a regular file stays empty.
  std::vector<std::optional<ViewerPhotoItem>> slots(files.size());
  std::vector<std::map<std::string, viewerCacheRecord>> fresh(kScanWorkers);
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> hits{0};
  auto work = [&](std::map<std::string, viewerCacheRecord>& collected) {
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      const fileEntry& f = files[i];
      struct stat st {};
      if (::stat(f.absPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
      const std::string cacheKey = cacheKeyForFile(f.absPath);
      const std::int64_t xmpNs = SidecarMtimeNs(f);

      ViewerPhotoItem item;
      const viewerCacheRecord* cached = nullptr;
      if (!force) {
        if (auto it = cache->find(cacheKey); it != cache->end() && CacheHit(it->second, st, xmpNs)) {
          cached = &it->second;
        }
      }
      if (cached) {
        item.subject = cached->Subject;
        item.keywords = cached->Keywords;
        hits.fetch_add(1, std::memory_order_relaxed);
      } else {
        PhotoSubject read = extractViewerXMPAndComment(f.absPath);
        viewerCacheRecord rec;
        rec.SizeBytes = st.st_size;
        rec.ModUnix = st.st_mtim.tv_sec;
        rec.ModNs = MtimeNs(st);
        rec.XmpModNs = xmpNs;
        rec.Subject = read.subject;
        rec.Category = f.category;
        rec.Keywords = read.keywords;
        collected.insert_or_assign(cacheKey, std::move(rec));
        item.subject = std::move(read.subject);
        item.keywords = std::move(read.keywords);
      }
      item.relPath = f.relPath;
      item.fileName = f.name;
      item.photoNum = extractPhotoNumber(f.name);
      item.category = f.category;
      item.subfolder = f.subfolder;
      item.sizeBytes = st.st_size;
      item.modUnix = st.st_mtim.tv_sec;
      const auto mark = marks.find(f.relPath);
      item.favorite = favorites.count(f.relPath) > 0 || (mark != marks.end() && mark->second.favorite);
      if (mark != marks.end()) {
        item.rating = mark->second.rating;
        item.colorLabel = mark->second.colorLabel;
        item.rejected = mark->second.rejected;
      }
      slots[i] = std::move(item);
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(kScanWorkers);
    for (int w = 0; w < kScanWorkers; ++w) workers.emplace_back(work, std::ref(fresh[w]));
  }

  std::map<std::string, viewerCacheRecord> merged;
  for (auto& part : fresh) merged.merge(part);
  mergeCache(std::move(merged));

  ViewerScanResult result;
  result.folder = key;
  result.items.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) result.items.push_back(std::move(*slot));
  }
  std::stable_sort(result.items.begin(), result.items.end(),
                   [](const ViewerPhotoItem& a, const ViewerPhotoItem& b) {
                     if (a.modUnix != b.modUnix) return a.modUnix > b.modUnix;
                     return a.fileName < b.fileName;
                   });
  result.categories = DistinctSorted(result.items, &ViewerPhotoItem::category);
  result.subjects = DistinctSorted(result.items, &ViewerPhotoItem::subject);
  for (const auto& item : result.items) {
    if (item.favorite) result.favorites.push_back(item.relPath);
  }
  result.total = static_cast<std::int64_t>(result.items.size());
  result.cacheHits = hits.load();
  result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  return result;
}

}  // namespace viewer
