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
#include <unordered_map>
#include <unordered_set>

#include "base/file_version.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/tag_store.h"
#include "viewer/photo_meta.h"
#include "viewer/store.h"

namespace viewer {
namespace {

// Waiting on the disk dominates, so the count does not follow the processors.
constexpr int kScanWorkers = 8;
constexpr std::string_view kTopCategory = "Generale";

// Folders kept open while the workers run: a name looked up in an open folder costs less than
// a whole path. Past this many, files are looked up by their whole path.
constexpr std::size_t kMaxOpenFolders = 256;

// Descriptors of the folders kept open, closed when the scan ends.
struct OpenFolders {
  std::vector<int> fds;
  OpenFolders() = default;
  OpenFolders(const OpenFolders&) = delete;
  OpenFolders& operator=(const OpenFolders&) = delete;
  ~OpenFolders() {
    for (int fd : fds) ::close(fd);
  }
};

// A photo found by the walk. Its size and times are read by the workers.
struct fileEntry {
  int dirFd = -1;       // its folder, open; -1: use absPath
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
  Walker(std::vector<fileEntry>& out, OpenFolders& open) : out_(out), open_(open) {}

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
    int keptFd = -1;  // this folder's descriptor for the workers, once it lists a photo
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
      if (keptFd < 0 && open_.fds.size() < kMaxOpenFolders) {
        keptFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (keptFd >= 0) open_.fds.push_back(keptFd);
      }
      fileEntry f;
      f.dirFd = keptFd;
      f.absPath = base::JoinPath(dirPath, e.name);
      f.relPath = relDir.empty() ? e.name : relDir + "/" + e.name;
      f.name = e.name;
      f.category = category;
      f.subfolder = subfolder;
      if (!sidecarNames.empty()) {
        const std::string stem = e.name.substr(0, e.name.size() - base::Extension(e.name).size());
        for (const std::string& candidate : {stem + ".xmp", stem + ".XMP", e.name + ".xmp"}) {
          if (sidecarNames.count(candidate)) f.sidecars.push_back(candidate);
        }
      }
      out_.push_back(std::move(f));
    }
    closedir(dir);
  }

 private:
  std::vector<fileEntry>& out_;
  OpenFolders& open_;
};

std::int64_t MtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The sidecar's time as the tag store's lookup gives it, asking the file system only about
// names the folder listing holds.
std::int64_t SidecarMtimeNs(const fileEntry& f) {
  for (const auto& name : f.sidecars) {
    struct stat st {};
    const int rc = f.dirFd >= 0
                       ? ::fstatat(f.dirFd, name.c_str(), &st, 0)
                       : ::stat(base::JoinPath(base::DirName(f.absPath), name).c_str(), &st);
    if (rc == 0 && !S_ISDIR(st.st_mode)) return MtimeNs(st);
  }
  return 0;
}

// The photo's own entry, following links.
bool StatPhoto(const fileEntry& f, struct stat& st) {
  return (f.dirFd >= 0 ? ::fstatat(f.dirFd, f.name.c_str(), &st, 0)
                       : ::stat(f.absPath.c_str(), &st)) == 0;
}

bool CacheHit(const viewerCacheRecord& r, const struct stat& st, std::int64_t xmpNs) {
  return r.SizeBytes == st.st_size && r.ModUnix == st.st_mtim.tv_sec &&
         (r.ModNs == 0 || r.ModNs == MtimeNs(st)) && r.XmpModNs == xmpNs;
}

