#include "base/system_open.h"

#include "base/subprocess.h"
#include "base/text.h"

namespace base {

Status OpenWithSystem(std::string_view target, const std::string& program) {
  const bool address = StartsWith(target, "http://") || StartsWith(target, "https://");
  if (!address && (target.empty() || target.front() != '/')) {
    return Error{"percorso non valido: " + std::string(target)};
  }
  const std::string resolved = FindOnPath(program);
  if (resolved.empty()) return Error{program + " non trovato"};
  return SpawnDetached({resolved, std::string(target)}, false);
}

}  // namespace base
