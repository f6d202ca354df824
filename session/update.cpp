/*
 * Fetches a small JSON manifest over https, compares its version with the running one and keeps
 * the outcome in a status record. CheckNow drives the path: FetchManifest yields an outcome, an
 * HTTP status and a body, ParseManifest checks member types, and the version helpers decide
 * whether an update exists. A failed step becomes a status with an error text. The record is read
 * and replaced under a shared mutex, which is not held during the request, so readers get the
 * previous result while a check runs.
 */
#include "session/update.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include "base/text.h"

namespace session {

namespace {

constexpr std::string_view kErrBadURL = "URL aggiornamenti non valido";
constexpr std::string_view kErrNoConnection =
    "Connessione assente o server aggiornamenti non raggiungibile.";
// HTTPStatusError finds "%d" by text search, so the placeholder must stay in this string; without
// it the replace would throw.
constexpr std::string_view kErrHTTPStatus = "Controllo aggiornamenti non disponibile (HTTP %d).";
constexpr std::string_view kErrReadBody = "Lettura risposta aggiornamenti fallita.";
constexpr std::string_view kErrBadManifest = "Formato manifest aggiornamenti non valido.";
constexpr std::string_view kErrBadVersion = "Versione nel manifest non valida.";

// Stands in for a blank version. It has to parse, because compareSemVer returns 0 for a version it
// cannot read and no update would ever be offered.
constexpr const char* kDefaultVersion = "1.0.0";

#if defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "amd64";
#endif

std::string HTTPStatusError(long code) {
  std::string text(kErrHTTPStatus);
  text.replace(text.find("%d"), 2, std::to_string(code));
  return text;
}

// gmtime_r fills a local tm, so checks on two threads do not share a buffer. The text is 20
// characters plus the terminator, well inside buf.
std::string NowRfc3339Utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Returns a view into the caller's text, which must outlive it. The two tests run in sequence, so
// "vV1.2" loses both letters.
std::string_view DropVersionPrefix(std::string_view s) {
  if (base::StartsWith(s, "v")) s.remove_prefix(1);
  if (base::StartsWith(s, "V")) s.remove_prefix(1);
  return s;
}

// A direct CheckNow and the background one may arrive here together; call_once lets one run the
// initialisation while the other waits for it.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one curl URL handle for a scope. The destructor frees it, so an instance stays a local and
// is not copied.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    // curl allocated this text, so it is copied first and then released with curl_free.
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// RFC 6761: names under "invalid" never resolve, so the resolver is not even asked.
bool IsReservedInvalidHost(std::string host) {
  while (!host.empty() && host.back() == '.') host.pop_back();
  // Case and trailing dots do not matter: "Updates.INVALID." matches. The leading dot in the
  // suffix keeps a name such as "notinvalid" out.
  host = base::AsciiLower(host);
  return host == "invalid" || base::EndsWith(host, ".invalid");
}

// Values as they stand in the document; a member that is absent or null leaves its field empty.
// CheckNow does the trimming and the link checks.
struct Manifest {
  std::string version;
  std::string releaseDate;
  std::string downloadURL;
  std::string releasePageURL;
  std::vector<std::string> highlightsIt;
  std::vector<std::string> highlightsEn;
};

// The document must be an object whose known members, when present and not null, have their
// types; other members are ignored. A null document is an empty manifest.
std::optional<Manifest> ParseManifest(std::string_view body) {
  auto doc = base::ParseJson(body);
  if (!doc) return std::nullopt;
  Manifest m;
  // An empty manifest passes here but fails later in CheckNow, where its empty version is reported
  // as invalid.
  if (doc->is_null()) return m;
  if (!doc->is_object()) return std::nullopt;
  auto text = [&](const char* key, std::string& out) {
    const base::Json& v = base::JsonMember(*doc, key);
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto list = [&](const char* key, std::vector<std::string>& out) {
    const base::Json& v = base::JsonMember(*doc, key);
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    for (const auto& item : v) {
      if (item.is_null()) {
        // A null item keeps its place as an empty string, so the positions of the later items do
        // not shift.
        out.emplace_back();
      } else if (item.is_string()) {
        out.push_back(item.get<std::string>());
      } else {
        return false;
      }
    }
    return true;
  };
  // One member of the wrong type rejects the whole document, so a half-filled manifest never
  // reaches CheckNow.
  if (!text("version", m.version) || !text("release_date", m.releaseDate) ||
      !text("download_url", m.downloadURL) || !text("release_page_url", m.releasePageURL) ||
      !list("highlights_it", m.highlightsIt) || !list("highlights_en", m.highlightsEn)) {
    return std::nullopt;
  }
  return m;
}

struct Fetch {
  // kDone means a final answer arrived, not that it was a good one; the caller still has to test
  // status. The default lets the early returns in FetchManifest count as no response.
  enum class Outcome { kBadURL, kNoResponse, kReadFailed, kDone } outcome = Outcome::kNoResponse;
  long status = 0;
  std::string body;
};

// Points at the body owned by the Fetch, which must outlive the transfer. capped separates a stop
// made by WriteBody from other write errors.
struct BodySink {
  std::string* body;
  bool capped = false;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t len = size * n;
  // Cannot wrap below zero, since the body never grows past the cap. With 262000 bytes held, room
  // is 144: a chunk of 1000 adds 144 bytes and ends the transfer.
  const size_t room = kUpdateBodyCap - sink->body->size();
  if (len > room) {
    // Keep what fits and stop: the rest of the document is never read.
    sink->body->append(data, room);
    sink->capped = true;
    // Returning anything but len makes curl abort with CURLE_WRITE_ERROR, which FetchManifest
    // reads together with capped.
    return 0;
  }
  sink->body->append(data, len);
  return len;
}

Fetch FetchManifest(const std::string& url, const std::string& userAgent, const std::string& caFile,
                    long timeoutMs) {
  Fetch f;
  const std::string safe = safeHTTPSURL(url);
  if (safe.empty()) {
    f.outcome = Fetch::Outcome::kBadURL;
    return f;
  }
  {
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, safe.c_str(), 0) != CURLUE_OK) {
      f.outcome = Fetch::Outcome::kBadURL;
      return f;
    }
    // Leaves with the default kNoResponse, so the built-in address shows up as a connection error
    // without any request being sent.
    if (IsReservedInvalidHost(u.get(CURLUPART_HOST).value_or(""))) return f;
  }
  GlobalInitOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return f;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  BodySink sink{&f.body};
  curl_easy_setopt(curl, CURLOPT_URL, safe.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  // The first address is already https; limiting redirects as well makes a hop to plain http fail
  // instead of being followed.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Covers the whole transfer, redirects included, not each hop separately.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // Keeps curl from using signals for timeouts, which would be unsound here because checks also
  // run on a background thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // curl does not copy the header list, so it may be freed only once the transfer has ended.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  f.status = code;
  // A final response's headers arrived when the last status seen is not a redirect.
  const bool haveResponse = code >= 100 && !(code >= 300 && code < 400);
  // A body cut at the cap still counts as done. ParseManifest then judges the part that was kept.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.capped)) {
    f.outcome = Fetch::Outcome::kDone;
  } else if (haveResponse) {
    // A broken body matters only for a 200. With a 503 the status alone decides the message, so it
    // is passed on as done.
    f.outcome = code == 200 ? Fetch::Outcome::kReadFailed : Fetch::Outcome::kDone;
  } else {
    f.outcome = Fetch::Outcome::kNoResponse;
  }
  return f;
}

}  // namespace

