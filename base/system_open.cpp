/*
 * Hands a target to the desktop's opener. OpenerFor checks the target and finds the program before
 * anything is started. OpenWithSystem then detaches at once, while OpenWithSystemChecked pipes
 * standard error and polls both the pipe and the process until the opener ends or the time is up.
 */
#include "base/system_open.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"

namespace base {
namespace {

// The opener's path for `target`, or why it cannot be opened.
Result<std::string> OpenerFor(std::string_view target, const std::string& program) {
  const bool address = StartsWith(target, "http://") || StartsWith(target, "https://");
  // The empty test must come first, as front() needs a character. Relative paths and other schemes
  // are refused here.
  if (!address && (target.empty() || target.front() != '/')) {
    return Error{"percorso non valido: " + std::string(target)};
  }
  std::string resolved = FindOnPath(program);
  if (resolved.empty()) return Error{program + " non trovato"};
  return resolved;
}

void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// What is waiting on a non-blocking descriptor.
void Drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Past the cap the text is dropped but reading goes on, so the opener does not block on a
      // full pipe.
      if (into.size() < 65536) into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace

Status OpenWithSystem(std::string_view target, const std::string& program) {
  auto opener = OpenerFor(target, program);
  if (!opener.ok()) return Error{opener.error()};
  // The opener is already resolved to a path, so PATH is not searched again.
  return SpawnDetached({*opener, std::string(target)}, false);
}

Status OpenWithSystemChecked(std::string_view target, std::chrono::milliseconds wait,
                             const std::string& program) {
  auto opener = OpenerFor(target, program);
  if (!opener.ok()) return Error{opener.error()};
  SpawnOptions options;
  options.pipeStderr = true;
  auto child = Spawn({*opener, std::string(target)}, options);
  if (!child.ok()) return Error{child.error()};
  // The browser it starts may keep the pipe open: never wait on it.
  (void)::fcntl(child->stderrFd, F_SETFL, ::fcntl(child->stderrFd, F_GETFL) | O_NONBLOCK);
  std::string complaint;
  const auto until = std::chrono::steady_clock::now() + wait;
  int status = 0;
  pid_t ended = 0;
  for (;;) {
    Drain(child->stderrFd, complaint);
    ended = waitpid(child->pid, &status, WNOHANG);
    // Zero means still running, and an interrupted call is tried again; other results end the
    // polling.
    if (ended != 0 && !(ended < 0 && errno == EINTR)) break;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Picks up what the opener wrote between the last drain and its exit.
  Drain(child->stderrFd, complaint);
  CloseFd(child->stderrFd);
  if (ended == 0) {
    ReapInBackground(child->pid);
    return Ok();
  }
  if (ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  std::string why;
  // The first line with text becomes the error. If there is none, the exit status is reported, as
  // in "xdg-open uscito con stato 3".
  for (const std::string& line : Split(complaint, '\n')) {
    why = Trim(line);
    if (!why.empty()) break;
  }
  if (why.empty()) {
    why = ended > 0 && WIFEXITED(status)
              ? BaseName(program) + " uscito con stato " + std::to_string(WEXITSTATUS(status))
              : BaseName(program) + " non riuscito";
  }
  return Error{why};
}

}  // namespace base
