// The Master folder scan: walks the folder tree without locks, publishes under the state lock.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/file_version.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/tag_store.h"
#include "session/app_state.h"
#include "session/file_meta.h"
#include "session/photo_path.h"

namespace session {
namespace {

constexpr size_t kMaxPregenArrivals = 500;

double SizeMB(std::int64_t size) {
  return std::round(static_cast<double>(size) / 1048576.0 * 100.0) / 100.0;
}

struct Snapshot {
  AppConfig config;
  std::uint64_t tagWriteCount = 0;
  std::vector<std::string> list;
  std::unordered_map<std::string, FileMetaInfo> meta;
  std::unordered_map<std::string, std::string> tags;
  std::uint64_t generation = 0;
  std::unordered_map<std::string, base::FileVersion> arrivedWhole;
};

struct ScanResult {
  std::vector<std::string> list;
  std::unordered_map<std::string, FileMetaInfo> meta;
  std::unordered_map<std::string, std::string> tags;
  std::unordered_map<std::string, bool> has2000;
  std::unordered_map<std::string, bool> hasProof;
  // Folders (relative, "" for the Master folder) holding a photo still being written.
  std::vector<std::string> unsettled;
};

struct Entry {
  std::string name;
  unsigned char type;
};

class Walker {
 public:
  Walker(const Snapshot& snap, bool force,
         const TagReader& readTag, ScanResult& out)
      : snap_(snap), force_(force), readTag_(readTag), out_(out) {}

  // Lists the photos of absDir, and with `recurse` those of the folders the scan enters in it.
  void Walk(const std::string& absDir, const std::string& relPrefix, bool recurse) {
    int fd = ::open(absDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    std::vector<Entry> entries;
    // Sidecars come from the same listing, so a pass costs about one stat per photo.
    std::unordered_map<std::string, std::int64_t> sidecars;
    std::vector<std::string> sidecarNames;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (base::EndsWith(name, ".xmp") || base::EndsWith(name, ".XMP"))
        sidecarNames.push_back(name);
      entries.push_back({std::move(name), e->d_type});
    }
    for (const auto& name : sidecarNames) {
      struct stat st {};
      if (fstatat(fd, name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode)) {
        sidecars[name] = statMtimeNs(st);
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // A RAW+JPEG pair's members found from this one listing, never by reading it per photo.
    engine::FolderPairs pairs(absDir, {});
    for (const auto& e : entries) {
      if (e.type != DT_DIR) pairs.Add(e.name);
    }

    for (const auto& e : entries) {
      const std::string abs = base::JoinPath(absDir, e.name);
      bool isDir = e.type == DT_DIR;
      if (e.type == DT_UNKNOWN) {
        struct stat st {};
        isDir = fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) {
        if (recurse && !SkipFolder(e.name, abs)) Walk(abs, relPrefix + e.name + "/", true);
        continue;
      }
      VisitFile(fd, e.name, abs, relPrefix + e.name, sidecars, pairs.PairOf(e.name));
    }
    closedir(dir);
  }

  // Keeps the snapshot's record of every photo outside `folders` (relative folders, "" for the
  // Master folder itself) without reading it again; the export marks are looked up anew.
  void CarryOverOutside(const std::unordered_set<std::string>& folders) {
    for (const auto& rel : snap_.list) {
      const size_t slash = rel.rfind('/');
      if (folders.count(slash == std::string::npos ? std::string() : rel.substr(0, slash))) continue;
      CarryOver(rel);
    }
  }

 private:
  // Keeps the snapshot's record of a listed photo as it was.
  void CarryOver(const std::string& rel) {
    auto meta = snap_.meta.find(rel);
    if (meta == snap_.meta.end()) return;
    out_.list.push_back(rel);
    out_.meta[rel] = meta->second;
    if (auto tag = snap_.tags.find(rel); tag != snap_.tags.end()) out_.tags[rel] = tag->second;
  }

  bool SkipFolder(const std::string& name, const std::string& abs) const {
    return !scanEntersFolder(name, abs, snap_.config.cartella2000, snap_.config.cartellaProvini);
  }

  // FindXmpMtimeNs over the folder listing: stem.xmp, stem.XMP, then name.xmp.
  static std::int64_t SidecarMtime(const std::string& name,
                                   const std::unordered_map<std::string, std::int64_t>& sidecars,
                                   const engine::PhotoPair& pair) {
    const std::string stem = name.substr(0, name.size() - base::Extension(name).size());
    // A photo whose stem another (not its pair) shares has a sidecar of its whole name.
    const std::vector<std::string> candidates =
        pair.stemShared ? std::vector<std::string>{name + ".xmp", name + ".XMP"}
                        : std::vector<std::string>{stem + ".xmp", stem + ".XMP", name + ".xmp"};
    for (const std::string& candidate : candidates) {
      auto it = sidecars.find(candidate);
      if (it != sidecars.end()) return it->second;
    }
    return 0;
  }

  void VisitFile(int dirFd, const std::string& name, const std::string& abs, const std::string& rel,
                 const std::unordered_map<std::string, std::int64_t>& sidecars,
                 const engine::PhotoPair& pair) {
    if (!scanListsFileName(name)) return;
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode)) return;
    if (st.st_size <= 0) return;  // still being written
    if (DeferIfFresh(name, abs, rel, st, sidecars, pair)) return;

    out_.list.push_back(rel);

    FileMetaInfo info;
    info.mtimeNs = statMtimeNs(st);
    info.size = st.st_size;
    info.xmpMtime = SidecarMtime(name, sidecars, pair);
    info.sizeMB = SizeMB(info.size);
    if (const std::string jpeg = base::BaseName(pair.jpeg); pair.paired() && jpeg != name) {
      struct stat js {};
      if (fstatat(dirFd, jpeg.c_str(), &js, 0) == 0) info.pairJpegMtime = statMtimeNs(js);
    }

    auto old = snap_.meta.find(rel);
    auto oldTag = snap_.tags.find(rel);
    const std::string previous = oldTag == snap_.tags.end() ? std::string() : oldTag->second;
    const bool unchanged = !force_ && old != snap_.meta.end() &&
                           old->second.mtimeNs == info.mtimeNs && old->second.size == info.size;
    if (unchanged && old->second.xmpMtime == info.xmpMtime &&
        old->second.pairJpegMtime == info.pairJpegMtime) {
      if (!previous.empty()) out_.tags[rel] = previous;
    } else if (std::string tag = readTag_ ? readTag_(abs, pair) : std::string(); !tag.empty()) {
      // A photo that reads back without a tag has none: a cleared tag stays cleared.
      out_.tags[rel] = std::move(tag);
    }
    out_.meta[rel] = info;
  }

