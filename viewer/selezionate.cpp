/*
 * Works out the proposed folder from path names and from which folders exist, creating nothing.
 * The scanned folder is tried first, then the remote one, and the first that shows a session
 * layout decides.
 */
#include "viewer/selezionate.h"

#include <optional>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"

namespace viewer {
namespace {

constexpr std::string_view kSelezionate = "Selezionate";
constexpr std::string_view kSessionFolders[] = {"Master", "Capture", "Provini"};

std::string CleanTrimmed(std::string_view p) {
  const std::string trimmed = base::Trim(p);
  return trimmed.empty() ? "" : base::CleanPath(trimmed);
}

bool Unusable(const std::string& p) {
  return p.empty() || p == "." || p == "/";
}

std::optional<std::string> Candidate(std::string_view raw) {
  const std::string p = CleanTrimmed(raw);
  if (Unusable(p)) return std::nullopt;
  const std::string name = base::BaseName(p);
  for (std::string_view session : kSessionFolders) {
    // The name alone decides here, without a look at the disk: /job/capture gives
    // /job/Selezionate. Without a usable parent, the folder's own contents are checked below.
    if (base::EqualsIgnoreCase(name, session)) {
      const std::string parent = base::DirName(p);
      if (!parent.empty() && parent != "." && parent != p) {
        return base::JoinPath(parent, kSelezionate);
      }
    }
  }
  for (std::string_view inside : {kSelezionate, kSessionFolders[0], kSessionFolders[1],
                                  kSessionFolders[2]}) {
    // Whichever folder is found, the answer is the same: /job holding Master gives
    // /job/Selezionate.
    if (engine::dirExists(base::JoinPath(p, inside))) return base::JoinPath(p, kSelezionate);
  }
  return std::nullopt;
}

}  // namespace

std::string SuggestSelezionateDir(std::string_view scanFolder, std::string_view remoteFolder) {
  if (auto dir = Candidate(scanFolder)) return *dir;
  if (auto dir = Candidate(remoteFolder)) return *dir;
  // Neither folder showed a session, so the scanned one is used as it is.
  const std::string p = CleanTrimmed(scanFolder);
  return Unusable(p) ? "" : base::JoinPath(p, kSelezionate);
}

}  // namespace viewer
