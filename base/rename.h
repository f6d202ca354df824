#pragma once

#include <string>

namespace base {

// Moves `from` to `to` only when `to` does not exist: renameat2(RENAME_NOREPLACE), or link +
// unlink where the file system lacks it. Returns 0 or an errno value (EEXIST when taken).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace base
