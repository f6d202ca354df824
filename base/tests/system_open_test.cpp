#include "base/system_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(OpenWithSystem, PassesTheTargetAsOneArgument) {
  const std::string dir = std::getenv("TMPDIR");
  const std::string script = dir + "/fake-open";
  const std::string out = dir + "/fake-open.out";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > " << out << ".tmp && mv "
                        << out << ".tmp " << out << "\n";
  chmod(script.c_str(), 0755);
  ASSERT_TRUE(OpenWithSystem("/tmp/a folder; rm -rf x", script).ok());
  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out);
    std::getline(in, got);
  }
  EXPECT_EQ(got, "1|/tmp/a folder; rm -rf x");
}

TEST(OpenWithSystem, RefusesOptionsAndRelativePathsAndMissingPrograms) {
  EXPECT_FALSE(OpenWithSystem("--help", "/bin/true").ok());
  EXPECT_FALSE(OpenWithSystem("relative/dir", "/bin/true").ok());
  EXPECT_FALSE(OpenWithSystem("", "/bin/true").ok());
  EXPECT_TRUE(OpenWithSystem("http://127.0.0.1:8775/", "/bin/true").ok());
  EXPECT_FALSE(OpenWithSystem("/tmp", "no-such-opener-xyz").ok());
}

}  // namespace
}  // namespace base
