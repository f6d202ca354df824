#pragma once
// Dropped files arrive as a text/uri-list: one address a line, "#" lines are comments.

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The local paths of a uri-list, in order. Only file: addresses on this machine (no host or
// "localhost") count; other schemes, remote hosts and malformed escapes are skipped.
std::vector<std::string> LocalPathsFromUriList(std::string_view uriList);

}  // namespace app
