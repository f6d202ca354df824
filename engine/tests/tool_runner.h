#pragma once
// Runs the outside checkers (exiftool, exiv2, jpegtran) for tests; a missing tool skips.

#include <optional>
#include <string>
#include <vector>

namespace engine::testing {

bool HaveTool(const std::string& name);
// Runs argv and returns its standard output, nullopt when it cannot be started.
std::optional<std::string> RunTool(const std::vector<std::string>& argv, int* exitCode = nullptr);
// One tag as exiftool prints it with -s3 (line end dropped), or "" when it fails.
std::string ExifTool(const std::string& path, const std::string& tag);

}  // namespace engine::testing

#define SKIP_WITHOUT_TOOL(name)                                              \
  do {                                                                       \
    if (!::engine::testing::HaveTool(name)) GTEST_SKIP() << name " missing"; \
  } while (0)
