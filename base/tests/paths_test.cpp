/*
 * Tests how the per-user data folder is chosen, made and guarded, along with the desktop folder
 * lookup and path joining. The environment is faked, but the folders, modes and links are real
 * ones under the temporary folder. With a configuration folder or a home, the path simply follows
 * from them. Without either, the data goes in a folder named after the effective user id in a
 * place that may be shared, so the resolver must accept it only if it is private or can rightly be
 * made so, and otherwise take a fresh folder and warn.
 */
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

// Builds an environment from a map alone, so the real one can't leak into a case. An unset
// variable reads as an empty string. The lambdas capture by value because they outlive this call's
// parameters.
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

// stat follows links, so a link to a folder counts as one here; the checks that must tell a link
// apart use lstat instead.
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
  // Each case leaves out the sources ranked above the one it tests, or gives an unusable one. The
  // runtime folder case sets TMPDIR as well, to show which of the two wins. Only the folders used
  // without a home carry the user id, as in Korvane-1000/Korvane.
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
    // Resolving also creates the folder, parents included; nothing above made it.
    EXPECT_TRUE(IsDir(c.want));
  }
}

TEST(UserDataDir, ReturnsThePathEvenWhenAFileBlocksIt) {
  const std::string t = TempDir() + "/blocked";
  MakeDirs(t);
  std::ofstream(t + "/Korvane") << "x";
  // Here the location was set explicitly, so the blocked path comes back as it is instead of
  // moving to a fresh folder.
  EXPECT_EQ(ResolveUserDataDir(FakeEnv({{"XDG_CONFIG_HOME", t}})), t + "/Korvane");
}

