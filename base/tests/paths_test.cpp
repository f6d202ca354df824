#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

UserEnv FakeEnv(std::map<std::string, std::string> vars, std::string accountHome = "") {
  UserEnv env;
  env.getenv = [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  env.accountHome = [accountHome] { return accountHome; };
  return env;
}

std::string TempDir() {
  return std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
}

bool IsDir(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(UserDataDir, FollowsTheFallbackChain) {
  const std::string t = TempDir();
  const std::string mine = "Korvane-" + std::to_string(geteuid());
  struct Case {
    const char* name;
    UserEnv env;
    std::string want;
  };
  const Case cases[] = {
      {"xdg config", FakeEnv({{"XDG_CONFIG_HOME", t + "/cfg"}, {"HOME", t + "/h"}}),
       t + "/cfg/Korvane"},
      {"relative xdg is ignored", FakeEnv({{"XDG_CONFIG_HOME", "rel"}, {"HOME", t + "/h"}}),
       t + "/h/.config/Korvane"},
      {"account home", FakeEnv({}, t + "/acct"), t + "/acct/.config/Korvane"},
      {"tmpdir", FakeEnv({{"TMPDIR", t + "/tt"}}), t + "/tt/" + mine + "/Korvane"},
      {"runtime folder", FakeEnv({{"XDG_RUNTIME_DIR", t + "/run"}, {"TMPDIR", t + "/tt"}}),
       t + "/run/" + mine + "/Korvane"},
      {"no home and no tmpdir", FakeEnv({}), "/tmp/" + mine + "/Korvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveUserDataDir(c.env), c.want);
    EXPECT_TRUE(IsDir(c.want));
  }
}

TEST(UserDataDir, ReturnsThePathEvenWhenAFileBlocksIt) {
  const std::string t = TempDir() + "/blocked";
  MakeDirs(t);
  std::ofstream(t + "/Korvane") << "x";
  EXPECT_EQ(ResolveUserDataDir(FakeEnv({{"XDG_CONFIG_HOME", t}})), t + "/Korvane");
}

TEST(UserDataDir, WithoutAHomeIsAPrivateFolderOfOurs) {
  const std::string t = TempDir() + "/nohome";
  const std::string mine = "Korvane-" + std::to_string(geteuid());
  MakeDirs(t + "/fresh");
  MakeDirs(t + "/open/" + mine, 0755);
  chmod((t + "/open/" + mine).c_str(), 0755);
  MakeDirs(t + "/linked");
  MakeDirs(t + "/elsewhere");
  unlink((t + "/linked/" + mine).c_str());
  ASSERT_EQ(symlink((t + "/elsewhere").c_str(), (t + "/linked/" + mine).c_str()), 0);
  // Ours but writable by every account: whatever was planted in it stays after it is made
  // private, so it is used only when it holds nothing but real folders and files of ours.
  const auto openToAll = [&](const std::string& name) {
    const std::string folder = t + "/" + name + "/" + mine;
    MakeDirs(folder);
    chmod(folder.c_str(), 0777);
    return folder;
  };
  MakeDirs(openToAll("planted-data") + "/../elsewhere-data");
  unlink((t + "/planted-data/" + mine + "/Korvane").c_str());
  ASSERT_EQ(symlink((t + "/planted-data/elsewhere-data").c_str(),
                    (t + "/planted-data/" + mine + "/Korvane").c_str()),
            0);
  MakeDirs(openToAll("planted-inside") + "/Korvane/webview");
  chmod((t + "/planted-inside/" + mine + "/Korvane").c_str(), 0777);
  unlink((t + "/planted-inside/" + mine + "/Korvane/tethering_mac.log").c_str());
  ASSERT_EQ(symlink((t + "/elsewhere/victim").c_str(),
                    (t + "/planted-inside/" + mine + "/Korvane/tethering_mac.log").c_str()),
            0);
  MakeDirs(openToAll("open-clean") + "/Korvane/webview");
  std::ofstream(t + "/open-clean/" + mine + "/Korvane/config_tethering.json") << "{}";
  openToAll("data-is-a-file");
  std::ofstream(t + "/data-is-a-file/" + mine + "/Korvane") << "x";
  // Another account's folder under the old shared name is no obstacle any more.
  MakeDirs(t + "/oldname/Korvane", 0700);
  struct Case {
    const char* name;
    std::string tmpdir;
    bool refused;
  };
  std::vector<Case> cases = {
      {"new", t + "/fresh", false},
      {"ours but open to others", t + "/open", false},
      {"a link", t + "/linked", true},
      {"beside a folder of the old name", t + "/oldname", false},
      {"open to all, the data folder a planted link", t + "/planted-data", true},
      {"open to all, a link planted in the data folder", t + "/planted-inside", true},
      {"open to all, nothing planted", t + "/open-clean", false},
      {"the data folder a file", t + "/data-is-a-file", true},
  };
  if (geteuid() == 0) {
    MakeDirs(t + "/foreign/" + mine, 0700);
    if (chown((t + "/foreign/" + mine).c_str(), 4242, 4242) == 0) {
      cases.push_back({"another account's", t + "/foreign", true});
    }
    chown((t + "/oldname/Korvane").c_str(), 4242, 4242);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string warning;
    const std::string dir = ResolveUserDataDir(FakeEnv({{"TMPDIR", c.tmpdir}}), &warning);
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(BaseName(dir), "Korvane");
    ASSERT_EQ(lstat(DirName(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder holding it is private too";
    if (c.refused) {
      EXPECT_NE(dir, c.tmpdir + "/" + mine + "/Korvane");
      EXPECT_NE(warning.find(c.tmpdir + "/" + mine), std::string::npos) << warning;
    } else {
      EXPECT_EQ(dir, c.tmpdir + "/" + mine + "/Korvane");
      EXPECT_EQ(warning, "");
    }
  }
  // Nothing was made inside the folder the link points to.
  EXPECT_FALSE(IsDir(t + "/elsewhere/Korvane"));

  // Run after run, and for both programs, the same folder: settings and logs stay together.
  const std::string runtime = t + "/run-user";
  MakeDirs(runtime, 0700);
  const auto env = FakeEnv({{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", t + "/fresh"}});
  const std::string first = ResolveUserDataDir(env);
  EXPECT_EQ(first, runtime + "/" + mine + "/Korvane");
  EXPECT_EQ(ResolveUserDataDir(env), first);
  EXPECT_EQ(ResolveUserDataDir(FakeEnv({{"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", t + "/fresh"}})),
            t + "/fresh/" + mine + "/Korvane");
}

TEST(DesktopDir, UsesXdgSettingsThenHomeDesktop) {
  const std::string t = TempDir() + "/desk";
  MakeDirs(t + "/cfg");
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}})), "/home/u/Desktop");
  EXPECT_EQ(DesktopDir(FakeEnv({})), "");
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}, {"XDG_DESKTOP_DIR", "/srv/d/"}})), "/srv/d");
  std::ofstream(t + "/cfg/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n";
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", t + "/cfg"}})),
            "/home/u/Scrivania");
  std::ofstream(t + "/cfg/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/\"\n";
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", t + "/cfg"}})),
            "/home/u/Desktop");
}

TEST(JoinPath, JoinsWithOneSlash) {
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace base
