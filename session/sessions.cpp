// Sessions, the Master folder switch and the booking of camera-bridge's shots.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/clock.h"
#include "base/paths.h"
#include "base/rename.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/app_state.h"
#include "session/capture_naming.h"
#include "session/competitors.h"

namespace session {
namespace {

constexpr int kMaxNameAttempts = 9999;

std::string DefaultSessionName(std::chrono::system_clock::time_point when) {
  return base::FormatLocalTime(when, "Sessione_%Y-%m-%d_%H%M");
}

base::Json Failure(const std::string& error) {
  return base::Json{{"ok", false}, {"error", error}};
}

// mkdir -p that reports the system's text for the first failure.
std::string CreateFolder(const std::string& path) {
  if (base::MakeDirs(path, 0755)) return "";
  const int err = errno ? errno : EEXIST;
  return "mkdir " + path + ": " + std::strerror(err);
}

// ... then the folder is saved, handed to camera-bridge and scanned afresh.
base::Status AdoptMasterFolder(AppState& s) {
  base::Status saved = s.saveConfig();
  s.SyncCameraBridgeWithConfig();
  s.ScanAndUpdate(true);
  return saved;
}

}  // namespace

void AppState::ForgetMasterPhotosLocked() {
  exifCache.clear();
  fileMeta.clear();
  tagsSalvati.clear();
  tagWrittenAt.clear();  // tagWriteCount keeps counting: snapshots compare against it
  newestFile.clear();
  arrivedWhole.clear();
  unsettledFolders.clear();
  ++masterGeneration;
  ++stateVersion;
}

base::Json AppState::CreateSession(const std::string& parentDir, const std::string& sessionName) {
  const std::string trimmedParent = base::Trim(parentDir);
  const std::string parent = trimmedParent.empty() ? "" : base::CleanPath(trimmedParent);
  if (parent.empty() || !engine::dirExists(parent)) return Failure("Cartella padre non valida");

  std::string name = ReplacePathSeparators(base::Trim(sessionName));
  // A session is one folder inside the parent: "." and ".." would name the parent itself.
  if (name.empty() || name == "." || name == "..") name = DefaultSessionName(now());

  const std::string root = base::JoinPath(parent, name);
  const std::string masterDir = base::JoinPath(root, "Master");
  const std::string proofs = base::JoinPath(root, "Provini");
  const std::string picks = base::JoinPath(root, "Selezionate");
  for (const auto& folder : {masterDir, proofs, picks}) {
    if (std::string error = CreateFolder(folder); !error.empty()) return Failure(error);
  }

  {
    std::unique_lock lock(mu);
    config.cartellaRemote = masterDir;
    config.cartella2000 = "";
    config.cartellaProvini = proofs;
    config.nextCaptureSeq = 1;
    directLastOrigStem.clear();
    directLastAssignedSeq = 0;
    // The new session counts its own shots and exports; a job still running keeps its record
    // until it ends.
    directDlTotal = 0;
    directLastFile.clear();
    sonyStatus.directDownloadedCount = 0;
    sonyStatus.directLastFile.clear();
    ResetIdleExportJobsLocked(base::UnixSeconds(std::chrono::system_clock::now()));
    ForgetMasterPhotosLocked();
  }
  // The session is made and the Master switched even when the settings could not be saved.
  const base::Status saved = AdoptMasterFolder(*this);
  return WithSaveFailure(base::Json{{"ok", true},
                                    {"session_root", root},
                                    {"master", masterDir},
                                    {"capture", masterDir},
                                    {"provini", proofs},
                                    {"selezionate", picks}},
                         saved);
}

base::Status AppState::SetRemoteFolder(const std::string& dirPath) {
  const std::string path = base::Trim(dirPath);
  {
    std::unique_lock lock(mu);
    if (path != config.cartellaRemote) {
      config.cartellaRemote = path;
      ForgetMasterPhotosLocked();
    }
  }
  base::Status saved = AdoptMasterFolder(*this);
  if (auto cb = callbacks().onStateExternal) cb();
  return saved;
}

void AppState::RecordDirectDownload(const std::string& rawFileName) {
  // The name comes from camera-bridge: only a plain base name may be joined to the folder.
  std::string fileName = base::BaseName(base::Trim(rawFileName));
  if (fileName == "." || fileName == ".." || fileName == "/") fileName.clear();

  bool settingsChanged = false;
  std::string shotPath;
  std::string shotName;
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(mu);
    const std::string masterDir = config.cartellaRemote;
    generation = masterGeneration;
    const std::string pattern = base::Trim(config.nextCapturePattern);
    const std::int64_t seq = std::clamp<std::int64_t>(config.nextCaptureSeq, 1, kMaxCaptureSeq);
    std::string finalName = fileName;

    if (!pattern.empty() && !fileName.empty() && !masterDir.empty() &&
        engine::fileExists(base::JoinPath(masterDir, fileName))) {
      const size_t dot = fileName.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : fileName.substr(dot);
      const std::string stem = fileName.substr(0, fileName.size() - ext.size());
      const std::string session = SessionNameFromMaster(masterDir);

      std::int64_t number = seq;
      bool paired = false;
      if (!stem.empty() && base::EqualsIgnoreCase(stem, directLastOrigStem)) {
        if (directLastAssignedSeq >= 1) {
          number = directLastAssignedSeq;
          paired = true;
        }
      }
      const auto when = now();
      std::string rendered = RenderCapturePattern(pattern, session, when, number, stem);
      if (!rendered.empty()) {
        // The shot's own name is not taken by another photo: a pattern that renders it ("{orig}")
        // keeps the camera's name.
        const bool keepsOwnName = rendered + ext == fileName;
        auto taken = [&](const std::string& candidateStem) {
          return engine::fileExists(base::JoinPath(masterDir, candidateStem + ext));
        };
        std::string target = rendered;
        if (!keepsOwnName && taken(target)) {
          if (PatternHasSequence(pattern)) {
            paired = false;
            const std::int64_t last = std::min(seq + kMaxNameAttempts, kMaxCaptureSeq);
            for (std::int64_t n = std::max(number + 1, seq); n <= last; ++n) {
              std::string candidate = RenderCapturePattern(pattern, session, when, n, stem);
              if (!taken(candidate)) {
                number = n;
                target = candidate;
                break;
              }
            }
          } else {
            for (int k = 2; k <= kMaxNameAttempts; ++k) {
              std::string candidate = rendered + "_" + std::to_string(k);
              if (!taken(candidate)) {
                target = candidate;
                break;
              }
            }
          }
        }
        const std::string from = base::JoinPath(masterDir, fileName);
        const std::string to = base::JoinPath(masterDir, target + ext);
        // Never replaces a photo, even one that appears between the check and the move.
        if (keepsOwnName || (!taken(target) && base::RenameNoReplace(from, to) == 0)) {
          finalName = target + ext;
          directLastOrigStem = stem;
          directLastAssignedSeq = number;
          // At the top the counter stays put: later shots find its name taken and keep theirs.
          if (!paired && number >= config.nextCaptureSeq && number < kMaxCaptureSeq) {
            config.nextCaptureSeq = number + 1;
            settingsChanged = true;
          }
        }
      }
    }
    ++directDlTotal;
    if (!finalName.empty()) directLastFile = finalName;
    if (!finalName.empty() && !masterDir.empty()) {
      shotName = finalName;
      shotPath = base::JoinPath(masterDir, finalName);
    }
    ++stateVersion;
  }
  // A failure is logged; the counter is saved again with the next shot.
  if (settingsChanged) (void)saveConfig();
  // camera-bridge reports a shot once it is saved whole: the scan need not look twice.
  if (auto whole = shotPath.empty() ? std::nullopt : base::VersionOf(shotPath)) {
    std::unique_lock lock(mu);
    if (masterGeneration == generation) arrivedWhole[shotName] = *whole;
  }
  // The reader goes back to camera-bridge's lines while the scan worker lists the shot.
  RequestScan();
}

}  // namespace session
