#include "session/tagging.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/metadata_writer.h"
#include "engine/output_files.h"
#include "engine/tag_store.h"
#include "engine/xmp_tags.h"
#include "session/app_state.h"
#include "session/competitors.h"
#include "session/export_sources.h"
#include "session/photo_path.h"
#include "session/whole_photos.h"

namespace session {
namespace {

constexpr std::string_view kErrNoPhotos = "Seleziona almeno una foto da taggare.";
constexpr std::string_view kErrNoMaster = "Seleziona prima la Cartella Master.";
constexpr std::string_view kErrNoTagSource =
    "Inserisci un testo Tag oppure carica un file Excel/CSV con i concorrenti!";
constexpr std::string_view kErrEmptyTag = "Il testo del tag \xC3\xA8 vuoto.";
constexpr std::string_view kTagNotWritten = "Tag non scritto: ";
constexpr std::string_view kErrNoSuchPhotos = "Nessuna foto con questo nome nella Cartella Master: ";
constexpr const char* kMissingKey = "missing";

// The names as the reply lists them in its text: the first few, then how many more.
std::string NamesText(const std::vector<std::string>& names) {
  constexpr size_t kShown = 5;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += " (+" + std::to_string(names.size() - kShown) + ")";
  return out;
}

// Exported copies are named after the photo's shot (ShotIndex): its output name, else the same
// stem with ".JPG", in each folder; only a copy of ours is rewritten, never another file of that
// name. The copy of a RAW+JPEG pair is the pair's: it takes the tag just written to either member.
// The first copy that could not be rewritten, as "<copy>: <reason>"; "" when all were.
std::string RetagExportedCopies(const AppConfig& cfg, const std::string& outputName,
                                const std::string& tag, std::string_view target) {
  const std::string stem =
      outputName.substr(0, outputName.size() - base::Extension(outputName).size());
  std::string firstError;
  for (const std::string* folder : {&cfg.cartella2000, &cfg.cartellaProvini}) {
    if (folder->empty()) continue;
    for (const char* ext : {".jpg", ".JPG"}) {
      const std::string copy = base::JoinPath(*folder, stem + ext);
      if (!engine::fileExists(copy) || !engine::IsOurOutput(copy)) continue;
      // A copy that cannot be rewritten does not fail the photo's tagging, but is reported.
      const base::Status st = engine::UpdateJpegDescriptionInPlaceWithMeta(
          copy, tag, target, cfg.authorText, cfg.copyrightText);
      if (!st.ok() && firstError.empty()) firstError = copy + ": " + st.error();
      break;
    }
  }
  return firstError;
}

// A photo's tag as its files hold it, read afresh.
std::string ReadTagOf(AppState& state, std::string_view masterDir, std::string_view relPath) {
  const auto [abs, ok] = engine::resolveSafePath(masterDir, relPath);
  if (!ok) return "";
  return state.readTag ? state.readTag(abs) : engine::ReadExistingTag(abs);
}

// The RAW+JPEG pairs of the folders a request writes in, each folder listed once.
class PairFinder {
 public:
  engine::PhotoPair PairOf(const std::string& absPath) {
    const std::string dir = base::DirName(absPath);
    auto it = folders_.find(dir);
    if (it == folders_.end()) it = folders_.emplace(dir, engine::FolderPairs(dir)).first;
    return it->second.PairOf(base::BaseName(absPath));
  }

