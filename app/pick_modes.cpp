#include "app/pick_modes.h"

#include <cctype>

#include "base/text.h"
#include "engine/files.h"

namespace app {
namespace {

constexpr std::string_view kPhotoTypes[] = {"jpg", "jpeg", "png", "webp", "tif",  "tiff", "arw",
                                            "srf", "sr2",  "cr2", "cr3",  "nef",  "nrw",  "dng",
                                            "raf", "orf",  "rw2", "pef",  "srw",  "heic", "heif"};
constexpr std::string_view kPngTypes[] = {"png"};
constexpr std::string_view kListTypes[] = {"xlsx", "csv", "tsv", "txt"};

}  // namespace

PickMode PickModeFor(std::string_view mode) {
  const std::string m = base::AsciiLower(base::TrimView(mode));
  if (m == "folder") return {true, "Seleziona Cartella", {}};
  if (m == "photo") return {false, "Seleziona Foto o File RAW", kPhotoTypes};
  if (m == "png") return {false, "Seleziona Logo PNG", kPngTypes};
  return {false, "Seleziona File CSV / Excel", kListTypes};
}

std::string PickStartFolder(std::string_view initialDir, std::string_view home) {
  const std::string_view initial = base::TrimView(initialDir);
  if (!initial.empty() && engine::dirExists(initial)) return std::string(initial);
  if (!home.empty() && engine::dirExists(home)) return std::string(home);
  return "";
}

std::string CaseInsensitiveGlob(std::string_view ext) {
  std::string glob = "*.";
  for (const char c : ext) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(u));
      glob += static_cast<char>(std::toupper(u));
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob metacharacters match only themselves.
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

}  // namespace app
