/*
 * Turns the session state into two JSON texts, the full state and the heartbeat. For the full
 * state, CopyState takes a snapshot under the shared state lock; the folder marks, shot counts,
 * sort order, presets and updater status are worked out after that lock is released, and then the
 * text is written member by member. The heartbeat writes straight from the live state under the
 * lock and takes its counters from PhotoCountsMemo, which recounts when its key differs. Both
 * count through ShotTally and write the figures through WriteKpi, so the same state gives the same
 * counters in either document.
 */
#include "session/state_payload.h"

#include <cmath>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/carried_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/look_table.h"
#include "engine/presets.h"
#include "session/app_state.h"
#include "session/export_sources.h"
#include "session/photo_sort.h"
#include "session/version.h"

namespace session {
namespace {

// The Master folder's marks from the catalogue store. Called with no state lock held.
viewer::FolderMarks masterFolderMarks(const AppState& state, const std::string& masterDir) {
  // Without a catalogue store the marks are empty, so the photos go out unrated and not favourite
  // instead of the request failing.
  if (!state.viewer) return {};
  return state.viewer->GetFolderMarks(masterDir);
}

// What the full state copies under the state lock.
struct StateCopy {
  AppConfig config;
  std::vector<PhotoItemPayload> photos;  // scan order; name, ext and marks filled later
  std::string excelJson;  // written under the lock: one pass, no copy of the rows
  std::int64_t excelVersion = 0;
  bool excelUnchanged = false;  // the caller holds this list: its rows are not even read
  ExportJobState job2000, jobProvini, wmBatch;
  bool sonyOnline = false;
  SonyStatus sonyStatus;
  std::int64_t stateVersion = 0;
  std::string newestFile;
};

// Copies everything under one shared lock, so the photos, their tags, the jobs and the version
// numbers belong to the same moment. The slower work in BuildStatePayload then runs on the copy
// and leaves writers free.
StateCopy CopyState(const AppState& state, std::optional<std::int64_t> heldExcelVersion) {
  StateCopy c;
  std::shared_lock lock(state.mu);
  c.config = state.config;
  c.photos.resize(state.immagini.size());
  for (std::size_t i = 0; i < state.immagini.size(); ++i) {
    const std::string& rel = state.immagini[i];
    PhotoItemPayload& p = c.photos[i];
    p.relPath = rel;
    // The maps are looked up by the relative path as listed. A photo with no entry keeps the
    // defaults of PhotoItemPayload: no tag, size 0, no copy, no proof.
    if (auto t = state.tagsSalvati.find(rel); t != state.tagsSalvati.end()) p.tag = t->second;
    if (auto m = state.fileMeta.find(rel); m != state.fileMeta.end()) {
      p.sizeMB = m->second.sizeMB;
      p.mtimeNs = m->second.mtimeNs;
    }
    if (auto f = state.foto2000Salvate.find(rel); f != state.foto2000Salvate.end()) {
      p.has2000 = f->second;
    }
    if (auto f = state.fotoProvSalvate.find(rel); f != state.fotoProvSalvate.end()) {
      p.hasProvino = f->second;
    }
  }
  c.excelVersion = state.excelVersion();
  // An empty optional never equals a version, so a caller that names none gets the whole list.
  c.excelUnchanged = heldExcelVersion == c.excelVersion;
  if (!c.excelUnchanged) {
    base::JsonStreamWriter w(c.excelJson);
    WriteExcelState(w, state.excelData());
  }
  c.job2000 = state.job2000;
  c.jobProvini = state.jobProvini;
  c.wmBatch = state.wmBatchJob;
  c.sonyOnline = state.sonyOnline;
  c.sonyStatus = state.sonyStatus;
  c.stateVersion = state.stateVersion;
  c.newestFile = state.newestFile;
  return c;
}

UpdateStatus UpdaterStatus(const AppState& state) {
  if (state.updater) return state.updater->Status();
  UpdateStatus idle;
  idle.currentVersion = AppVersion;
  idle.kind = "idle";
  return idle;
}

std::string ExtUpper(std::string_view relPath) {
  std::string ext = base::Extension(relPath);
  if (!ext.empty()) ext.erase(0, 1);
  return base::AsciiUpper(ext);
}

// Members in ascending key order; "totale_mb" only in the full state.
void WriteKpi(base::JsonStreamWriter& w, const PhotoCounts& n, const double* sizeMB) {
  w.Key("kpi").BeginObject();
  w.Key("percent_2000").Int(PercentOf(n.with2000, n.total));
  w.Key("percent_provini").Int(PercentOf(n.withProvini, n.total));
  w.Key("percent_taggate").Int(PercentOf(n.tagged, n.total));
  w.Key("totale_2000").Int(n.with2000);
  w.Key("totale_foto").Int(n.total);
  // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3. The heartbeat passes null,
  // and the member is left out.
  if (sizeMB) w.Key("totale_mb").Number(std::round(*sizeMB * 10.0) / 10.0);
  w.Key("totale_provini").Int(n.withProvini);
  w.Key("totale_taggate").Int(n.tagged);
  w.EndObject();
}

}  // namespace

void WritePhotoItem(base::JsonStreamWriter& w, const PhotoItemPayload& p) {
  w.BeginObject();
  w.Key("index").Int(p.index);
  // Names that are not UTF-8 in the form that maps back to their own bytes.
  w.Key("rel_path").String(base::CarriedName(p.relPath));
  w.Key("name").String(base::CarriedName(p.name));
  w.Key("ext").String(p.ext);
  w.Key("tag").String(p.tag);
  w.Key("has_2000").Bool(p.has2000);
  w.Key("has_provino").Bool(p.hasProvino);
  w.Key("size_mb").Number(p.sizeMB);
  w.Key("mtime_ns").Int(p.mtimeNs);
  w.Key("favorite").Bool(p.favorite);
  w.Key("rating").Int(p.rating);
  w.Key("color_label").String(p.colorLabel);
  w.Key("rejected").Bool(p.rejected);
  w.EndObject();
}

void ApplyFolderMarks(const viewer::FolderMarks& marks, PhotoItemPayload& item) {
  item.favorite = marks.favorites.count(item.relPath) > 0;
  // Without a record the rating, colour label and rejected flag stay as the item had them, which
  // for an item from CopyState means their defaults.
  if (auto r = marks.marks.find(item.relPath); r != marks.marks.end()) {
    item.favorite = item.favorite || r->second.favorite;
    item.rating = r->second.rating;
    item.colorLabel = r->second.colorLabel;
    item.rejected = r->second.rejected;
  }
}

std::int64_t PercentOf(std::int64_t part, std::int64_t total) {
  if (total <= 0) return 0;
  // Integer half-away-from-zero rounding of 100 × part ÷ total (counts are never negative).
  return (200 * part + total) / (2 * total);
}

void ShotTally::Add(const std::string& relPath, bool tagged, bool has2000, bool hasProvino) {
  // The lookup creates the entry at 0, so a shot with no marks still counts in the total. Marks
  // are OR-ed in: a tagged RAW (4) and its JPEG with a copy (1) end as one shot with 5, counted
  // once as tagged and once as copied, whichever comes first.
  unsigned char& m = marks_[shots_.KeyOf(relPath)];
  m |= static_cast<unsigned char>((has2000 ? 1 : 0) | (hasProvino ? 2 : 0) | (tagged ? 4 : 0));
}

void ShotTally::Into(PhotoCounts& n) const {
  // Overwrites the counters instead of adding to them, so calling it again after further Add calls
  // is harmless.
  n.total = static_cast<std::int64_t>(marks_.size());
  n.tagged = n.with2000 = n.withProvini = 0;
  for (const auto& [name, m] : marks_) {
    if (m & 1) ++n.with2000;
    if (m & 2) ++n.withProvini;
    if (m & 4) ++n.tagged;
  }
}

PhotoCounts PhotoCountsMemo::GetLocked(const AppState& state) {
  // The sizes catch changes that leave the version alone: getCurrentTag caches a tag it has read
  // without incrementing stateVersion, and a new entry in tagsSalvati then makes the key differ.
  const Key key{state.stateVersion, state.immagini.size(), state.tagsSalvati.size(),
                state.foto2000Salvate.size(), state.fotoProvSalvate.size()};
  // Callers may hold the state lock only for reading, so two heartbeats can arrive here together.
  // The mutex is kept through the recount: the second waits, then finds the counters ready.
  std::lock_guard lock(mu_);
  if (key == key_) return counts_;
  PhotoCounts n;
  const ShotIndex index(state.immagini);
  ShotTally shots(index);
  for (const auto& rel : state.immagini) {
    const auto tag = state.tagsSalvati.find(rel);
    const auto f2000 = state.foto2000Salvate.find(rel);
    const auto fProv = state.fotoProvSalvate.find(rel);
    // An entry alone is not enough: an empty tag or a false flag counts as no mark, as it does in
    // BuildStatePayload.
    shots.Add(rel, tag != state.tagsSalvati.end() && !tag->second.empty(),
              f2000 != state.foto2000Salvate.end() && f2000->second,
              fProv != state.fotoProvSalvate.end() && fProv->second);
  }
  shots.Into(n);
  key_ = key;
  counts_ = n;
  return n;
}

std::string BuildStatePayload(AppState& state, std::optional<std::int64_t> heldExcelVersion) {
  StateCopy c = CopyState(state, heldExcelVersion);
  // The folder comes from the copied config, taken under the same lock as the photo list, so a
  // change of Master folder in between does not mix one folder's marks with another's photos.
  const viewer::FolderMarks marks = masterFolderMarks(state, c.config.cartellaRemote);

  PhotoCounts n;
  double sizeSum = 0;
  std::map<std::string, std::unordered_set<std::string>> tagShots;  // tag -> its shots
  std::vector<std::string> listed;
  listed.reserve(c.photos.size());
  for (const PhotoItemPayload& p : c.photos) listed.push_back(p.relPath);
  // Built from the whole list before any key is asked for, because the two members of a pair must
  // resolve to one shot. It must stay alive as long as the tally, which keeps a reference to it.
  const ShotIndex index(listed);
  ShotTally shots(index);
  for (PhotoItemPayload& p : c.photos) {
    // A set of shot keys counts a pair with one tag once. If its members hold different tags, the
    // shot appears under both, so the tag counts can add up to more than the tagged shots.
    if (!p.tag.empty()) tagShots[p.tag].insert(index.KeyOf(p.relPath));
    shots.Add(p.relPath, !p.tag.empty(), p.has2000, p.hasProvino);
    // Sizes are summed per file, not per shot: both members of a pair add theirs.
    sizeSum += p.sizeMB;
    p.name = base::BaseName(p.relPath);
    p.ext = ExtUpper(p.relPath);
    ApplyFolderMarks(marks, p);
  }
  shots.Into(n);

  // The page's order, sorted through pointers so the records themselves never move.
  std::vector<PhotoItemPayload*> order;
  order.reserve(c.photos.size());
  for (auto& p : c.photos) order.push_back(&p);
  // Must come after the loop that applies the folder marks, because the sort fields include the
  // colour label and rating.
  sortTetherPhotos(order, c.config.tetherSortBy, c.config.ordineDiscendente,
                   [](const PhotoItemPayload* p) {
                     return PhotoSortFields{p->relPath, p->tag, p->mtimeNs, p->colorLabel,
                                            static_cast<int>(p->rating)};
                   });
  // Numbered after sorting, through the pointers, so index is the position in the list as sent.
  for (std::size_t i = 0; i < order.size(); ++i) order[i]->index = static_cast<std::int64_t>(i);

  // Loading comes before the readiness question, so the flag in the reply reflects this attempt.
  engine::ensureTalvexLutLoaded();
  const bool lutReady = engine::IsTalvexLutReady();
  const auto presets = engine::PresetsPayloadList(state.userDataDir, state.resourcesDir);
  const UpdateStatus update = UpdaterStatus(state);

  std::string out;
  // A rough estimate to avoid repeated growth: 1,000 photos reserve 281,024 bytes plus the
  // competitor list. A longer text simply grows the string.
  out.reserve(1024 + c.photos.size() * 280 + c.excelJson.size());
  base::JsonStreamWriter w(out);
  // Members come out in the order of these calls, so a new one has to be placed by hand where its
  // key sorts.
  w.BeginObject();
  w.Key("app_version").String(AppVersion);
  w.Key("config").Value(ConfigToJson(c.config));
  w.Key("enhancement_presets").BeginArray();
  for (const auto& p : presets) w.Value(engine::ToJson(p));
  w.EndArray();
  if (c.excelUnchanged) {
    w.Key("excel_unchanged").Bool(true);
  } else {
    // Already JSON text from CopyState, so it is inserted as it stands; writing it as a string
    // would quote it.
    w.Key("excel").Raw(c.excelJson);
  }
  w.Key("excel_version").Int(c.excelVersion);
  w.Key("job_2000").Value(ExportJobStateToJson(c.job2000));
  w.Key("job_provini").Value(ExportJobStateToJson(c.jobProvini));
  WriteKpi(w, n, &sizeSum);
  w.Key("newest_file").String(base::CarriedName(c.newestFile));
  w.Key("ok").Bool(true);
  w.Key("photos").BeginArray();
  for (const PhotoItemPayload* p : order) WritePhotoItem(w, *p);
  w.EndArray();
  w.Key("platform").String(kPlatform);
  w.Key("raw_engine_label").String(kRawEngineLabel);
  w.Key("rawpy_available").Bool(true);
  w.Key("sony_online").Bool(c.sonyOnline);
  w.Key("sony_status").Value(ToJson(c.sonyStatus));
  w.Key("state_version").Int(c.stateVersion);
  w.Key("tag_counts").BeginObject();
  // The map iterates in ascending tag order, which keeps these members sorted too.
  for (const auto& [tag, shotNames] : tagShots) {
    w.Key(tag).Int(static_cast<std::int64_t>(shotNames.size()));
  }
  w.EndObject();
  w.Key("talvex_lut_ready").Bool(lutReady);
  w.Key("update").Value(ToJson(update));
  w.Key("version").String(AppVersion);
  w.Key("wm_batch").Value(ExportJobStateToJson(c.wmBatch));
  w.EndObject();
  return out;
}

std::string BuildHeartbeatPayload(AppState& state) {
  std::string out;
  out.reserve(2048);
  base::JsonStreamWriter w(out);
  {
    // Nothing is copied here: the members are written while the lock is held, which GetLocked also
    // requires. The object stays open past this block, and "update" can follow outside the lock
    // because it sorts last.
    std::shared_lock lock(state.mu);
    const PhotoCounts n = state.photoCounts.GetLocked(state);
    w.BeginObject();
    w.Key("app_version").String(AppVersion);
    w.Key("job_2000").Value(ExportJobStateToJson(state.job2000));
    w.Key("job_provini").Value(ExportJobStateToJson(state.jobProvini));
    WriteKpi(w, n, nullptr);
    w.Key("newest_file").String(base::CarriedName(state.newestFile));
    w.Key("ok").Bool(true);
    w.Key("platform").String(kPlatform);
    w.Key("sony_online").Bool(state.sonyOnline);
    w.Key("sony_status").Value(ToJson(state.sonyStatus));
    w.Key("state_version").Int(state.stateVersion);
  }
  // The update checker's lock is never taken under the state lock.
  w.Key("update").Value(ToJson(UpdaterStatus(state)));
  w.EndObject();
  return out;
}

}  // namespace session
