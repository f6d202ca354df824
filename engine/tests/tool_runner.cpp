/*
 * Starts outside programs for the tests and reduces each outcome to an optional or a plain string.
 */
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

std::string ExifTool(const std::string& path, const std::string& tag) {
  // Starts at -1 because RunTool leaves it unwritten when the tool cannot be started; that case
  // then ends in the empty return too.
  int status = -1;
  std::string out = RunTool({"exiftool", "-s3", "-" + tag, path}, &status).value_or("");
  if (status != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace engine::testing