// Empty optional fields are left out, so a reader must treat a missing key as empty. Both
// versions, available and kind are present in every document.
base::Json ToJson(const UpdateStatus& s) {
  base::Json j = base::Json::object();
  j["current_version"] = s.currentVersion;
  j["latest_version"] = s.latestVersion;
  if (!s.releaseDate.empty()) j["release_date"] = s.releaseDate;
  j["available"] = s.available;
  j["kind"] = s.kind;
  if (!s.downloadURL.empty()) j["download_url"] = s.downloadURL;
  if (!s.releasePageURL.empty()) j["release_page_url"] = s.releasePageURL;
  if (!s.highlightsIt.empty()) j["highlights_it"] = s.highlightsIt;
  if (!s.highlightsEn.empty()) j["highlights_en"] = s.highlightsEn;
  if (!s.checkedAt.empty()) j["checked_at"] = s.checkedAt;
  if (!s.error.empty()) j["error"] = s.error;
  return j;
}

// Accepts two or three numeric parts; anything else gives valid = false. " v1.4-rc1 " is trimmed,
// loses the "v" and the suffix, and yields 1, 4, 0. Suffixes are ignored, so 1.4.0-rc1 ranks equal
// to 1.4.0.
SemVer parseSemVer(std::string_view text) {
  std::string_view s = DropVersionPrefix(base::TrimView(text));
  s = s.substr(0, s.find_first_of("-+"));
  if (s.empty()) return {};
  const auto parts = base::Split(s, '.');
  if (parts.size() != 2 && parts.size() != 3) return {};
  long long nums[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = base::TrimView(parts[i]);
    if (p.empty()) return {};
    long long v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return {};
      // Tests before multiplying, because signed overflow is undefined. A number that would pass
      // the limit makes the whole version invalid.
      if (v > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return {};
      v = v * 10 + (c - '0');
    }
    nums[i] = v;
  }
  return {nums[0], nums[1], nums[2], true};
}

