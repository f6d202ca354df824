#pragma once

#include <string>

namespace base {

// Moves `from` to `to` only when `to` does not exist: renameat2(RENAME_NOREPLACE), or link +
// unlink where the file system lacks it. Returns 0 or an errno value (EEXIST when taken).
int RenameNoReplace(const std::string& from, const std::string& to);

// Swaps the two names in one step: renameat2(RENAME_EXCHANGE). Returns 0 or an errno value;
// ENOENT when either is missing, EINVAL or ENOTSUP where the file system cannot swap.
int RenameExchange(const std::string& a, const std::string& b);

}  // namespace base
