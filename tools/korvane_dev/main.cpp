/*
 * Runs one subcommand of the tool. The commands put themselves in a shared registry during static
 * initialization; main then looks up the first word, parses the rest into Args and returns the
 * command's result.
 */
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "base/subprocess.h"
#include "tools/korvane_dev/command.h"

namespace devtool {
namespace {

// A function-local static is built on first use, so registrations from other files work in
// whatever order they are initialized.
std::map<std::string_view, Command>& Registry() {
  static std::map<std::string_view, Command> commands;
  return commands;
}

}  // namespace

bool RegisterCommand(const Command& command) {
  Registry()[command.name] = command;
  return true;
}

Args ParseArgs(const std::vector<std::string>& words) {
  Args args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A bare "--" is too short to be an option and stays positional.
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      std::string name = w.substr(2);
      // The next word becomes the value unless it starts with "--": "--row -1" stores "-1", while
      // "--clear --row 3" stores "" for clear and "3" for row. A flag placed before a positional
      // word takes that word as its value.
      if (i + 1 < words.size() && words[i + 1].compare(0, 2, "--") != 0) {
        args.options[name] = words[++i];
      } else {
        args.options[name] = "";
      }
    } else {
      args.positional.push_back(w);
    }
  }
  return args;
}

}  // namespace devtool

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  auto& commands = devtool::Registry();
  const std::string_view first = argc < 2 ? "" : argv[1];
  const bool asked = argc < 2 || first == "--help" || first == "-h";
  if (asked || commands.find(first) == commands.end()) {
    // Usage asked for goes to standard output; after an unknown command it is an error.
    FILE* to = asked ? stdout : stderr;
    if (!asked) std::fprintf(to, "korvane-dev: unknown command %s\n", argv[1]);
    std::fprintf(to, "usage: korvane-dev COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& [name, command] : commands) {
      std::fprintf(to, "  %.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                   static_cast<int>(command.usage.size()), command.usage.data());
    }
    return asked ? 0 : 2;
  }
  std::vector<std::string> words(argv + 2, argv + argc);
  return commands.at(argv[1]).run(devtool::ParseArgs(words));
}