// Compares numbers, not text: 1.10.0 against 1.9.3 ties on the first part, then 10 beats 9 and
// gives 1. Since 0 also stands for unreadable input, check validity first where the difference
// matters.
int compareSemVer(std::string_view a, std::string_view b) {
  const SemVer x = parseSemVer(a);
  const SemVer y = parseSemVer(b);
  if (!x.valid || !y.valid) return 0;
  for (auto [p, q] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}}) {
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

std::string safeHTTPSURL(std::string_view text) {
  const std::string trimmed = base::Trim(text);
  if (trimmed.empty() || !base::StartsWith(base::AsciiLower(trimmed), "https://")) return {};
  // The parser below takes "https:///x" as host "x"; a link must name its host itself.
  std::string_view authority = std::string_view(trimmed).substr(8);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.front() == ':') return {};
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return {};
  const auto scheme = u.get(CURLUPART_SCHEME);
  const auto host = u.get(CURLUPART_HOST);
  if (!scheme || !base::EqualsIgnoreCase(*scheme, "https")) return {};
  if (!host || base::IsBlank(*host)) return {};
  // This is curl's rebuilt form of the link, so it can differ from the input text.
  return u.get(CURLUPART_URL).value_or("");
}

// The manifest address is settled once, here: the option first, then the environment variable
// unless blank, then the default. Later changes to the environment have no effect.
UpdateChecker::UpdateChecker(std::string currentVersion, std::function<void()> onChanged,
                             UpdateCheckerOptions options)
    : currentVersion_(base::IsBlank(currentVersion) ? kDefaultVersion : base::Trim(currentVersion)),
      manifestURL_([&] {
        if (!options.manifestURL.empty()) return options.manifestURL;
        const char* env = std::getenv(kUpdateURLEnv);
        return env && !base::IsBlank(env) ? base::Trim(env) : std::string(kDefaultManifestURL);
      }()),
      caFile_(std::move(options.caFile)),
      timeoutMs_(options.timeoutMs),
      onChanged_(std::move(onChanged)) {
  status_.currentVersion = currentVersion_;
  status_.latestVersion = currentVersion_;
  status_.kind = "idle";
}