  // A photo new or changed since the last scan is listed only when whole (base::WholeVersions):
  // one another program has open for writing, or one not known to be whole yet, is looked at
  // again once the walk is over. Where only looks can tell, one changed only a moment ago is.
  struct Fresh {
    std::string name, abs, rel;
    std::int64_t xmpMtime;
    engine::PhotoPair pair;
  };
  bool DeferIfFresh(const std::string& name, const std::string& abs, const std::string& rel,
                    const struct stat& st,
                    const std::unordered_map<std::string, std::int64_t>& sidecars,
                    const engine::PhotoPair& pair) {
    if (settling_) return false;
    if (auto old = snap_.meta.find(rel); old != snap_.meta.end() &&
                                         old->second.mtimeNs == statMtimeNs(st) &&
                                         old->second.size == st.st_size) {
      return false;
    }
    const base::ReadLease lease(abs);
    if (!lease.Version()) return true;  // gone meanwhile
    switch (lease.WritersThen()) {
      case base::Writers::none:
        return false;
      case base::Writers::writing:
        break;
      case base::Writers::unknown: {
        const base::FileVersion seen = base::VersionOfStat(st);
        // Put in place whole by a rename (see AppState::arrivedWhole).
        if (auto shot = snap_.arrivedWhole.find(rel);
            shot != snap_.arrivedWhole.end() && base::SameVersion(shot->second, seen)) {
          return false;
        }
        // Where a watch could tell and has not, it is not known whole: looked at again later.
        if (lease.LooksDecide() && !base::ChangedRecently(seen)) return false;
        break;
      }
    }
    fresh_.push_back({name, abs, rel, SidecarMtime(name, sidecars, pair), pair});
    return true;
  }

