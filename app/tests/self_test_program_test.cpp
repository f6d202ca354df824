// `korvane --self-test` as CI and a photographer run it: a clean environment, no display.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/self_test.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the self-test with only the given environment (as `env -i` would).
Outcome RunSelfTest(const std::string& scratch, std::vector<std::string> env) {
  const std::string out = scratch + "/stdout", err = scratch + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> envp;
    // The sanitizers' settings of the test run stay, as they would in CI.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KORVANE_BIN), const_cast<char*>("--self-test"), nullptr};
    execve(KORVANE_BIN, argv, envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

class SelfTestProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/selftest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    scratch_ = root_ + "/scratch";
    home_ = root_ + "/home";
    tmp_ = root_ + "/tmp";
    for (const auto& d : {scratch_, home_, tmp_}) fs::create_directories(d);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_, scratch_, home_, tmp_;
};

TEST_F(SelfTestProgram, PassesInACleanEnvironmentAndLeavesNothingBehind) {
  const Outcome run =
      RunSelfTest(scratch_, {"PATH=/usr/bin:/bin", "HOME=" + home_, "TMPDIR=" + tmp_});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(app::kSelfTestPassed) + "\n");
  EXPECT_EQ(run.err.find("ASSERTION FAILED"), std::string::npos) << run.err;
  // Nothing of it stays in the temporary folder, and nothing was made in the home folder (no
  // desktop, no Master folder, no settings).
  EXPECT_TRUE(fs::is_empty(tmp_));
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SelfTestProgram, FailsWithStatusTwoAndTheMessage) {
  // A temporary folder that is a plain file: nothing can be made inside it, even as root.
  const std::string notAFolder = root_ + "/not-a-folder";
  std::ofstream(notAFolder) << "x";
  const Outcome run =
      RunSelfTest(scratch_, {"PATH=/usr/bin:/bin", "HOME=" + home_, "TMPDIR=" + notAFolder});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ASSERTION FAILED: mkdtemp failed\n");
  EXPECT_EQ(run.out.find(app::kSelfTestPassed), std::string::npos);
  EXPECT_TRUE(fs::is_empty(home_));
}

}  // namespace
