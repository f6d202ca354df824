#include <cstdio>
#include <map>
#include <string>

#include "base/subprocess.h"
#include "tools/korvane_dev/command.h"

namespace devtool {
namespace {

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
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      std::string name = w.substr(2);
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
  if (argc < 2 || commands.find(argv[1]) == commands.end()) {
    std::fprintf(stderr, "usage: korvane-dev COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& [name, command] : commands) {
      std::fprintf(stderr, "  %.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                   static_cast<int>(command.usage.size()), command.usage.data());
    }
    return argc < 2 ? 0 : 2;
  }
  std::vector<std::string> words(argv + 2, argv + argc);
  return commands.at(argv[1]).run(devtool::ParseArgs(words));
}
