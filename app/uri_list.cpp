/*
 * Turns dropped text into filesystem paths, one line at a time, with GLib decoding each address.
 */
#include "app/uri_list.h"

#include <glib.h>

#include "base/text.h"

namespace app {

std::vector<std::string> LocalPathsFromUriList(std::string_view uriList) {
  std::vector<std::string> paths;
  for (const auto& line : base::Split(uriList, '\n')) {
    const std::string uri = base::Trim(line);
    if (uri.empty() || uri[0] == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = host == nullptr || std::string_view(host) == "localhost";
    if (path != nullptr && local && path[0] != '\0') paths.emplace_back(path);
    // Both strings belong to this loop; g_free accepts null, so rejected addresses need no branch.
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace app
