/*
 * Checks which links and folders reach the desktop launcher, in what form, and what the remote app
 * calls answer on Linux. The fixture swaps the launcher for one that records its target and can be
 * told to fail, so no real program is started. Each test then compares the returned status with
 * what was recorded.
 */
#include "session/remote_app.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"

namespace session {
namespace {

// Records what would have been handed to the desktop.
class RecordingOpener : public ::testing::Test {
 protected:
  // The replacement refers to this fixture, so TearDown has to put the previous opener back before
  // the fixture is destroyed.
  void SetUp() override {
    previous_ = SetDesktopOpenerForTesting([this](const std::string& target) -> base::Status {
      opened_.push_back(target);
      if (failWith_.empty()) return base::Ok();
      return base::Error{failWith_};
    });
  }
  void TearDown() override { SetDesktopOpenerForTesting(previous_); }

  std::vector<std::string> opened_;
  // Empty means the launch succeeds; other text is returned as its error.
  std::string failWith_;
  DesktopOpener previous_;
};

TEST_F(RecordingOpener, OpensOnlyHttpsLinks) {
  struct Case {
    const char* link;
    const char* opened;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.com/notes", "https://example.com/notes"},
      {"  https://example.com/dl \n", "https://example.com/dl"},
      {"http://example.com/", nullptr},
      {"HTTPS://example.com/", nullptr},
      {"https:/", nullptr},
      {"", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    opened_.clear();
    base::Status st = OpenExternalURL(c.link);
    if (c.opened) {
      EXPECT_TRUE(st.ok()) << st.error();
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(opened_[0], c.opened);
    } else {
      EXPECT_EQ(st.error(), "URL non valido");
      // A refusal has to come before the opener is called, not merely be reported afterwards.
      EXPECT_TRUE(opened_.empty());
    }
  }
}

TEST_F(RecordingOpener, ReportsTheLauncherStartError) {
  failWith_ = "xdg-open: No such file or directory";
  EXPECT_EQ(OpenExternalURL("https://example.com").error(), failWith_);
}

TEST_F(RecordingOpener, OpensExistingFoldersByAbsolutePath) {
  std::string tmpl =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/open.XXXXXX";
  const std::string root = mkdtemp(tmpl.data());
  ASSERT_TRUE(base::MakeDirs(root + "/-n"));

  // The padding is trimmed and the trailing "/./" is cleaned away, leaving the plain root path.
  EXPECT_TRUE(OpenFolderInOS("  " + root + "/./ ").ok());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], root);

  // A folder named like an option reaches the launcher as an absolute path.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and restored right
  // after the call that needs it changed.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_TRUE(OpenFolderInOS("-n").ok());
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[1], root + "/-n");

  EXPECT_FALSE(OpenFolderInOS(root + "/missing").ok());
  EXPECT_FALSE(OpenFolderInOS("   ").ok());
  // Neither the missing folder nor the blank name reached the opener, so the count is unchanged.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST(RemoteApp, IsNeverInstalledAndNotNeeded) {
  EXPECT_EQ(findMacSonyRemoteApp(), "") << "never installed on Linux";
  EXPECT_FALSE(IsRemoteAppInstalled());
  const std::string want =
      R"({"ok":true,"message":"Sony Imaging Edge Remote non serve! Il Tether Diretto USB è già attivo."})";
  // The reply is the same success message whether the path is empty, a folder or a padded app
  // name.
  EXPECT_EQ(base::WriteJson(OpenSonyRemoteApp("")), want);
  EXPECT_EQ(base::WriteJson(OpenSonyRemoteApp("/tmp")), want);
  EXPECT_EQ(base::WriteJson(openSonyRemotePlatform(" /no/such/Remote.app ")), want);
}

}  // namespace
}  // namespace session
