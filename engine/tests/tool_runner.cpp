#include "engine/tests/tool_runner.h"

#include "base/subprocess.h"

namespace engine::testing {

bool HaveTool(const std::string& name) {
  return !base::FindOnPath(name).empty();
}

std::optional<std::string> RunTool(const std::vector<std::string>& argv, int* exitCode) {
  auto r = base::RunAndCapture(argv);
  if (!r.ok()) return std::nullopt;
  if (exitCode) *exitCode = r->status;
  return r->out;
}

}  // namespace engine::testing
