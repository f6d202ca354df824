#pragma once
// The camera maker's remote-control application and the desktop launchers (a folder in the file
// manager, an https link in the default browser).

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace session {

inline constexpr std::string_view kRemoteAppName = "Remote";

// The maker ships its remote application for macOS and Windows only: on Linux it is never
// installed and has no location ("").
std::string findMacSonyRemoteApp();
bool IsRemoteAppInstalled();

// Reply object of "/api/open-sony-remote".
base::Json openSonyRemotePlatform(std::string_view customPath);
base::Json OpenSonyRemoteApp(std::string_view customPath);

// Opens an existing folder in the desktop file manager; no wait for the launcher.
base::Status OpenFolderInOS(std::string_view folder);
// Opens an https link in the default browser; every other scheme is refused ("URL non valido").
base::Status OpenExternalURL(std::string_view link);

// Hands a folder path or an https link to the desktop (xdg-open, argv only). Tests replace it.
using DesktopOpener = std::function<base::Status(const std::string& target)>;
base::Status OpenWithDesktop(const std::string& target);
// Installs an opener (an empty one restores xdg-open); returns the previous one.
DesktopOpener SetDesktopOpenerForTesting(DesktopOpener opener);

}  // namespace session