 private:
  std::unordered_map<std::string, engine::FolderPairs> folders_;
};

// The listed relative path of the pair's other member, "" when it is not listed.
std::string OtherMemberRel(const std::string& rel, const std::string& absPath,
                           const engine::PhotoPair& pair,
                           const std::unordered_set<std::string>& listed) {
  if (!pair.paired()) return "";
  const std::string& other = pair.jpeg == absPath ? pair.other : pair.jpeg;
  const size_t slash = rel.rfind('/');
  const std::string otherRel =
      (slash == std::string::npos ? std::string() : rel.substr(0, slash + 1)) +
      base::BaseName(other);
  return listed.count(otherRel) ? otherRel : "";
}

// Our own rewrite of a photo is whole the moment it is renamed into place: the scan need not
// look at it twice.
void NoteWrittenWhole(AppState& state, std::uint64_t generation, const std::string& rel,
                      const std::string& absPath) {
  const auto written = base::VersionOf(absPath);
  if (!written) return;
  std::unique_lock lock(state.mu);
  if (state.masterGeneration == generation) state.arrivedWhole[rel] = *written;
}

}  // namespace

std::string getCurrentTag(AppState& state, std::string_view masterDir, std::string_view relPath) {
  const std::string rel(relPath);
  std::uint64_t readAt = 0;
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(state.mu);
    // The cache holds the current Master folder's tags only.
    if (state.config.cartellaRemote != masterDir) return ReadTagOf(state, masterDir, relPath);
    generation = state.masterGeneration;
    const auto it = state.tagsSalvati.find(rel);
    if (it != state.tagsSalvati.end() && !it->second.empty()) return it->second;
    readAt = state.tagWriteCount;
  }
  std::string tag = ReadTagOf(state, masterDir, relPath);
  if (!tag.empty()) {
    std::unique_lock lock(state.mu);
    // The cache holds the current Master folder's tags only.
    if (state.masterGeneration != generation) return tag;
    // A tag written or cleared while the photo was read is the photo's tag now.
    if (state.TagWrittenSinceLocked(rel, readAt)) {
      const auto it = state.tagsSalvati.find(rel);
      return it == state.tagsSalvati.end() ? std::string() : it->second;
    }
    state.tagsSalvati[rel] = tag;
  }
  return tag;
}

