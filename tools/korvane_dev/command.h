#pragma once
// korvane-dev: a developer command line with one subcommand per engine capability, so each
// capability can be tried on real files. Each cmd_*.cpp file registers its subcommands with
// KORVANE_DEV_COMMAND; nothing else needs editing to add one.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devtool {

// Positional words and --name value options (a --flag followed by another option or nothing
// has the value "").
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool has(const std::string& name) const { return options.count(name) > 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
};

Args ParseArgs(const std::vector<std::string>& words);

using CommandFn = int (*)(const Args& args);

struct Command {
  std::string_view name;
  std::string_view usage;
  CommandFn run;
};

bool RegisterCommand(const Command& command);

}  // namespace devtool

#define KORVANE_DEV_CONCAT2(a, b) a##b
#define KORVANE_DEV_CONCAT(a, b) KORVANE_DEV_CONCAT2(a, b)
#define KORVANE_DEV_COMMAND(name, usage, fn)                                      \
  [[maybe_unused]] static const bool KORVANE_DEV_CONCAT(kRegistered_, __LINE__) = \
      devtool::RegisterCommand({name, usage, fn})
