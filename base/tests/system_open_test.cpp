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
  // The script writes to a .tmp name and then renames it, so the loop below finds either no file
  // or the whole line.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > " << out << ".tmp && mv "
                        << out << ".tmp " << out << "\n";
  chmod(script.c_str(), 0755);
  ASSERT_TRUE(OpenWithSystem("/tmp/a folder; rm -rf x", script).ok());
  std::string got;
  // The opener may still be running when the call returns, so the result is polled for up to 200 x
  // 20 ms = 4 seconds.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out);
    std::getline(in, got);
  }
  // The 1 is the script's argument count: the spaces and the semicolon reached it as plain text,
  // not through a shell.
  EXPECT_EQ(got, "1|/tmp/a folder; rm -rf x");
}

TEST(OpenWithSystem, RefusesOptionsAndRelativePathsAndMissingPrograms) {
  EXPECT_FALSE(OpenWithSystem("--help", "/bin/true").ok());
  EXPECT_FALSE(OpenWithSystem("relative/dir", "/bin/true").ok());
  EXPECT_FALSE(OpenWithSystem("", "/bin/true").ok());
  EXPECT_TRUE(OpenWithSystem("http://127.0.0.1:8775/", "/bin/true").ok());
  EXPECT_FALSE(OpenWithSystem("/tmp", "no-such-opener-xyz").ok());
}

// The opener's answer decides: a failure is reported with its complaint, success and an opener
// still running (a browser in the foreground) count as opened.
TEST(OpenWithSystemChecked, ReportsAnOpenerThatFails) {
  const std::string dir = std::getenv("TMPDIR");
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* why;  // part of the error
  };
  const Case cases[] = {
      {"no-method", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", false,
       "xdg-open: no method available for opening 'http://127.0.0.1:8775/'"},
      {"silent-failure", "exit 4", false, "silent-failure uscito con stato 4"},
      {"opens", "exit 0", true, ""},
      {"foreground-browser", "exec sleep 30", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = dir + "/" + c.name;
    std::ofstream(script) << "#!/bin/sh\n" << c.body << "\n";
    chmod(script.c_str(), 0755);
    // The one-second limit is what separates the last case: sleep 30 outlives it and counts as
    // opened.
    const Status r = OpenWithSystemChecked("http://127.0.0.1:8775/", std::chrono::seconds(1), script);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    // error() is read only from a Status that failed, and its text must then match in full.
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error(), c.why);
    }
  }
  EXPECT_FALSE(OpenWithSystemChecked("--help", std::chrono::seconds(1), "/bin/true").ok());
  EXPECT_FALSE(OpenWithSystemChecked("http://x/", std::chrono::seconds(1), "no-such-xyz").ok());
}

}  // namespace
}  // namespace base
