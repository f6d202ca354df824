/*
 * Starts programs with posix_spawn and collects them when they end. Spawn makes the requested
 * pipes, wires them to streams 0 to 2 and returns the pid with our pipe ends, which the caller
 * must close, and the caller must also see that the pid is waited for. SpawnDetached leaves that
 * wait to a thread, while RunAndCapture reads the output to its end and then waits itself.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/text.h"

extern char** environ;

namespace base {

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void IgnoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is taken as a path and PATH is not searched.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  for (const auto& dir : Split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    // An empty PATH element traditionally means the current folder; it is skipped here.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // The regular-file test matters because X_OK also succeeds on folders that can be entered.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

namespace {

// Closes whatever ends it still holds on each return from Spawn, failures included.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    CloseFd(read);
    CloseFd(write);
  }
};

Error SpawnError(const std::string& what, int err) {
  return Error{what + ": " + std::strerror(err)};
}

}  // namespace

Result<ChildProcess> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return Error{"programma non indicato"};
  Pipe in, out, err;
  int fds[2];
  if (options.pipeStdin) {
    // Close-on-exec is set as the pipe is made, leaving no moment in which another thread's child
    // could inherit an end.
    if (pipe2(fds, O_CLOEXEC) != 0) return SpawnError("pipe", errno);
    in.read = fds[0];
    in.write = fds[1];
  }
  if (options.pipeStdout) {
    if (pipe2(fds, O_CLOEXEC) != 0) return SpawnError("pipe", errno);
    out.read = fds[0];
    out.write = fds[1];
  }
  if (options.pipeStderr) {
    if (pipe2(fds, O_CLOEXEC) != 0) return SpawnError("pipe", errno);
    err.read = fds[0];
    err.write = fds[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto wire = [&](int fd, int target, int devNullFlags) {
    if (fd >= 0) {
      // The copy made by dup2 does not carry close-on-exec, so it survives the start of the
      // program.
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", devNullFlags, 0);
    }
  };
  wire(in.read, 0, O_RDONLY);
  wire(out.write, 1, O_WRONLY);
  wire(err.write, 2, O_WRONLY);
  // Descriptors other threads opened without close-on-exec must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this reset the child would inherit the
  // effect of IgnoreSigpipe. The signal mask is inherited too, hence the empty one below.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // Both calls return the error number itself, so rc is used rather than errno.
  int rc = options.searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                              : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return SpawnError(argv[0], rc);

  ChildProcess child;
  child.pid = pid;
  // Each swap leaves -1 in the Pipe, whose destructor then closes just the child's end. Were our
  // copy of out.write to stay open, a reader of stdoutFd would not see the end of the output.
  std::swap(child.stdinFd, in.write);
  std::swap(child.stdoutFd, out.read);
  std::swap(child.stderrFd, err.read);
  return child;
}

Status SpawnDetached(const std::vector<std::string>& argv, bool searchPath) {
  SpawnOptions options;
  options.searchPath = searchPath;
  auto child = Spawn(argv, options);
  if (!child.ok()) return Error{child.error()};
  pid_t pid = child->pid;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Ok();
}

Result<RunOutput> RunAndCapture(const std::vector<std::string>& argv, bool searchPath) {
  SpawnOptions options;
  options.pipeStdout = true;
  options.searchPath = searchPath;
  auto child = Spawn(argv, options);
  if (!child.ok()) return Error{child.error()};
  RunOutput result;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(child->stdoutFd, buf, sizeof buf);
    if (n > 0) {
      result.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Waiting comes after reading: a child blocked on a full pipe would otherwise not end, nor would
  // the wait.
  CloseFd(child->stdoutFd);
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace base