// background_ is declared last and so destroyed first. Its destructor requests a stop and joins
// while the mutex, status and callback still exist; a check already under way is waited for.
UpdateChecker::~UpdateChecker() = default;

UpdateStatus UpdateChecker::Status() const {
  std::shared_lock lock(mu_);
  return status_;
}

UpdateStatus UpdateChecker::CheckNow() {
  bool prevAvailable;
  std::string prevLatest;
  {
    // Remembers what was known before the request, so the end of the check can tell whether
    // anything changed.
    std::shared_lock lock(mu_);
    prevAvailable = status_.available;
    prevLatest = status_.latestVersion;
  }
  UpdateStatus next;
  next.currentVersion = currentVersion_;
  next.checkedAt = NowRfc3339Utc();
  const std::string userAgent =
      "Korvane/" + currentVersion_ + " (linux/" + std::string(kArch) + ")";

  // Replaces the whole record, so an update found earlier is no longer shown after a failed check.
  // This path returns without calling onChanged_.
  auto fail = [&](std::string_view text) {
    next.latestVersion = currentVersion_;
    next.available = false;
    next.kind = "error";
    next.error = std::string(text);
    std::unique_lock lock(mu_);
    status_ = next;
    return next;
  };

  const Fetch f = FetchManifest(manifestURL_, userAgent, caFile_, timeoutMs_);
  switch (f.outcome) {
    case Fetch::Outcome::kBadURL:
      return fail(kErrBadURL);
    case Fetch::Outcome::kNoResponse:
      return fail(kErrNoConnection);
    case Fetch::Outcome::kReadFailed:
      return fail(kErrReadBody);
    case Fetch::Outcome::kDone:
      break;
  }
  if (f.status != 200) return fail(HTTPStatusError(f.status));
  const auto manifest = ParseManifest(f.body);
  if (!manifest) return fail(kErrBadManifest);
  const std::string latest(DropVersionPrefix(base::TrimView(manifest->version)));
  if (!parseSemVer(latest).valid) return fail(kErrBadVersion);

  next.latestVersion = latest;
  next.releaseDate = base::Trim(manifest->releaseDate);
  next.releasePageURL = safeHTTPSURL(manifest->releasePageURL);
  // The release page is kept in both cases, but the download link and highlights are filled only
  // for a newer version.
  if (compareSemVer(latest, currentVersion_) <= 0) {
    next.kind = "up_to_date";
  } else {
    next.available = true;
    next.kind = "included_update";
    next.downloadURL = safeHTTPSURL(manifest->downloadURL);
    next.highlightsIt = manifest->highlightsIt;
    next.highlightsEn = manifest->highlightsEn;
  }
  {
    // The lock ends with this block, before the callback runs, so onChanged_ can call Status
    // without deadlocking.
    std::unique_lock lock(mu_);
    status_ = next;
  }
  // Going from 1.0.0 to a found 1.2.0 calls back; finding 1.2.0 again does not. After a failure
  // the stored version is reset, so the next find calls back again.
  if (onChanged_ && (next.available != prevAvailable || next.latestVersion != prevLatest)) {
    onChanged_();
  }
  return Status();
}

// Calling this again makes the jthread assignment stop and join the earlier thread, so the call
// can block until that check ends.
void UpdateChecker::StartBackgroundCheck() {
  background_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The mutex guards no data; the wait just needs one. The predicate stays false, so only the
    // timeout or a stop request ends the pause.
    cv.wait_for(lock, stop, std::chrono::milliseconds(2500), [] { return false; });
    if (stop.stop_requested()) return;
    lock.unlock();
    CheckNow();
  });
}

std::unique_ptr<UpdateChecker> NewUpdateChecker(std::string_view currentVersion,
                                                std::function<void()> onChanged) {
  return std::make_unique<UpdateChecker>(std::string(currentVersion), std::move(onChanged));
}

}  // namespace session
