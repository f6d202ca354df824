#include "base/paths.h"

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/file_id.h"
#include "base/text.h"
#include "base/unicode.h"

namespace base {

UserEnv SystemUserEnv() {
  UserEnv env;
  env.getenv = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  env.accountHome = []() -> std::string {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) {
      return {};
    }
    return pw.pw_dir;
  };
  return env;
}

std::string HomeDir(const UserEnv& env) {
  return env.getenv("HOME");
}

UserEnv WithAccountHome(const UserEnv& env) {
  UserEnv out = env;
  out.getenv = [env](const char* name) -> std::string {
    std::string v = env.getenv ? env.getenv(name) : std::string();
    if (v.empty() && std::string_view(name) == "HOME" && env.accountHome) v = env.accountHome();
    return v;
  };
  return out;
}

std::string UserConfigDir(const UserEnv& env) {
  std::string xdg = env.getenv("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = HomeDir(env);
  if (home.empty()) return {};
  return JoinPath(home, ".config");
}

namespace {

// Expands a user-dirs.dirs value such as "$HOME/Scrivania".
std::string ExpandHome(std::string value, const std::string& home) {
  if (StartsWith(value, "$HOME")) value = home + value.substr(5);
  return value;
}

std::string DesktopFromUserDirs(const UserEnv& env, const std::string& home) {
  std::string cfg = UserConfigDir(env);
  if (cfg.empty()) return {};
  std::ifstream in(JoinPath(cfg, "user-dirs.dirs"));
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = TrimView(line);
    if (!StartsWith(l, "XDG_DESKTOP_DIR=")) continue;
    std::string v(l.substr(16));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return ExpandHome(v, home);
  }
  return {};
}

}  // namespace

std::string DesktopDir(const UserEnv& env) {
  std::string home = HomeDir(env);
  if (home.empty()) return {};
  std::string dir = env.getenv("XDG_DESKTOP_DIR");
  if (dir.empty()) dir = DesktopFromUserDirs(env, home);
  dir = ExpandHome(dir, home);
  // A desktop folder equal to home means "disabled" for XDG; use the conventional name.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir.front() != '/' || dir == home) return JoinPath(home, "Desktop");
  return dir;
}

namespace {

constexpr std::string_view kRefusedDataDirText = "Cartella dati rifiutata: ";
constexpr std::string_view kLinkText = " è un collegamento";
constexpr std::string_view kNotFolderText = " non è una cartella";
constexpr std::string_view kNotMadeText = " non si può creare";
constexpr std::string_view kForeignText = " appartiene a un altro utente";
constexpr std::string_view kOpenText = " è aperta in scrittura ad altri utenti";
constexpr std::string_view kPlantedText = " contiene collegamenti o voci di altri utenti";
constexpr std::string_view kUsingText =
    "; per questa esecuzione uso una cartella nuova (impostazioni e registro non restano): ";

// A folder of ours at `name` in `at`, reached without following a link: its descriptor, -1
// when `name` is a link, not a folder, or another account's (`why` says which).
int OpenOwnFolder(int at, const char* name, std::string_view& why) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    struct stat link {};
    why = ::fstatat(at, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)
              ? kLinkText
              : kNotFolderText;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    why = kForeignText;
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when another account can write in the folder at `fd` (or it cannot be told).
bool OpenToOthers(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || (st.st_mode & 022) != 0;
}

// Takes away what others may do in the folder at `fd`.
void MakePrivate(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0700);
}

// True when nothing under `path` is a link or another account's.
bool HoldsOnlyOurs(const std::string& path) {
  static thread_local bool clean;
  clean = true;
  const auto visit = [](const char*, const struct stat* st, int type, FTW*) {
    if (type == FTW_SL || type == FTW_NS || type == FTW_DNR || st->st_uid != ::geteuid()) {
      clean = false;
    }
    return clean ? 0 : 1;
  };
  return ::nftw(path.c_str(), visit, 16, FTW_PHYS) == 0 && clean;
}

// The data folder in `dir` when both are real folders of ours that no other account could
// write in and they hold nothing but folders and files of ours; "" otherwise (`why` says what).
// They are judged as found, before any mode is changed: a folder that was open to others keeps
// whatever they planted in it, so it is never taken, on this start or a later one.
std::string TakeDataFolder(const std::string& dir, std::string_view& why) {
  const int dirFd = OpenOwnFolder(AT_FDCWD, dir.c_str(), why);
  if (dirFd < 0) return {};
  const std::string name(kProductFolderName);
  std::string taken;
  if (OpenToOthers(dirFd)) {
    why = kOpenText;
  } else if (!HoldsOnlyOurs(dir)) {
    why = kPlantedText;
  } else {
    ::mkdirat(dirFd, name.c_str(), 0700);
    const int dataFd = OpenOwnFolder(dirFd, name.c_str(), why);
    if (dataFd >= 0) {
      if (OpenToOthers(dataFd)) {
        why = kOpenText;
      } else {
        MakePrivate(dirFd);
        MakePrivate(dataFd);
        taken = JoinPath(dir, name);
      }
      ::close(dataFd);
    }
  }
  ::close(dirFd);
  return taken;
}

