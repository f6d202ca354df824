#include "session/tagging.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/metadata_writer.h"
#include "engine/tag_store.h"
#include "session/app_state.h"
#include "session/competitors.h"
#include "session/photo_path.h"

namespace session {
namespace {

constexpr std::string_view kErrNoPhotos = "Seleziona almeno una foto da taggare.";
constexpr std::string_view kErrNoMaster = "Seleziona prima la Cartella Master.";
constexpr std::string_view kErrNoTagSource =
    "Inserisci un testo Tag oppure carica un file Excel/CSV con i concorrenti!";
constexpr std::string_view kErrEmptyTag = "Il testo del tag \xC3\xA8 vuoto.";

// Exported copies keep the photo's stem: "<stem>.jpg", else "<stem>.JPG", in each folder.
void RetagExportedCopies(const AppConfig& cfg, std::string_view relPath, const std::string& tag,
                         std::string_view target) {
  const std::string name = base::BaseName(relPath);
  const std::string stem = name.substr(0, name.size() - base::Extension(name).size());
  for (const std::string* folder : {&cfg.cartella2000, &cfg.cartellaProvini}) {
    if (folder->empty()) continue;
    for (const char* ext : {".jpg", ".JPG"}) {
      const std::string copy = base::JoinPath(*folder, stem + ext);
      if (!engine::fileExists(copy)) continue;
      // A copy that cannot be rewritten does not fail the photo's tagging.
      (void)engine::UpdateJpegDescriptionInPlaceWithMeta(copy, tag, target, cfg.authorText,
                                                         cfg.copyrightText);
      break;
    }
  }
}

}  // namespace

std::string getCurrentTag(AppState& state, std::string_view masterDir, std::string_view relPath) {
  const std::string rel(relPath);
  {
    std::shared_lock lock(state.mu);
    const auto it = state.tagsSalvati.find(rel);
    if (it != state.tagsSalvati.end() && !it->second.empty()) return it->second;
  }
  const auto [abs, ok] = engine::resolveSafePath(masterDir, relPath);
  if (!ok) return "";
  std::string tag = state.readTag ? state.readTag(abs) : engine::ReadExistingTag(abs);
  if (!tag.empty()) {
    std::unique_lock lock(state.mu);
    state.tagsSalvati[rel] = tag;
  }
  return tag;
}

base::Json ApplyTag(AppState& state, const std::vector<std::string>& relPaths, bool clear,
                    const std::optional<std::string>& manualText, bool advance) {
  if (relPaths.empty()) return FailureReply(kErrNoPhotos);
  AppConfig cfg;
  std::vector<std::string> labels;
  {
    std::shared_lock lock(state.mu);
    cfg = state.config;
    labels.reserve(state.excelData.Rows.size());
    for (const auto& row : state.excelData.Rows) labels.push_back(row.Label);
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
  const std::string manual = manualText ? base::Trim(*manualText) : std::string();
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
  int tagged = 0;
  for (const auto& rel : relPaths) {
    const PhotoPath photo = resolvePhotoPath(cfg.cartellaRemote, rel);
    if (!photo.ok || !engine::fileExists(photo.absPath)) continue;
    if (!engine::WriteRaceTagForMediaWithMeta(photo.absPath, tag, target, cfg.authorText,
                                              cfg.copyrightText)) {
      continue;
    }
    RetagExportedCopies(cfg, rel, tag, target);
    {
      std::unique_lock lock(state.mu);
      if (tag.empty()) {
        state.tagsSalvati.erase(rel);
      } else {
        state.tagsSalvati[rel] = tag;
      }
    }
    ++tagged;
  }

  std::int64_t row;
  {
    std::unique_lock lock(state.mu);
    const auto rows = static_cast<std::int64_t>(state.excelData.Rows.size());
    if (!clear && hasActive && advance && rows > 0) {
      state.config.rigaExcelCorrente = std::min(active + 1, rows - 1);
    }
    ++state.stateVersion;
    row = state.config.rigaExcelCorrente;
  }
  state.saveConfig();

  const std::string message = clear ? "Tag rimosso da " + std::to_string(tagged) + " foto."
                                    : "Taggate " + std::to_string(tagged) + " foto con: " + tag;
  return base::SortedKeys(base::Json{{"ok", true},
                                     {"tagged", tagged},
                                     {"tag", tag},
                                     {"riga_excel_corrente", row},
                                     {"message", message}});
}

}  // namespace session