std::vector<std::string> DistinctSorted(const std::vector<ViewerPhotoItem>& items,
                                        std::string ViewerPhotoItem::*field) {
  std::unordered_set<std::string_view> seen;
  for (const auto& item : items) {
    if (!(item.*field).empty()) seen.insert(item.*field);
  }
  std::vector<std::string> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

base::Result<ViewerScanResult> ViewerStore::ScanFolder(std::string_view folder, bool force) {
  const auto start = std::chrono::steady_clock::now();
  const std::string key = FolderKey(folder);
  if (key.empty() || !engine::dirExists(key)) return base::Error{std::string(kErrInvalidFolder)};

  std::vector<fileEntry> files;
  OpenFolders open;
  Walker(files, open).Walk(key, "");
  // The RAW+JPEG pairs of each folder, from the walk's own listing: a pair's members read one tag.
  std::unordered_map<std::string, engine::FolderPairs> pairs;
  for (const fileEntry& f : files) {
    const std::string dir = base::DirName(f.absPath);
    pairs.try_emplace(dir, dir, std::vector<std::string>{}).first->second.Add(f.name);
  }

  FavoriteSet favorites;
  MarkTable marks;
  MetaCacheSnapshot cache;
  {
    std::shared_lock lock(mu_);
    if (auto it = favoritesMap_.find(key); it != favoritesMap_.end()) favorites = it->second;
    if (auto it = marksMap_.find(key); it != marksMap_.end()) marks = it->second;
    cache = metaCache_;
  }

  // One item per found file; a file that is gone, empty or not a regular file is not kept.
  std::vector<ViewerPhotoItem> items(files.size());
  std::vector<char> kept(files.size(), 0);
  std::vector<MetaCacheTable> fresh(kScanWorkers);
  std::vector<std::int64_t> hits(kScanWorkers, 0);
  std::vector<std::vector<std::size_t>> unsure(kScanWorkers);  // no lease to say: looked at again
  std::atomic<std::size_t> next{0};
  auto work = [&](int worker) {
    MetaCacheTable& collected = fresh[worker];
    std::int64_t workerHits = 0;
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      fileEntry& f = files[i];
      struct stat st {};
      if (!StatPhoto(f, st) || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
      // A photo another program still has open for writing is neither listed nor remembered:
      // its subject and size would be those of a half file.
      // The lease is let go at once: a writer that opens the photo meanwhile waits on it.
      base::Writers writers = base::Writers::writing;
      {
        const base::ReadLease lease(f.absPath);
        if (lease.Version() && lease.Version()->size == st.st_size) writers = lease.WritersThen();
      }
      if (writers == base::Writers::writing) continue;
      if (writers == base::Writers::unknown) unsure[worker].push_back(i);
      std::string cacheKey = cacheKeyForFile(f.absPath);
      const engine::PhotoPair pair = pairs.at(base::DirName(f.absPath)).PairOf(f.name);
      // A pair's RAW reads the JPEG's own tag too: the JPEG's time counts with the sidecar's.
      std::int64_t xmpNs = SidecarMtimeNs(f);
      struct stat js {};
      if (pair.paired() && pair.jpeg != f.absPath && ::stat(pair.jpeg.c_str(), &js) == 0) {
        xmpNs += MtimeNs(js);
      }

      ViewerPhotoItem& item = items[i];
      const viewerCacheRecord* cached = nullptr;
      if (!force) {
        if (auto it = cache->find(cacheKey); it != cache->end() && CacheHit(it->second, st, xmpNs)) {
          cached = &it->second;
        }
      }
      if (cached) {
        item.subject = cached->Subject;
        item.keywords = cached->Keywords;
        ++workerHits;
      } else {
        PhotoSubject read = extractViewerXMPAndComment(f.absPath, pair);
        viewerCacheRecord rec;
        rec.SizeBytes = st.st_size;
        rec.ModUnix = st.st_mtim.tv_sec;
        rec.ModNs = MtimeNs(st);
        rec.XmpModNs = xmpNs;
        rec.Subject = read.subject;
        rec.Category = f.category;
        rec.Keywords = read.keywords;
        collected.insert_or_assign(std::move(cacheKey), std::move(rec));
        item.subject = std::move(read.subject);
        item.keywords = std::move(read.keywords);
      }
      const auto mark = marks.find(f.relPath);
      item.favorite = favorites.count(f.relPath) > 0 || (mark != marks.end() && mark->second.favorite);
      if (mark != marks.end()) {
        item.rating = mark->second.rating;
        item.colorLabel = mark->second.colorLabel;
        item.rejected = mark->second.rejected;
      }
      item.photoNum = extractPhotoNumber(f.name);
      item.relPath = std::move(f.relPath);
      item.fileName = std::move(f.name);
      item.category = std::move(f.category);
      item.subfolder = std::move(f.subfolder);
      item.sizeBytes = st.st_size;
      item.modUnix = st.st_mtim.tv_sec;
      kept[i] = 1;
    }
    hits[worker] = workerHits;
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(kScanWorkers);
    for (int w = 0; w < kScanWorkers; ++w) workers.emplace_back(work, w);
  }

  MetaCacheTable merged;
  for (auto& part : fresh) merged.merge(part);
  // Where leases are not available, the fallback's looks for all the unsure photos at once: at
  // most one pause.
  std::vector<std::size_t> unsureIndex;
  std::vector<std::string> unsurePaths;
  for (const auto& part : unsure) {
    for (std::size_t i : part) {
      unsureIndex.push_back(i);
      unsurePaths.push_back(files[i].absPath);
    }
  }
  const auto whole = base::WholeVersions(unsurePaths);
  for (std::size_t k = 0; k < unsureIndex.size(); ++k) {
    const std::size_t i = unsureIndex[k];
    if (whole[k] && whole[k]->size == items[i].sizeBytes) continue;
    kept[i] = 0;
    merged.erase(cacheKeyForFile(files[i].absPath));
  }
  mergeCache(merged);

  ViewerScanResult result;
  result.folder = key;
  std::size_t out = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!kept[i]) continue;
    if (out != i) items[out] = std::move(items[i]);
    ++out;
  }
  items.resize(out);
  // Newest first, then by name; the relative path (unique) settles equal names.
  std::sort(items.begin(), items.end(), [](const ViewerPhotoItem& a, const ViewerPhotoItem& b) {
    if (a.modUnix != b.modUnix) return a.modUnix > b.modUnix;
    if (a.fileName != b.fileName) return a.fileName < b.fileName;
    return a.relPath < b.relPath;
  });
  result.items = std::move(items);
  result.categories = DistinctSorted(result.items, &ViewerPhotoItem::category);
  result.subjects = DistinctSorted(result.items, &ViewerPhotoItem::subject);
  for (const auto& item : result.items) {
    if (item.favorite) result.favorites.push_back(item.relPath);
  }
  result.total = static_cast<std::int64_t>(result.items.size());
  for (std::int64_t h : hits) result.cacheHits += h;
  result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  return result;
}

}  // namespace viewer