 public:
  // The second look at the fresh photos: the whole ones are listed; one still being written is
  // left out (a photo listed before keeps its record) and its folder is walked again later.
  void SettleFresh() {
    std::vector<std::string> paths;
    for (const auto& f : fresh_) paths.push_back(f.abs);
    const auto whole = base::WholeVersions(paths);
    settling_ = true;
    for (size_t i = 0; i < fresh_.size(); ++i) {
      const Fresh& f = fresh_[i];
      if (whole[i]) {
        const std::string dir = base::DirName(f.abs);
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        std::unordered_map<std::string, std::int64_t> sidecar;
        if (f.xmpMtime != 0) sidecar[base::BaseName(f.rel) + ".xmp"] = f.xmpMtime;
        VisitFile(fd, f.name, f.abs, f.rel, sidecar, f.pair);
        ::close(fd);
        continue;
      }
      const size_t slash = f.rel.rfind('/');
      out_.unsettled.push_back(slash == std::string::npos ? std::string() : f.rel.substr(0, slash));
      CarryOver(f.rel);
    }
    settling_ = false;
    fresh_.clear();
  }

 private:
  std::vector<Fresh> fresh_;
  bool settling_ = false;
  const Snapshot& snap_;
  bool force_;
  const TagReader& readTag_;
  ScanResult& out_;
};

template <class Map>
bool SameMap(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || !(it->second == v)) return false;
  }
  return true;
}

// Tags written while the scan read the folder are the writer's: what the scan read of those
// photos may be older. The caller holds mu for writing.
void KeepTagsWrittenSince(const AppState& state, std::uint64_t snapshotCount, ScanResult& result) {
  if (state.tagWriteCount == snapshotCount) return;
  auto& tags = result.tags;
  for (const auto& [rel, at] : state.tagWrittenAt) {
    if (at <= snapshotCount || !result.meta.count(rel)) continue;
    if (auto it = state.tagsSalvati.find(rel); it != state.tagsSalvati.end()) {
      tags[rel] = it->second;
    } else {
      tags.erase(rel);
    }
  }
}

// Copies and proofs an export marked while the scan read the folders are the export's: the
// scan may have looked in the export folder before the file was there.
void KeepExportMarksSince(const std::unordered_map<std::string, bool>& atSnapshot,
                          const std::unordered_map<std::string, bool>& now,
                          const std::unordered_map<std::string, FileMetaInfo>& listed,
                          std::unordered_map<std::string, bool>& result) {
  for (const auto& [rel, marked] : now) {
    if (!marked || !listed.count(rel)) continue;
    const auto was = atSnapshot.find(rel);
    if (was == atSnapshot.end() || !was->second) result[rel] = true;
  }
}

}  // namespace

std::optional<bool> AppState::TryScanAndUpdate(const std::vector<std::string>* onlyFolders) {
  std::unique_lock busy(scanMu, std::try_to_lock);
  if (!busy.owns_lock()) return std::nullopt;
  busy.unlock();
  return ScanAndUpdate(false, onlyFolders);
}

bool AppState::ScanTick(MasterWatch& watch, MasterWatch::Clock::time_point now) {
  ScanFolders folders;
  {
    std::shared_lock lock(mu);
    folders = {config.cartellaRemote, config.cartella2000, config.cartellaProvini,
               config.ordineDiscendente};
  }
  const MasterWatch::Plan plan = watch.Due(folders, now);
  if (!plan.due) return false;
  NoteArrivedWhole(folders.master, plan.arrivedWhole);
  // A scan already running may have listed the folder before the change: stay due.
  if (!TryScanAndUpdate(plan.full ? nullptr : &plan.folders)) return false;
  watch.Walked(plan, now);
  std::vector<std::string> unsettled;
  {
    std::shared_lock lock(mu);
    unsettled = unsettledFolders;
  }
  watch.WalkAgain(unsettled);
  return true;
}

void AppState::NoteArrivedWhole(const std::string& master, const std::vector<std::string>& rels) {
  std::vector<std::pair<std::string, base::FileVersion>> seen;
  for (const auto& rel : rels) {
    if (auto v = base::VersionOf(base::JoinPath(master, rel))) seen.emplace_back(rel, *v);
  }
  if (seen.empty()) return;
  std::unique_lock lock(mu);
  if (config.cartellaRemote != master) return;
  for (auto& [rel, v] : seen) arrivedWhole[rel] = v;
}

void AppState::RequestScan() {
  if (scanWorker) scanWorker->Request();
}

void AppState::WaitForRequestedScans() {
  if (scanWorker) scanWorker->WaitServed();
}