TEST(UserDataDir, WithoutAHomeIsAPrivateFolderOfOurs) {
  const std::string t = TempDir() + "/nohome";
  const std::string mine = "Korvane-" + std::to_string(geteuid());
  MakeDirs(t + "/fresh");
  MakeDirs(t + "/open/" + mine, 0755);
  // chmod sets the mode exactly, whatever the umask allowed when the folder was made.
  chmod((t + "/open/" + mine).c_str(), 0755);
  MakeDirs(t + "/linked");
  MakeDirs(t + "/elsewhere");
  // symlink fails if the name exists, so any link left by an earlier run in the same temporary
  // folder is removed first.
  unlink((t + "/linked/" + mine).c_str());
  ASSERT_EQ(symlink((t + "/elsewhere").c_str(), (t + "/linked/" + mine).c_str()), 0);
  // Ours but writable by every account: whatever was planted in it stays after it is made
  // private, so it is never used, nor made private: a later start must refuse it too.
  const auto openToAll = [&](const std::string& name) {
    const std::string folder = t + "/" + name + "/" + mine;
    MakeDirs(folder);
    chmod(folder.c_str(), 0777);
    return folder;
  };
  // The ".." steps back out of the user's folder, so this makes planted-data/elsewhere-data, the
  // target of the link below. openToAll must run first, as the path goes through the folder it
  // creates.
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
  // Open to all at the data folder only, a link planted in it.
  MakeDirs(t + "/data-open/" + mine + "/Korvane", 0700);
  chmod((t + "/data-open/" + mine).c_str(), 0700);
  chmod((t + "/data-open/" + mine + "/Korvane").c_str(), 0777);
  unlink((t + "/data-open/" + mine + "/Korvane/config_tethering.json").c_str());
  ASSERT_EQ(symlink((t + "/elsewhere/settings").c_str(),
                    (t + "/data-open/" + mine + "/Korvane/config_tethering.json").c_str()),
            0);
  // Holds only an ordinary settings file, so the open mode alone must be enough for a refusal.
  MakeDirs(openToAll("open-clean") + "/Korvane/webview");
  std::ofstream(t + "/open-clean/" + mine + "/Korvane/config_tethering.json") << "{}";
  // Private, but a link in it all the same.
  MakeDirs(t + "/private-link/" + mine + "/Korvane", 0700);
  unlink((t + "/private-link/" + mine + "/Korvane/tethering_mac.log").c_str());
  ASSERT_EQ(symlink((t + "/elsewhere/victim").c_str(),
                    (t + "/private-link/" + mine + "/Korvane/tethering_mac.log").c_str()),
            0);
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
      {"ours, readable by others", t + "/open", false},
      {"a link", t + "/linked", true},
      {"beside a folder of the old name", t + "/oldname", false},
      {"open to all, the data folder a planted link", t + "/planted-data", true},
      {"open to all, a link planted in the data folder", t + "/planted-inside", true},
      {"the data folder open to all, a link planted in it", t + "/data-open", true},
      {"open to all, nothing planted", t + "/open-clean", true},
      {"private, a link in it", t + "/private-link", true},
      {"the data folder a file", t + "/data-is-a-file", true},
  };
  // Giving files to another account normally takes root, so these cases are added only then.
  if (geteuid() == 0) {
    MakeDirs(t + "/foreign/" + mine, 0700);
    // Added only if the change of owner worked; otherwise the folder would still be ours and
    // rightly accepted.
    if (chown((t + "/foreign/" + mine).c_str(), 4242, 4242) == 0) {
      cases.push_back({"another account's", t + "/foreign", true});
    }
    // The result doesn't matter here: this case expects acceptance whoever owns the old folder.
    chown((t + "/oldname/Korvane").c_str(), 4242, 4242);
    MakeDirs(t + "/foreign-file/" + mine + "/Korvane", 0700);
    const std::string planted = t + "/foreign-file/" + mine + "/Korvane/config_tethering.json";
    std::ofstream(planted) << "{}";
    if (chown(planted.c_str(), 4242, 4242) == 0) {
      cases.push_back({"private, another account's file in it", t + "/foreign-file", true});
    }
  }
  // Records the type and mode bits of the user's folder and of the data folder in it, "-" standing
  // for a missing one. lstat describes a link itself, so swapping a folder for a link would show
  // as well.
  const auto modesUnder = [](const std::string& top) {
    std::string modes;
    struct stat st {};
    for (const std::string& p : {top, top + "/Korvane"}) {
      modes += lstat(p.c_str(), &st) == 0 ? std::to_string(st.st_mode) + " " : "- ";
    }
    return modes;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the first start and compared after both, so a change made by either one is
    // caught.
    const std::string before = modesUnder(c.tmpdir + "/" + mine);
    // A second start judges it the same way: nothing of the first made it acceptable.
    for (const char* start : {"first start", "second start"}) {
      SCOPED_TRACE(start);
      std::string warning;
      const std::string dir = ResolveUserDataDir(FakeEnv({{"TMPDIR", c.tmpdir}}), &warning);
      struct stat st {};
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // This also holds for the folder that began as 0755: being ours and not writable by others,
      // it is tightened to 0700 and kept.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(BaseName(dir), "Korvane");
      ASSERT_EQ(lstat(DirName(dir).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder holding it is private too";
      // A refusal must be visible: the warning names both the folder turned down and the one used
      // instead, so a user can find the settings. An accepted folder gives no warning at all.
      if (c.refused) {
        EXPECT_NE(dir, c.tmpdir + "/" + mine + "/Korvane");
        EXPECT_NE(warning.find(c.tmpdir + "/" + mine), std::string::npos) << warning;
        EXPECT_NE(warning.find(dir), std::string::npos) << "names the folder it uses: " << warning;
        EXPECT_EQ(modesUnder(c.tmpdir + "/" + mine), before) << "left as it was found";
      } else {
        EXPECT_EQ(dir, c.tmpdir + "/" + mine + "/Korvane");
        EXPECT_EQ(warning, "");
      }
    }
  }
  // Nothing was made inside the folder the link points to.
  EXPECT_FALSE(IsDir(t + "/elsewhere/Korvane"));

  // Run after run, and for both programs, the same folder: settings and logs stay together.
  const std::string runtime = t + "/run-user";
  // TMPDIR points to a folder that is acceptable too, so the result shows the runtime folder being
  // preferred, not merely used for want of another.
  MakeDirs(runtime, 0700);
  const auto env = FakeEnv({{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", t + "/fresh"}});
  const std::string first = ResolveUserDataDir(env);
  EXPECT_EQ(first, runtime + "/" + mine + "/Korvane");
  EXPECT_EQ(ResolveUserDataDir(env), first);
  // A relative runtime folder would depend on the working directory; it is skipped and TMPDIR is
  // used.
  EXPECT_EQ(
      ResolveUserDataDir(FakeEnv({{"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", t + "/fresh"}})),
      t + "/fresh/" + mine + "/Korvane");
}

// When the folder of the name is refused, the fresh one korvane took for the run is the
// camera bridge's too, handed down in the environment; a handed folder that is not a private
// one of ours is not taken.
TEST(UserDataDir, ARefusedFolderGivesOneFreshFolderToBothPrograms) {
  const std::string t = TempDir() + "/handed";
  const std::string mine = "Korvane-" + std::to_string(geteuid());
  MakeDirs(t + "/" + mine + "/Korvane");
  // Writable by everyone, so the call below has to refuse it and return a fresh folder, which the
  // cases then hand down.
  chmod((t + "/" + mine).c_str(), 0777);
  std::string warning;
  const std::string run = ResolveUserDataDir(FakeEnv({{"TMPDIR", t}}), &warning);
  ASSERT_NE(run, t + "/" + mine + "/Korvane");
  ASSERT_NE(warning, "");
  struct Case {
    const char* name;
    std::string handed;
    bool taken;
  };
  MakeDirs(t + "/open-run/Korvane");
  chmod((t + "/open-run/Korvane").c_str(), 0777);
  MakeDirs(t + "/linked-run");
  unlink((t + "/linked-run/Korvane").c_str());
  // The link ends in the expected name and leads to a private folder of ours, so neither its name
  // nor its target's mode gives it away.
  ASSERT_EQ(symlink(DirName(run).c_str(), (t + "/linked-run/Korvane").c_str()), 0);
  const Case cases[] = {
      {"korvane's fresh folder", run, true},
      {"the refused folder", t + "/" + mine + "/Korvane", false},
      {"a folder open to all", t + "/open-run/Korvane", false},
      {"a link to korvane's folder", t + "/linked-run/Korvane", false},
      {"a relative name", "Korvane", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bridgeWarning;
    // TMPDIR still leads to the refused folder. A handed folder that is taken must therefore be
    // settled before TMPDIR is judged, or a warning would appear; one that is not taken ends in
    // another fresh folder, different from korvane's.
    const std::string bridge = ResolveUserDataDir(
        FakeEnv({{"TMPDIR", t}, {kRunDataDirVariable, c.handed}}), &bridgeWarning);
    if (c.taken) {
      EXPECT_EQ(bridge, run);
      EXPECT_EQ(bridgeWarning, "");
    } else {
      EXPECT_NE(bridge, c.handed);
      EXPECT_NE(bridge, run);
      EXPECT_NE(bridgeWarning, "");
    }
  }
  struct stat st {};
  ASSERT_EQ(lstat((t + "/" + mine).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u) << "the refused folder is left as it was found";
}

TEST(DesktopDir, UsesXdgSettingsThenHomeDesktop) {
  const std::string t = TempDir() + "/desk";
  MakeDirs(t + "/cfg");
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}})), "/home/u/Desktop");
  EXPECT_EQ(DesktopDir(FakeEnv({})), "");
  // The variable wins over the home folder, and its trailing slash is dropped.
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}, {"XDG_DESKTOP_DIR", "/srv/d/"}})), "/srv/d");
  // The temporary stream closes at the end of the statement, so the settings are in the file
  // before they are read.
  std::ofstream(t + "/cfg/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n";
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", t + "/cfg"}})),
            "/home/u/Scrivania");
  // An entry that names the home folder itself counts as no desktop setting, so the result falls
  // back to Desktop under it.
  std::ofstream(t + "/cfg/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/\"\n";
  EXPECT_EQ(DesktopDir(FakeEnv({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", t + "/cfg"}})),
            "/home/u/Desktop");
}

TEST(JoinPath, JoinsWithOneSlash) {
  // Slashes on both sides of the join shrink to one, the root keeps its own, and an empty first
  // part adds none, so a relative name stays relative.
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace base