base::Json ApplyTag(AppState& state, const std::vector<std::string>& relPaths, bool clear,
                    const std::optional<std::string>& manualText, bool advance) {
  if (relPaths.empty()) return FailureReply(kErrNoPhotos);
  AppConfig cfg;
  std::uint64_t generation = 0;
  std::vector<std::string> labels, list;
  {
    std::shared_lock lock(state.mu);
    cfg = state.config;
    list = state.immagini;
    generation = state.masterGeneration;
    labels.reserve(state.excelData().Rows.size());
    // As the tag is written: a cell's control characters are blanks there too.
    for (const auto& row : state.excelData().Rows) labels.push_back(engine::CapRaceTag(row.Label));
  }
  if (base::IsBlank(cfg.cartellaRemote) || !engine::dirExists(cfg.cartellaRemote)) {
    return FailureReply(kErrNoMaster);
  }

  std::int64_t active = 0;
  if (!labels.empty()) {
    active = std::clamp<std::int64_t>(cfg.rigaExcelCorrente, 0,
                                      static_cast<std::int64_t>(labels.size()) - 1);
  }
  bool hasActive = true;
  std::string tag;
  // Written as it will read back: cut to the tag cap.
  const std::string manual = manualText ? engine::CapRaceTag(*manualText) : std::string();
  if (clear) {
    hasActive = false;
  } else if (!manual.empty()) {
    tag = manual;
    if (labels.empty() || labels[static_cast<size_t>(active)] != tag) {
      const auto it = std::find(labels.begin(), labels.end(), tag);
      hasActive = it != labels.end();
      if (hasActive) active = it - labels.begin();
    }
  } else {
    if (labels.empty()) return FailureReply(kErrNoTagSource);
    tag = labels[static_cast<size_t>(active)];
  }
  if (!clear && tag.empty()) return FailureReply(kErrEmptyTag);

  const std::string target =
      cfg.tagMapTarget.empty() ? std::string(engine::kDefaultTagTarget) : cfg.tagMapTarget;
  int tagged = 0, failed = 0;
  std::string firstError;   // the first write that failed, photo or copy
  std::string sidecarLeft;  // the first sidecar left as it was (the photo tagged without it)
  std::vector<std::string> rels, paths, missing;
  for (const auto& rel : relPaths) {
    const PhotoPath photo = resolvePhotoPath(cfg.cartellaRemote, rel);
    if (!photo.ok || !engine::fileExists(photo.absPath)) {
      missing.push_back(rel);
      continue;
    }
    rels.push_back(rel);
    paths.push_back(photo.absPath);
  }
  // A request none of whose names is a photo did nothing: it says so, and which names.
  if (rels.empty()) {
    base::Json reply = FailureReply(std::string(kErrNoSuchPhotos) + NamesText(missing));
    reply[kMissingKey] = missing;
    return base::SortedKeys(reply);
  }
  PairFinder pairs;
  const std::unordered_set<std::string> listed(list.begin(), list.end());
  const ShotIndex shots(list);
  for (size_t i = 0; i < rels.size(); ++i) {
    const std::string& rel = rels[i];
    // An export writing this photo's copy, or a deletion of it, waits; then the photo is
    // looked at again, so a photo deleted meanwhile is never written back.
    std::lock_guard photoLock(state.photoWriteLock(rel));
    // Both members of a pair share this lock: their copies have one name.
    std::string why = PhotoNotWritable(paths[i]);
    const engine::PhotoPair pair = pairs.PairOf(paths[i]);
    if (why.empty()) {
      const auto written =
          engine::WritePhotoTag(paths[i], pair, tag, target, cfg.authorText, cfg.copyrightText);
      if (!written.ok()) {
        why = written.error();
      } else if (!written->sidecarLeft.empty() && sidecarLeft.empty()) {
        sidecarLeft = rel + ": " + written->sidecarLeft;
      }
    }
    if (!why.empty()) {
      ++failed;
      if (firstError.empty()) firstError = rel + ": " + why;
      continue;
    }
    // The pair's other member took the same tag: it is listed with it at once.
    const std::string otherRel = OtherMemberRel(rel, paths[i], pair, listed);
    {
      std::unique_lock lock(state.mu);
      // A tag that ran across a change of Master folder leaves the new session alone.
      if (state.masterGeneration == generation) {
        state.RecordTagWriteLocked(rel, tag);
        if (!otherRel.empty()) state.RecordTagWriteLocked(otherRel, tag);
      }
    }
    NoteWrittenWhole(state, generation, rel, paths[i]);
    if (!otherRel.empty() && pair.jpeg != paths[i]) {
      NoteWrittenWhole(state, generation, otherRel, pair.jpeg);
    }
    if (std::string copyError = RetagExportedCopies(cfg, shots.OutputOf(rel), tag, target);
        !copyError.empty() && firstError.empty()) {
      firstError = std::move(copyError);
    }
    ++tagged;
  }
  if (!firstError.empty()) makeLogger(state.userDataDir)(std::string(kTagNotWritten) + firstError);
  if (!sidecarLeft.empty()) makeLogger(state.userDataDir)(sidecarLeft);
  // Nothing written: the row stays where it is, for the operator to try again.
  if (tagged == 0 && failed > 0) {
    base::Json reply = FailureReply(std::string(kTagNotWritten) + firstError);
    reply["failed"] = failed;
    if (!missing.empty()) reply[kMissingKey] = missing;
    return base::SortedKeys(reply);
  }

  std::int64_t row;
  {
    std::unique_lock lock(state.mu);
    const auto rows = static_cast<std::int64_t>(state.excelData().Rows.size());
    if (!clear && hasActive && advance && rows > 0) {
      state.config.rigaExcelCorrente = std::min(active + 1, rows - 1);
    }
    ++state.stateVersion;
    row = state.config.rigaExcelCorrente;
  }
  // The photos are tagged by now: a settings file that could not be written is reported
  // beside what was done, not in place of it.
  const base::Status saved = state.saveConfig();

  const std::string message = clear ? "Tag rimosso da " + std::to_string(tagged) + " foto."
                                    : "Taggate " + std::to_string(tagged) + " foto con: " + tag;
  base::Json reply{{"ok", true},
                   {"tagged", tagged},
                   {"tag", tag},
                   {"riga_excel_corrente", row},
                   {"message", message}};
  if (!firstError.empty()) {
    reply["failed"] = failed;
    reply["error"] = std::string(kTagNotWritten) + firstError;
  }
  // Said beside the success, as a failure would be: the photo holds the tag, that file does not.
  const auto addNote = [&reply](const std::string& note) {
    reply["error"] = reply.contains("error") ? reply["error"].get<std::string>() + " \xC2\xB7 " + note
                                             : note;
  };
  if (!sidecarLeft.empty()) {
    reply["sidecar_left"] = sidecarLeft;
    addNote(sidecarLeft);
  }
  // Names that are no photo are said too, beside the photos that were tagged.
  if (!missing.empty()) {
    reply[kMissingKey] = missing;
    addNote(std::string(kErrNoSuchPhotos) + NamesText(missing));
  }
  return WithSaveFailure(base::SortedKeys(reply), saved);
}

}  // namespace session