bool AppState::ScanAndUpdate(bool forceRescan, const std::vector<std::string>* onlyFolders) {
  if (forceRescan) UpdateSonyStatusBackground();
  std::lock_guard oneScan(scanMu);

  Snapshot snap;
  std::unordered_map<std::string, bool> old2000, oldProof;
  {
    std::shared_lock lock(mu);
    snap.config = config;
    snap.list = immagini;
    snap.meta = fileMeta;
    snap.tags = tagsSalvati;
    snap.tagWriteCount = tagWriteCount;
    snap.generation = masterGeneration;
    snap.arrivedWhole = arrivedWhole;
    old2000 = foto2000Salvate;
    oldProof = fotoProvSalvate;
  }

  const std::string master = snap.config.cartellaRemote;
  if (master.empty() || !engine::dirExists(master)) {
    if (snap.list.empty() && !forceRescan) return false;
    std::unique_lock lock(mu);
    if (masterGeneration != snap.generation) return false;
    const bool hadPhotos = !immagini.empty();
    immagini.clear();
    fileMeta.clear();
    tagsSalvati.clear();
    foto2000Salvate.clear();
    fotoProvSalvate.clear();
    if (hadPhotos) ++stateVersion;
    return hadPhotos;
  }

  ScanResult result;
  Walker walker(snap, forceRescan, readTag, result);
  if (!onlyFolders) {
    walker.Walk(master, "", true);
  } else {
    const std::unordered_set<std::string> folders(onlyFolders->begin(), onlyFolders->end());
    walker.CarryOverOutside(folders);
    for (const auto& rel : folders) {
      walker.Walk(rel.empty() ? master : base::JoinPath(master, rel), rel.empty() ? "" : rel + "/",
                  false);
    }
  }
  walker.SettleFresh();
  // Only copies of ours count as exported: a stranger's file of the same name does not.
  const auto ours = [this](const std::string& path) { return ownOutputs.IsOurs(path); };
  result.has2000 =
      exportMarks(result.list, scanExportBasenames(snap.config.cartella2000, ours));
  result.hasProof =
      exportMarks(result.list, scanExportBasenames(snap.config.cartellaProvini, ours));
  ownOutputs.EndPass();

  if (snap.config.ordineDiscendente) {
    std::sort(result.list.begin(), result.list.end(), std::greater<>());
  } else {
    std::sort(result.list.begin(), result.list.end());
  }

  std::unordered_set<std::string> before(snap.list.begin(), snap.list.end());
  std::vector<std::string> arrivals;
  std::string newestArrival;
  std::int64_t newestArrivalTime = INT64_MIN;
  for (const auto& rel : result.list) {
    if (before.count(rel)) continue;
    arrivals.push_back(rel);
    const std::int64_t t = result.meta[rel].mtimeNs;
    if (t > newestArrivalTime) {
      newestArrivalTime = t;
      newestArrival = rel;
    }
  }

  bool changed = false;
  {
    std::unique_lock lock(mu);
    // The Master folder changed while this scan walked the old one: its result is not this
    // session's.
    if (masterGeneration != snap.generation) return false;
    KeepTagsWrittenSince(*this, snap.tagWriteCount, result);
    KeepExportMarksSince(old2000, foto2000Salvate, result.meta, result.has2000);
    KeepExportMarksSince(oldProof, fotoProvSalvate, result.meta, result.hasProof);
    changed = result.list != snap.list || !SameMap(result.tags, snap.tags) ||
              !SameMap(result.has2000, old2000) || !SameMap(result.hasProof, oldProof);
    unsettledFolders = std::move(result.unsettled);
    // A photo is taken on trust by one scan; a later change is judged like any other.
    std::erase_if(arrivedWhole, [&](const auto& shot) {
      const auto seen = snap.arrivedWhole.find(shot.first);
      return seen != snap.arrivedWhole.end() && base::SameVersion(seen->second, shot.second);
    });
    immagini = result.list;
    fileMeta = std::move(result.meta);
    tagsSalvati = std::move(result.tags);
    foto2000Salvate = std::move(result.has2000);
    fotoProvSalvate = std::move(result.hasProof);
    if (!newestArrival.empty()) {
      newestFile = newestArrival;
    } else if (!immagini.empty() &&
               (newestFile.empty() ||
                std::find(immagini.begin(), immagini.end(), newestFile) == immagini.end())) {
      std::int64_t best = INT64_MIN;
      for (const auto& rel : immagini) {
        const std::int64_t t = fileMeta[rel].mtimeNs;
        if (t > best) {
          best = t;
          newestFile = rel;
        }
      }
    }
    if (changed) ++stateVersion;
  }

  if (!arrivals.empty()) {
    if (arrivals.size() > kMaxPregenArrivals) arrivals.resize(kMaxPregenArrivals);
    queueThumbPregen(master, arrivals);
  }
  return changed;
}

}  // namespace session
