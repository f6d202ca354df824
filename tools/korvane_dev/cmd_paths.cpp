// Path helpers: where the data folder is and whether a relative path stays inside a folder.

#include <cstdio>

#include "base/paths.h"
#include "engine/files.h"
#include "tools/korvane_dev/command.h"

namespace {

int DataDir(const devtool::Args&) {
  std::printf("%s\n", base::ResolveUserDataDir().c_str());
  return 0;
}

int SafePath(const devtool::Args& args) {
  if (args.positional.size() != 2) return 2;
  auto [path, ok] = engine::resolveSafePath(args.positional[0], args.positional[1]);
  std::printf("%s\n", ok ? path.c_str() : "(refused)");
  return ok ? 0 : 1;
}

}  // namespace

KORVANE_DEV_COMMAND("data-dir", "(print the per-user data folder)", DataDir);
KORVANE_DEV_COMMAND("safe-path", "BASE REL", SafePath);
