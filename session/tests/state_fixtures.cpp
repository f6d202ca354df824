/*
 * Builds what a session test starts from: an AppState over a fresh settings file, and a four-byte
 * JPEG passed through the output marker.
 */
#include "session/tests/state_fixtures.h"

#include <fstream>

#include "base/paths.h"
#include "engine/output_files.h"

namespace session::testing {

std::unique_ptr<AppState> NewStateOnMaster(const std::string& dataDir,
                                           const std::string& masterDir) {
  base::MakeDirs(masterDir);
  base::MakeDirs(dataDir);
  // The temporary stream closes at the end of this statement, so the settings are complete before
  // NewAppState runs.
  std::ofstream(dataDir + "/config_tethering.json")
      << R"({"migrated_mac_direct_v119": true, "cartella_remote": ")" << masterDir << R"("})";
  base::UserEnv env;
  env.getenv = [](const char*) { return std::string(); };
  env.accountHome = [] { return std::string(); };
  return NewAppState(dataDir, "", env);
}

std::string OurOutputBytes() {
  const engine::Bytes out = engine::AddOutputMark(engine::Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  return std::string(out.begin(), out.end());
}

}  // namespace session::testing
