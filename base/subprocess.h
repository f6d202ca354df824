#pragma once
// Child processes on posix_spawn. Our pipe ends are close-on-exec and the child closes every
// descriptor above 2, so it inherits only its standard streams.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace base {

struct SpawnOptions {
  bool pipeStdin = false;   // else /dev/null
  bool pipeStdout = false;  // else /dev/null
  bool pipeStderr = false;  // else /dev/null
  bool searchPath = false;  // resolve argv[0] through PATH
};

struct ChildProcess {
  pid_t pid = -1;
  int stdinFd = -1;   // write end, when piped
  int stdoutFd = -1;  // read end, when piped
  int stderrFd = -1;  // read end, when piped
};

// Starts argv[0] with the given arguments and the current environment.
Result<ChildProcess> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// Starts a program that is not waited for; a background thread reaps it.
Status SpawnDetached(const std::vector<std::string>& argv, bool searchPath = true);

// Runs a program to its end, capturing its standard output; returns the exit status
// (or -1 when it was killed by a signal).
struct RunOutput {
  int status = -1;
  std::string out;
};
Result<RunOutput> RunAndCapture(const std::vector<std::string>& argv, bool searchPath = true);

// Finds a program on PATH; "" when absent.
std::string FindOnPath(const std::string& name);

// Closes a descriptor once and marks it closed.
void CloseFd(int& fd);

// Process-wide: writes to a closed pipe must return EPIPE instead of ending the program.
void IgnoreSigpipe();

}  // namespace base
