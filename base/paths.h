#pragma once
// Per-user folders shared by both programs: configuration, home, Desktop, data folder.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The process environment as the folder lookups see it; tests pass their own.
struct UserEnv {
  std::function<std::string(const char* name)> getenv;
  // The home folder from the user database, "" when unknown.
  std::function<std::string()> accountHome;
};
UserEnv SystemUserEnv();

// $HOME, "" when unset or empty.
std::string HomeDir(const UserEnv& env);
// The same environment with $HOME, when unset or empty, taken from the account's home: the
// rule the data folder follows, for lookups that read $HOME.
UserEnv WithAccountHome(const UserEnv& env);
// $XDG_CONFIG_HOME when absolute, else $HOME/.config; "" when neither is known.
std::string UserConfigDir(const UserEnv& env);
// The XDG desktop folder (XDG_DESKTOP_DIR or user-dirs.dirs), else $HOME/Desktop; "" without home.
std::string DesktopDir(const UserEnv& env);

inline constexpr std::string_view kProductFolderName = "Korvane";
inline constexpr const char* kRunDataDirVariable = "KORVANE_RUN_DATA_DIR";

// The per-user data folder: the configuration folder joined with "Korvane"; without one, the
// account's home joined with ".config" and "Korvane"; created with its parents (mode 0755), a
// failure ignored. Without any home, "Korvane-<uid>/Korvane" in the user's runtime folder
// (XDG_RUNTIME_DIR), else in TMPDIR (else "/tmp"), private to us (mode 0700): one name per
// account, so korvane and camera-bridge share it and it lasts from run to run. When that name is
// a link, someone else's folder, one open to others or one holding anything not ours, it is not
// used nor changed: a fresh private "Korvane" folder in a new "Korvane-XXXXXX" is, and `warning`
// gets the line to log. The folder named by kRunDataDirVariable comes first when it is a private
// one of ours: korvane hands its own to the programs it starts, so the run shares one.
std::string ResolveUserDataDir(const UserEnv& env, std::string* warning = nullptr);
std::string ResolveUserDataDir(std::string* warning = nullptr);

// The folder shots go to when none is chosen: `name` on the Desktop, created. Without a usable
// home (none, or one whose Desktop folder cannot be made) a place every account can write to is
// never used: the shots go to `name` inside `dataDir` (the private data folder of
// ResolveUserDataDir), taken only when it is a real folder of ours closed to others, else to a
// fresh private folder beside it. `note` gets the line to log when the Desktop is not used.
std::string ShotsFolder(const UserEnv& env, const std::string& dataDir, std::string_view name,
                        std::string* note = nullptr);

// Joins path elements with single slashes (no cleaning).
std::string JoinPath(std::string_view a, std::string_view b);

// mkdir -p with the given mode; true when the folder exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace base

namespace base {

// Lexical clean as in Go's path/filepath.Clean: collapses //, "." and ".." elements.
std::string CleanPath(std::string_view path);
// The cleaned absolute form against the current working folder; "" when that is unknown.
std::string AbsPath(std::string_view path);
// The relative path from base to target, both absolute and clean; nullopt when impossible.
std::optional<std::string> RelPath(std::string_view base, std::string_view target);
// The final element of a path ("" for an empty path, "/" for the root).
std::string BaseName(std::string_view path);
// Everything before the final element, cleaned ("." when there is none).
std::string DirName(std::string_view path);
// The extension of the base name with its point (".JPG"), "" when none.
std::string Extension(std::string_view path);

// Whether two paths name the same place: false when either is blank; otherwise true when both,
// made absolute and clean, are equal (letter case counts: "Race" and "race" are two folders
// here), or when both reach the same file or folder (device and inode: links, and case-blind
// disks such as memory cards).
bool sameCleanedPath(std::string_view a, std::string_view b);

}  // namespace base
