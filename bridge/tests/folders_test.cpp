#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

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
      {"no home at all", {{"TMPDIR", tmp}}, "", tmp + "/Scatti_Tethering",
       tmp + "/Korvane-" + std::to_string(::geteuid()) + "/Korvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::UserEnv env = FakeEnv(c.vars, c.accountHome);
    EXPECT_EQ(FallbackDesktopTetherDir(env), c.wantSave);
    EXPECT_EQ(base::ResolveUserDataDir(env), c.wantLogDir);
  }
}

}  // namespace
}  // namespace bridge