// Without any home the folder sits in a place every account can write to, where another one
// could make it first or plant a link in it: it must be a real folder of ours that nobody else
// can enter, and so must the data folder in it. When either is not, a fresh folder with an
// unguessable name takes its place for the run; korvane hands it to the programs it starts.
std::string PrivateDataDir(const UserEnv& env, const std::string& base, std::string* warning) {
  std::string_view why;
  const std::string handed = env.getenv(kRunDataDirVariable);
  if (!handed.empty() && handed.front() == '/' && BaseName(handed) == kProductFolderName) {
    const std::string taken = TakeDataFolder(DirName(handed), why);
    if (!taken.empty() && taken == CleanPath(handed)) return taken;
  }
  const std::string dir =
      JoinPath(base, std::string(kProductFolderName) + "-" + std::to_string(::geteuid()));
  MakeDirs(base, 0755);
  why = kNotMadeText;
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    std::string data = TakeDataFolder(dir, why);
    if (!data.empty()) return data;
  }
  std::string fresh = JoinPath(base, std::string(kProductFolderName) + "-XXXXXX");
  if (::mkdtemp(fresh.data()) != nullptr) {
    fresh = JoinPath(fresh, kProductFolderName);
    ::mkdir(fresh.c_str(), 0700);
  }
  if (warning) {
    *warning =
        std::string(kRefusedDataDirText) + dir + std::string(why) + std::string(kUsingText) + fresh;
  }
  return fresh;
}

// Where the private data folder is made without a home: the runtime folder, else TMPDIR.
std::string NoHomeBase(const UserEnv& env) {
  std::string base = env.getenv("XDG_RUNTIME_DIR");
  if (base.empty() || base.front() != '/') base = env.getenv("TMPDIR");
  if (base.empty()) base = "/tmp";
  return base;
}

constexpr std::string_view kShotsInDataText = "Nessuna cartella home utilizzabile: gli scatti vanno in ";
constexpr std::string_view kShotsRefusedText = "Cartella degli scatti rifiutata: ";

// `name` in the folder `dir`, made private to us when missing: its path when it is a real
// folder of ours that no other account can write in; "" otherwise (`why` says what).
std::string TakeOwnFolder(const std::string& dir, std::string_view name, std::string_view& why) {
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    why = kNotMadeText;
    return {};
  }
  const std::string n(name);
  ::mkdirat(dirFd, n.c_str(), 0700);
  std::string taken;
  const int fd = OpenOwnFolder(dirFd, n.c_str(), why);
  if (fd >= 0) {
    if (OpenToOthers(fd)) {
      why = kOpenText;
    } else {
      taken = JoinPath(dir, name);
    }
    ::close(fd);
  }
  ::close(dirFd);
  return taken;
}

}  // namespace

std::string ShotsFolder(const UserEnv& env, const std::string& dataDir, std::string_view name,
                        std::string* note) {
  const std::string desktop = DesktopDir(WithAccountHome(env));
  if (!desktop.empty()) {
    const std::string dir = JoinPath(desktop, name);
    if (MakeDirs(dir, 0755)) return dir;
  }
  // No usable home: only a folder of ours that nobody else can enter or plant a link in.
  std::string_view why;
  std::string dir = TakeOwnFolder(dataDir, name, why);
  std::string line;
  if (dir.empty()) {
    line = std::string(kShotsRefusedText) + JoinPath(dataDir, name) + std::string(why) + "; ";
    std::string fresh = JoinPath(dataDir, std::string(name) + "-XXXXXX");
    if (::mkdtemp(fresh.data()) != nullptr) dir = fresh;
  }
  if (note) *note = line + std::string(kShotsInDataText) + dir;
  return dir;
}

std::string ResolveUserDataDir(const UserEnv& env, std::string* warning) {
  std::string base = UserConfigDir(env);
  if (base.empty()) {
    std::string home = env.accountHome ? env.accountHome() : std::string();
    if (!home.empty()) base = JoinPath(home, ".config");
  }
  if (base.empty()) return PrivateDataDir(env, NoHomeBase(env), warning);
  // A home that cannot hold a folder (a recorded home that does not exist, such as
  // /nonexistent) is no home: the private folder serves instead.
  if (!MakeDirs(base, 0755)) return PrivateDataDir(env, NoHomeBase(env), warning);
  std::string dir = JoinPath(base, kProductFolderName);
  MakeDirs(dir, 0755);
  return dir;
}

std::string ResolveUserDataDir(std::string* warning) {
  return ResolveUserDataDir(SystemUserEnv(), warning);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  if (out != "/") out += '/';
  out += b;
  return out;
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace base

namespace base {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return {};
  return CleanPath(JoinPath(buf, path));
}

std::optional<std::string> RelPath(std::string_view base, std::string_view target) {
  std::string b = CleanPath(base), t = CleanPath(target);
  if ((b.front() == '/') != (t.front() == '/')) return std::nullopt;
  if (b == t) return ".";
  auto split = [](const std::string& p) {
    std::vector<std::string> out;
    for (auto& s : Split(p, '/')) {
      if (!s.empty() && s != ".") out.push_back(s);
    }
    return out;
  };
  auto bp = split(b), tp = split(t);
  size_t common = 0;
  while (common < bp.size() && common < tp.size() && bp[common] == tp[common]) ++common;
  for (size_t k = common; k < bp.size(); ++k) {
    if (bp[k] == "..") return std::nullopt;
  }
  std::string out;
  for (size_t k = common; k < bp.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = common; k < tp.size(); ++k) {
    if (!out.empty()) out += '/';
    out += tp[k];
  }
  return out.empty() ? "." : out;
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return "";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t at = path.rfind('/');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string DirName(std::string_view path) {
  size_t at = path.rfind('/');
  if (at == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, at + 1));
}

std::string Extension(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

bool sameCleanedPath(std::string_view a, std::string_view b) {
  // Blank first: cleaning "" would give "." and compare equal to the working folder.
  if (IsBlank(a) || IsBlank(b)) return false;
  const std::string x = AbsPath(a), y = AbsPath(b);
  if (x.empty() || y.empty()) return false;
  return x == y || SameFile(FileIdOf(x), FileIdOf(y));
}

}  // namespace base
