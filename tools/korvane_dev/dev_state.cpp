/*
 * Builds an application state on a new private folder and sets the Master folder directly in its
 * configuration, under its lock.
 */
#include "tools/korvane_dev/dev_state.h"

#include <stdlib.h>

namespace devtool {

std::unique_ptr<session::AppState> StateOnFolder(const std::string& masterDir,
                                                 std::string& dataDir) {
  std::string tmpl = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kdev.XXXXXX";
  if (!mkdtemp(tmpl.data())) return nullptr;
  dataDir = tmpl;
  // These hooks hide the real environment and account home from the state.
  base::UserEnv env;
  env.getenv = [](const char*) { return std::string(); };
  env.accountHome = [] { return std::string(); };
  auto state = session::NewAppState(tmpl, "", env);
  std::unique_lock lock(state->mu);
  state->config.cartellaRemote = masterDir;
  return state;
}

}  // namespace devtool
