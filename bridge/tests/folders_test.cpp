#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "bridge/controller.h"

namespace bridge {
namespace {

base::UserEnv FakeEnv(std::map<std::string, std::string> vars, std::string accountHome) {
  base::UserEnv env;
  env.getenv = [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  env.accountHome = [accountHome] { return accountHome; };
  return env;
}

// The save folder's fallback and the log follow one rule for the home folder, so a bridge
// started without HOME never splits the shots from the log of the same account.
TEST(BridgeFolders, SaveFallbackAndLogShareTheHomeRule) {
  const std::string tmp = std::getenv("TMPDIR");
  const std::string account = tmp + "/account";
  const std::string envHome = tmp + "/envhome";
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string accountHome;
    std::string wantSave, wantLogDir;
  };
  const Case cases[] = {
      {"HOME set",
       {{"HOME", envHome}},
       account,
       envHome + "/Desktop/Scatti_Tethering",
       envHome + "/.config/Korvane"},
      {"HOME unset",
       {{"TMPDIR", tmp}},
       account,
       account + "/Desktop/Scatti_Tethering",
       account + "/.config/Korvane"},
      {"HOME empty",
       {{"HOME", ""}, {"TMPDIR", tmp}},
       account,
       account + "/Desktop/Scatti_Tethering",
       account + "/.config/Korvane"},
      {"no home at all", {{"TMPDIR", tmp}}, "",
       tmp + "/Korvane-" + std::to_string(::geteuid()) + "/Korvane/Scatti_Tethering",
       tmp + "/Korvane-" + std::to_string(::geteuid()) + "/Korvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::UserEnv env = FakeEnv(c.vars, c.accountHome);
    EXPECT_EQ(FallbackDesktopTetherDir(env), c.wantSave);
    EXPECT_EQ(base::ResolveUserDataDir(env), c.wantLogDir);
  }
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Without a usable home the shots never go to a name in a folder every account can write to
// (another account could make it first, or make it a link to a folder of its own): they go to a
// private folder inside the private data folder, and the log says where.
TEST(BridgeFolders, WithoutAUsableHomeShotsGoToAPrivateFolderOfOurs) {
  const std::string tmp = std::string(std::getenv("TMPDIR")) + "/no-home-shots";
  const std::string mine = "Korvane-" + std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::string accountHome;
    // Made before the bridge starts, in the shared folder (TMPDIR) or in the data folder.
    std::function<void(const std::string& shared, const std::string& data)> plant;
  };
  const std::string elsewhere = tmp + "/elsewhere";
  const auto planted = [&](const std::string& at) {
    ::mkdir(elsewhere.c_str(), 0777);
    ::chmod(elsewhere.c_str(), 0777);
    if (::geteuid() == 0) (void)::chown(elsewhere.c_str(), 65534, 65534);
    ::unlink(at.c_str());
    ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0);
  };
  const Case cases[] = {
      {"nothing planted", "", [](const std::string&, const std::string&) {}},
      {"the old shared name is a link to another account's open folder", "",
       [&](const std::string& shared, const std::string&) {
         planted(shared + "/Scatti_Tethering");
       }},
      {"the old shared name is another account's open folder", "",
       [&](const std::string& shared, const std::string&) {
         ::mkdir((shared + "/Scatti_Tethering").c_str(), 0777);
         ::chmod((shared + "/Scatti_Tethering").c_str(), 0777);
       }},
      {"a recorded home that does not exist", tmp + "/a-file/home",
       [&](const std::string& shared, const std::string&) {
         planted(shared + "/Scatti_Tethering");
       }},
      {"a link where the folder goes in the data folder", "",
       [&](const std::string&, const std::string& data) {
         ASSERT_TRUE(base::MakeDirs(data, 0700));
         planted(data + "/Scatti_Tethering");
       }},
      {"a folder open to others where the folder goes in the data folder", "",
       [&](const std::string&, const std::string& data) {
         ASSERT_TRUE(base::MakeDirs(data, 0700));
         ::mkdir((data + "/Scatti_Tethering").c_str(), 0777);
         ::chmod((data + "/Scatti_Tethering").c_str(), 0777);
       }},
  };
  ASSERT_TRUE(base::MakeDirs(tmp));
  std::ofstream(tmp + "/a-file") << "a home cannot be made under a file";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shared = tmp + "/" + std::to_string(n++);
    ASSERT_TRUE(base::MakeDirs(shared));
    c.plant(shared, shared + "/" + mine + "/Korvane");
    // A data folder holding a link is refused as a whole: korvane then hands its fresh one on.
    const std::string data = base::ResolveUserDataDir(FakeEnv({{"TMPDIR", shared}}, c.accountHome));
    EXPECT_EQ(data.rfind(shared + "/Korvane-", 0), 0u) << data;
    const base::UserEnv env =
        FakeEnv({{"TMPDIR", shared}, {base::kRunDataDirVariable, data}}, c.accountHome);
    std::string note;
    const std::string dir = FallbackDesktopTetherDir(env, data, &note);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.rfind(data + "/Scatti_Tethering", 0), 0u) << dir;
    const struct stat st = Lstat(dir);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir << " is a real folder, not a link";
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u) << "closed to others";
    EXPECT_NE(note.find(dir), std::string::npos) << "the log says where: " << note;

    // The bridge, started so, reports that folder and saves its shots there.
    ControllerOptions opt;
    opt.env = env;
    opt.logPath = shared + "/bridge.log";
    ReportWriter out(-1);
    opt.out = &out;
    CameraBridgeController controller(std::move(opt));
    {
      std::lock_guard g(controller.StateLock());
      EXPECT_EQ(controller.State().saveDir.rfind(data + "/Scatti_Tethering", 0), 0u)
          << controller.State().saveDir;
    }
    std::ifstream log(shared + "/bridge.log");
    std::stringstream logText;
    logText << log.rdbuf();
    EXPECT_NE(logText.str().find(data + "/Scatti_Tethering"), std::string::npos) << logText.str();
  }
  // Nothing of ours went into the other account's folder.
  EXPECT_TRUE(!base::MakeDirs(elsewhere) || ::rmdir(elsewhere.c_str()) == 0)
      << "the other account's folder is empty";
}

}  // namespace
}  // namespace bridge
