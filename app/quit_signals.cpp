#include "app/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace app {
namespace {

int quitPipe[2] = {-1, -1};
std::atomic<bool> quitSignalled{false};

sigset_t QuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Async-signal-safe: a flag and one byte into a pipe that never blocks (a full pipe is already
// readable).
void NoteQuit(int) {
  const int saved = errno;
  quitSignalled.store(true);
  const char byte = 'q';
  (void)!::write(quitPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void CatchQuitSignals() {
  if (quitPipe[0] >= 0) return;
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    quitPipe[0] = quitPipe[1] = -1;
  }
  sigset_t set = QuitSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // For a thread a library starts with the signals unblocked.
  struct sigaction action {};
  action.sa_handler = NoteQuit;
  action.sa_mask = set;
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // For every other thread: the signals stay pending until this one takes them.
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) NoteQuit(sig);
    }
  }).detach();
}

int QuitSignalFd() {
  return quitPipe[0];
}

bool QuitSignalled() {
  return quitSignalled.load();
}

void RaiseQuitSignal() {
  ::kill(::getpid(), SIGTERM);
}

void WaitForQuitSignal() {
  while (!QuitSignalled()) {
    pollfd p{quitPipe[0], POLLIN, -1};
    if (quitPipe[0] < 0) p.fd = -1;
    (void)::poll(&p, 1, quitPipe[0] < 0 ? 100 : -1);
  }
}

}  // namespace app
