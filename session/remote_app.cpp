/*
 * Answers the remote-application calls with fixed replies and launches folders and links on the
 * desktop. Both launch functions trim and check their input, then meet in OpenWithDesktop, which
 * calls the installed opener or, when there is none, xdg-open. Refused input returns an error and
 * starts nothing. The opener is the only shared state and has its own mutex.
 */
#include "session/remote_app.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "engine/files.h"

namespace session {

namespace {

constexpr std::string_view kRemoteNotNeeded =
    "Sony Imaging Edge Remote non serve! Il Tether Diretto USB è già attivo.";
constexpr std::string_view kInvalidURL = "URL non valido";

std::mutex openerMu;  // guards opener
DesktopOpener opener;

base::Status XdgOpen(const std::string& target) {
  return base::SpawnDetached({"xdg-open", target}, /*searchPath=*/true);
}

}  // namespace

std::string findMacSonyRemoteApp() {
  return "";
}

bool IsRemoteAppInstalled() {
  return false;
}

base::Json openSonyRemotePlatform(std::string_view customPath) {
  // Nothing to start on this platform; camera-bridge drives the camera directly.
  (void)customPath;
  base::Json reply = base::Json::object();
  reply["ok"] = true;
  reply["message"] = std::string(kRemoteNotNeeded);
  return reply;
}

base::Json OpenSonyRemoteApp(std::string_view customPath) {
  return openSonyRemotePlatform(customPath);
}

base::Status OpenFolderInOS(std::string_view folder) {
  const std::string trimmed = base::Trim(folder);
  if (!trimmed.empty()) {
    // Absolute, so a folder named like an option cannot read as one.
    const std::string path = base::AbsPath(base::CleanPath(trimmed));
    if (!path.empty() && engine::dirExists(path)) return OpenWithDesktop(path);
  }
  // Blank input and a folder that does not exist get this same error.
  return base::Error{std::strerror(ENOENT)};
}

base::Status OpenExternalURL(std::string_view link) {
  const std::string trimmed = base::Trim(link);
  // The required prefix also means the target cannot begin with a dash and be read as an option.
  if (trimmed.size() >= 8 && base::StartsWith(trimmed, "https://")) {
    return OpenWithDesktop(trimmed);
  }
  return base::Error{std::string(kInvalidURL)};
}

base::Status OpenWithDesktop(const std::string& target) {
  // The opener is copied under the lock and called after its release, so a slow launch blocks
  // nobody and an opener may itself install another.
  DesktopOpener current;
  {
    std::lock_guard lock(openerMu);
    current = opener;
  }
  return current ? current(target) : XdgOpen(target);
}

DesktopOpener SetDesktopOpenerForTesting(DesktopOpener replacement) {
  std::lock_guard lock(openerMu);
  return std::exchange(opener, std::move(replacement));
}

}  // namespace session
