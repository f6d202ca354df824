/*
 * Turns the arguments into one start action and builds the help and version texts. The arguments
 * are expected without the program's name, since the first one kept is compared with the options.
 */
#include "app/command_line.h"

#include "base/text.h"
#include "session/version.h"

namespace app {

StartAction ParseCommandLine(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& a : args) {
    if (!base::StartsWith(a, "-psn_")) kept.push_back(a);
  }
  // Position matters: "-psn_0_1 --help" gives kHelp, because the dropped argument leaves "--help"
  // first, while "x --help" gives kNormal.
  if (!kept.empty()) {
    if (kept[0] == "--version" || kept[0] == "-v") return StartAction::kVersion;
    if (kept[0] == "--help" || kept[0] == "-h") return StartAction::kHelp;
    if (kept[0] == "--self-test") return StartAction::kSelfTest;
  }
  // Reached only when the first argument is none of the above: "--help --classic" still shows the
  // help, "x --CLASSIC" gives kClassic.
  for (const auto& a : kept) {
    if (base::EqualsIgnoreCase(a, "--classic")) return StartAction::kClassic;
  }
  return StartAction::kNormal;
}

std::string UsageText() {
  return "Uso: korvane [opzione]\n"
         "Korvane, scatto tethered per le gare sportive. Senza opzioni apre la finestra con la\n"
         "pagina del programma (senza display, la apre nel browser) e la serve in locale su\n"
         "http://127.0.0.1:8775/ (o sulla porta libera seguente); l'indirizzo viene scritto qui.\n"
         "\n"
         "  -h, --help      mostra questo aiuto ed esce\n"
         "  -v, --version   mostra la versione ed esce\n"
         "  --self-test     verifica il programma senza finestra né fotocamera ed esce\n"
         "  --classic       esce subito: l'interfaccia classica non esiste su Linux\n";
}

std::string VersionBanner() {
  return std::string("Korvane by Ostrana v") + session::AppVersion + "\n";
}

}  // namespace app
