/*
 * Runs real programs to check how children are started: which descriptors they inherit, how data
 * passes through their pipes, and what comes back when there is nothing to run.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/text.h"

namespace base {
namespace {

TEST(Subprocess, ChildInheritsOnlyItsStandardStreams) {
  // A descriptor opened without close-on-exec must still not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto out = RunAndCapture({"/bin/sh", "-c", "ls /proc/self/fd"}, false);
  ::close(leaky);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->status, 0);
  // ls itself opens one descriptor to read the folder.
  int count = 0;
  for (const auto& line : Split(out->out, '\n')) {
    // The text ends with a newline, so Split gives an empty last piece, on which stoi would throw.
    if (line.empty()) continue;
    int fd = std::stoi(line);
    if (fd > 3) ADD_FAILURE() << "descriptor " << fd << " leaked";
    ++count;
  }
  // Descriptors 0, 1 and 2 plus the one ls opens make four.
  EXPECT_LE(count, 4);
}

TEST(Subprocess, PipesBothWays) {
  SpawnOptions o;
  o.pipeStdin = o.pipeStdout = true;
  auto child = Spawn({"/bin/cat"}, o);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_EQ(::write(child->stdinFd, "hello\n", 6), 6);
  // cat runs until its input ends; without this close the waitpid below would not return.
  CloseFd(child->stdinFd);
  char buf[16] = {};
  EXPECT_EQ(::read(child->stdoutFd, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "hello\n");
  CloseFd(child->stdoutFd);
  int status = 0;
  waitpid(child->pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
}

TEST(Subprocess, MissingProgramIsAnError) {
  EXPECT_FALSE(Spawn({"/nonexistent/prog"}, {}).ok());
  EXPECT_FALSE(Spawn({}, {}).ok());
  EXPECT_EQ(FindOnPath("surely-not-a-program-xyz"), "");
  EXPECT_NE(FindOnPath("sh"), "");
}

}  // namespace
}  // namespace base
