#pragma once
// The update check: fetches the maker's small JSON version document over https, compares its
// version with ours and keeps the result for the page. Nothing is downloaded or installed.

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"

namespace session {

// Where the version document is fetched from: the environment variable KORVANE_UPDATE_URL, else
// an address under the reserved ".invalid" domain, which never resolves, so nothing leaves the
// machine until a real address is configured.
inline constexpr const char* kUpdateURLEnv = "KORVANE_UPDATE_URL";
inline constexpr const char* kDefaultManifestURL =
    "https://updates.korvane.invalid/korvane/version.json";

inline constexpr std::size_t kUpdateBodyCap = 262144;

struct UpdateStatus {
  std::string currentVersion;
  std::string latestVersion;
  std::string releaseDate;
  bool available = false;
  std::string kind;  // "idle", "error", "up_to_date", "included_update"
  std::string downloadURL;
  std::string releasePageURL;
  std::vector<std::string> highlightsIt;
  std::vector<std::string> highlightsEn;
  std::string checkedAt;  // RFC 3339, UTC, whole seconds
  std::string error;

  bool operator==(const UpdateStatus&) const = default;
};

base::Json ToJson(const UpdateStatus& s);

struct SemVer {
  long long major = 0;
  long long minor = 0;
  long long patch = 0;
  bool valid = false;
};
SemVer parseSemVer(std::string_view text);
// -1, 0 or 1; 0 when either side does not parse.
int compareSemVer(std::string_view a, std::string_view b);

// The link in normalised form, or "" when it is not a well-formed https link with a host.
std::string safeHTTPSURL(std::string_view text);

struct UpdateCheckerOptions {
  std::string manifestURL;  // empty: KORVANE_UPDATE_URL, else kDefaultManifestURL
  std::string caFile;       // extra trust anchors (PEM); empty: the system's store
  long timeoutMs = 5000;
};

class UpdateChecker {
 public:
  UpdateChecker(std::string currentVersion, std::function<void()> onChanged,
                UpdateCheckerOptions options = {});
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  UpdateStatus Status() const;
  // One synchronous check; the network request runs without the lock.
  UpdateStatus CheckNow();
  // One check 2.5 s from now, in the background (ends early when the checker goes away).
  void StartBackgroundCheck();

  const std::string& manifestURL() const { return manifestURL_; }

 private:
  mutable std::shared_mutex mu_;  // guards status_
  const std::string currentVersion_;
  const std::string manifestURL_;
  const std::string caFile_;
  const long timeoutMs_;
  const std::function<void()> onChanged_;
  UpdateStatus status_;
  std::jthread background_;
};

std::unique_ptr<UpdateChecker> NewUpdateChecker(std::string_view currentVersion,
                                                std::function<void()> onChanged);

}  // namespace session
