#pragma once
// File and path helpers every subsystem uses, and the fixed vocabulary of photo types and of
// the folders that scans skip. Safe to call from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/file_version.h"
#include "base/result.h"

namespace engine {

// Ordinary photo formats, lower case with the leading point.
const std::unordered_set<std::string>& standardExtensions();
// Camera RAW and HEIF formats: the loader sends these through the embedded-preview chain.
const std::unordered_set<std::string>& rawExtensions();
// Lower-cased folder names that folder scans skip (our own output and cache folders).
const std::unordered_set<std::string>& exportSubfolderNames();

inline constexpr std::string_view kPreviewCacheFolder = ".torchnadgirth_cache";

bool fileExists(std::string_view path);
bool dirExists(std::string_view path);

// Our temporary files: ".korvane-<pid>-<n>.tmp" beside the file they become, hidden from scans.
inline constexpr std::string_view kTempPrefix = ".korvane-";
inline constexpr std::string_view kTempSuffix = ".tmp";
// True for a name only we give to temporaries: ".korvane-*.tmp", or ".tmp_<digits>" as earlier
// versions named them.
bool IsOurTemporaryName(std::string_view name);
// Removes from `dir` (not below it) our temporaries untouched for `minAgeSeconds` (a live write
// touches its file every moment, so only the leftovers of a killed process are that old), and,
// whatever their age, those whose writer (the pid in the name) is no longer running: no process
// has that number, or a program that is not a Korvane has it now. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& dir, int minAgeSeconds = 60);
// The same in `dir` and every folder below it (links not followed), `depth` levels deep.
int RemoveStaleTemporariesBelow(const std::string& dir, int minAgeSeconds = 60, int depth = 16);

// Replaces the file so readers see the old or the new bytes, never a part: a temporary file in
// the same folder is written, synced, given `perm` and renamed over the target. The folder is
// created (0755) when missing; the temporary file never survives a failure.
base::Status atomicWriteFile(const std::string& path, std::string_view data, unsigned perm = 0644);
inline constexpr std::string_view kErrNotOurFile =
    "esiste gi\xC3\xA0 un file non creato da Korvane, lasciato intatto";
// The same write for an output that must not replace what it did not make: a free name is
// taken without replacing anything, and a file already there is replaced only when
// `mayReplace(path)` accepts it; otherwise it stays untouched and the error names it.
base::Status atomicWriteNewOrReplace(const std::string& path, std::string_view data, unsigned perm,
                                     const std::function<bool(const std::string&)>& mayReplace);
// The same replacement for a file that may belong to the user (a photo, its sidecar): an
// existing file keeps its permission bits, and its owner and group where the system allows;
// a new one gets `newPerm`.
base::Status atomicReplaceFile(const std::string& path, std::string_view data,
                               unsigned newPerm = 0644);
inline constexpr std::string_view kErrChangedMeanwhile =
    "il file \xC3\xA8 stato cambiato o rimosso da un altro programma mentre veniva scritto, "
    "lasciato com'\xC3\xA8";
inline constexpr std::string_view kErrStillBeingWritten =
    "il file \xC3\xA8 ancora in scrittura da un altro programma, lasciato com'\xC3\xA8";
inline constexpr std::string_view kErrWriterNotSeen =
    "il file \xC3\xA8 di un altro utente e Korvane non sa se chi lo scrive ha finito (non l'ha "
    "visto chiudere, o un altro programma lo tiene aperto): lasciato com'\xC3\xA8";
// The same replacement, done only while the file is still `expected` (the version the data was
// read from) and nobody has it open for writing (base::ReadLease): a file another program
// saved, renamed over, removed or is still writing is left as it is and the error says so.
// Where no lease can be had, the folder watch must have seen its last writer close it.
base::Status atomicReplaceIfUnchanged(const std::string& path, std::string_view data,
                                      const base::FileVersion& expected);

// Tests: called with the target's path when the replacement is written and synced, just before
// it is swapped in (not thread-safe: set while no replacement runs).
void SetBeforeSwapHookForTesting(std::function<void(const std::string&)> hook);
// Tests: the same, called after the last check for a writer, just before the exchange (not
// thread-safe: set while no replacement runs).
void SetBeforeExchangeHookForTesting(std::function<void(const std::string&)> hook);

// The same replacement for files the program can rebuild (cache files): no sync, and the file
// carries the given modification time (nanoseconds since 1970) from the moment it appears. The
// folder must exist: a folder renamed away is not made again under its old name.
base::Status atomicWriteStampedFile(const std::string& path, std::string_view data, unsigned perm,
                                    std::int64_t mtimeNs);

bool IsIgnoredSystemFile(std::string_view path);
// `ext` with its point, e.g. " .JPG "; trimmed and lower-cased before the lookup.
bool IsSupportedPhotoExt(std::string_view ext);
bool IsRawExt(std::string_view ext);
// True when the lower-cased base name of a folder is in exportSubfolderNames.
bool IsExportSubfolder(std::string_view name);

// Joins an outside relative path to baseDir and accepts it only strictly inside the base,
// after resolving symbolic links (of the longest existing prefix, so a link leading out is
// caught even when the final file does not exist yet). The relative path may be a name as the
// page carries it (base::CarriedName): it is turned back into the name's own bytes first.
std::pair<std::string, bool> resolveSafePath(std::string_view baseDir, std::string_view relPath);

// The absolute path with every link resolved, of a folder that may not exist yet: its longest
// existing part is resolved and the rest kept as written; "" for a blank path.
std::string resolvedFolderPath(std::string_view path);

// Same folder written two ways: both made absolute and cleaned, compared byte for byte.
bool sameNormDir(std::string_view a, std::string_view b);

// The resources folder beside the executable's folder ("../Resources"), else the executable's
// own folder; "" when the executable is unknown.
std::string resolveResourcesDir();
// The same rule for a given executable path and start-up working folder (tests).
std::string resolveResourcesDirFor(std::string_view exePath, std::string_view startCwd);

}  // namespace engine
