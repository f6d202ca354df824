/*
 * Holds the rules of picking a path that need no window: what each mode accepts, where the dialog
 * opens and whether a typed path will do. PickModeFor yields the mode whose type list serves both
 * the dialog's filter and CheckTypedPath, so both ways of choosing admit the same extensions. The
 * functions keep no state, but results depend on the file system at the time of the call.
 */
#include "app/pick_modes.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"

namespace app {
namespace {

constexpr std::string_view kPhotoTypes[] = {"jpg", "jpeg", "png", "webp", "tif",  "tiff", "arw",
                                            "srf", "sr2",  "cr2", "cr3",  "nef",  "nrw",  "dng",
                                            "raf", "orf",  "rw2", "pef",  "srw",  "heic", "heif"};
constexpr std::string_view kPngTypes[] = {"png"};
constexpr std::string_view kListTypes[] = {"xlsx", "csv", "tsv", "txt"};

constexpr std::string_view kTypedEmpty = "Scrivi il percorso.";
constexpr std::string_view kTypedNotAbsolute =
    "Scrivi il percorso completo, che comincia con / (o con ~ per la cartella Home): ";
constexpr std::string_view kTypedMissing = "Percorso non trovato: ";
constexpr std::string_view kTypedNotFolder = "Non è una cartella: ";
constexpr std::string_view kTypedNotFile = "Non è un file: ";
constexpr std::string_view kTypedWrongType = "Tipo di file non ammesso (%s): ";

base::Error TypedError(std::string_view text, std::string_view path) {
  return base::Error{std::string(text) + std::string(path)};
}

// The folder holding `path` ("/" for a top-level entry, "" for "/" itself).
std::string ParentOf(const std::string& path) {
  if (path == "/") return "";
  // Needs an absolute path. Text without a slash would come back unchanged, and the climb in
  // PickStartFolder would never end.
  const auto at = path.find_last_of('/');
  return at == 0 ? "/" : path.substr(0, at);
}

std::string TypeList(const PickMode& mode) {
  std::string list;
  for (const auto ext : mode.types) list += (list.empty() ? "." : ", .") + std::string(ext);
  return list;
}

}  // namespace

// Case and outer blanks do not matter, and any unknown mode means a list file. The returned types
// point to the static arrays above.
PickMode PickModeFor(std::string_view mode) {
  const std::string m = base::AsciiLower(base::TrimView(mode));
  if (m == "folder") return {true, "Seleziona Cartella", {}};
  if (m == "photo") return {false, "Seleziona Foto o File RAW", kPhotoTypes};
  if (m == "png") return {false, "Seleziona Logo PNG", kPngTypes};
  return {false, "Seleziona File CSV / Excel", kListTypes};
}

// Tries `current`, then the session folder, then home; "" means none exists and the dialog picks
// its own start. With "/foto/a/x.jpg" where just "/foto" exists, the loop tries the file, then
// "/foto/a", and returns "/foto".
std::string PickStartFolder(std::string_view current, std::string_view sessionDir,
                            std::string_view home) {
  const std::string_view value = base::TrimView(current);
  if (value.starts_with("/")) {
    // A file opens in its folder; a folder not made yet (or gone) in the nearest one that is
    // there. The root alone says nothing of where the value was.
    for (std::string dir = base::CleanPath(value); !dir.empty(); dir = ParentOf(dir)) {
      if (dir == "/") break;
      if (engine::dirExists(dir)) return dir;
    }
  }
  for (const std::string_view fallback : {base::TrimView(sessionDir), base::TrimView(home)}) {
    if (fallback.starts_with("/") && engine::dirExists(fallback)) {
      return base::CleanPath(fallback);
    }
  }
  return "";
}

// Goes up one level from the session folder, after dropping a last part named master or capture:
// "/foto/Nozze/Master" gives session "/foto/Nozze" and result "/foto", as does "/foto/Nozze"
// itself. "/Master" leaves "/" as the session, which has nothing beside it, so the result is "".
std::string BesideSession(std::string_view masterDir) {
  const std::string_view trimmed = base::TrimView(masterDir);
  if (!trimmed.starts_with("/")) return "";
  const std::string master = base::CleanPath(trimmed);
  const std::string name = base::BaseName(master);
  const bool layout =
      base::EqualsIgnoreCase(name, "master") || base::EqualsIgnoreCase(name, "capture");
  const std::string session = layout ? ParentOf(master) : master;
  return session.empty() || session == "/" ? "" : ParentOf(session);
}

base::Result<std::string> CheckTypedPath(const PickMode& mode, std::string_view typed,
                                         std::string_view home, bool newFolder) {
  const std::string_view trimmed = base::TrimView(typed);
  if (trimmed.empty()) return base::Error{std::string(kTypedEmpty)};
  std::string path(trimmed);
  // Only a bare "~" or "~/" stands for home: with home "/home/u", "~/a" becomes "/home/u/a".
  // "~altro/a" is left as typed and fails the absolute path test below.
  if (!home.empty() && (path == "~" || path.starts_with("~/"))) {
    path = std::string(home) + path.substr(1);
  }
  // Relative to what? The program's own working folder means nothing to the operator.
  if (!path.starts_with("/")) return TypedError(kTypedNotAbsolute, trimmed);
  path = base::CleanPath(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A new folder may lack its last level alone: "/foto/new" passes when "/foto" exists,
    // "/foto/new/sub" does not. Other stat errors, such as denied access, are reported as not
    // found. errno is tested before dirExists, which could change it.
    if (mode.folder && newFolder && errno == ENOENT && engine::dirExists(ParentOf(path))) {
      return path;
    }
    return TypedError(kTypedMissing, path);
  }
  if (mode.folder) {
    if (!S_ISDIR(st.st_mode)) return TypedError(kTypedNotFolder, path);
    return path;
  }
  if (!S_ISREG(st.st_mode)) return TypedError(kTypedNotFile, path);
  const std::string ext = base::AsciiLower(base::Extension(path));
  for (const auto allowed : mode.types) {
    // The extension carries its dot, so ".jpg" (4) matches "jpg" (3 + 1). The size test also keeps
    // substr(1) from throwing on a file with no extension.
    if (ext.size() == allowed.size() + 1 && ext.substr(1) == allowed) return path;
  }
  std::string wrong(kTypedWrongType);
  // The text must keep its "%s": without it find returns npos and replace throws.
  wrong.replace(wrong.find("%s"), 2, TypeList(mode));
  return TypedError(wrong, path);
}

// Letters become a pair and digits stay: "cr2" gives "*.[cC][rR]2".
std::string CaseInsensitiveGlob(std::string_view ext) {
  std::string glob = "*.";
  for (const char c : ext) {
    // isalpha is undefined for negative values, which a plain char may hold for bytes above 127.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(u));
      glob += static_cast<char>(std::toupper(u));
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob metacharacters match only themselves.
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

}  // namespace app
