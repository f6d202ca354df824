/*
 * Runs the argument parser over a table of command lines, each cut at blanks into an argument
 * list, and checks the exact version banner.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace app {
namespace {

TEST(CommandLine, OnlyTheFirstRemainingArgumentSelectsVersionOrSelfTest) {
  struct Case {
    const char* args;  // blank-separated
    StartAction want;
  };
  // Arguments beginning "-psn_" are passed over, so "-psn_ -v" still has -v first. Version,
  // self-test and help count only in first place and in exact case, while "word --CLASSIC" shows
  // that classic is found further on and in either case. In first place the others win over a
  // later --classic.
  const Case cases[] = {
      {"", StartAction::kNormal},
      {"--version", StartAction::kVersion},
      {"-v", StartAction::kVersion},
      {"-psn_0_123 --version", StartAction::kVersion},
      {"-psn_ -v", StartAction::kVersion},
      {"--VERSION", StartAction::kNormal},
      {"word --version", StartAction::kNormal},
      {"-psn --version", StartAction::kNormal},  // no underscore: kept, so it comes first
      {"--version --classic", StartAction::kVersion},
      {"--self-test", StartAction::kSelfTest},
      {"--self-test --classic", StartAction::kSelfTest},
      {"--Self-Test", StartAction::kNormal},
      {"word --CLASSIC", StartAction::kClassic},
      {"--classic", StartAction::kClassic},
      {"-psn_1 --Classic", StartAction::kClassic},
      {"--unknown", StartAction::kNormal},
      {"--help", StartAction::kHelp},
      {"-h", StartAction::kHelp},
      {"-psn_0_1 --help --classic", StartAction::kHelp},
      {"word --help", StartAction::kNormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<std::string> args;
    // Empty pieces are dropped, so the row "" passes no arguments.
    for (auto& w : base::Split(c.args, ' ')) {
      if (!w.empty()) args.push_back(w);
    }
    EXPECT_EQ(ParseCommandLine(args), c.want);
  }
  EXPECT_EQ(VersionBanner(), "Korvane by Ostrana v1.0.0\n");
}

}  // namespace
}  // namespace app
