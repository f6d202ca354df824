#pragma once
// The gate of every route that reads a photo file named by the request.

#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "base/file_version.h"

namespace app {

// The absolute path of the photo `rel` inside `folder`, or nullopt. The folder must be absolute;
// the path must stay strictly inside it once symbolic links are resolved; the file must be a
// regular file whose name (as asked and as resolved) has a photo type. Anything else, a
// ".bashrc" or a link leading out of the folder among them, is refused.
std::optional<std::string> ResolveServablePhoto(std::string_view folder, std::string_view rel);

// The photo named by the query members "folder" (trimmed and cleaned) and "rel" (trimmed), as
// ResolveServablePhoto admits it.
std::optional<std::string> ResolveFolderPhotoQuery(const httplib::Request& req);

// Sends the file at `path` in pieces as it is read, so a huge file never sits in memory; false
// (nothing sent) when it is not a regular file.
bool SendFileStreamed(httplib::Response& res, const std::string& path, std::string_view contentType,
                      std::string_view cacheControl);

// When the photo at `path` is being written (base::WholeVersion), answers so (409 with the text
// the page shows while a photo arrives) and returns nullopt, as when it is gone (404); else its
// whole version. A picture
// made from it is sent only when IsStillVersion holds afterwards: neither a half file nor an
// image made from one goes out (it would be cached).
std::optional<base::FileVersion> WholeOrAnswered(httplib::Response& res, const std::string& path);
// The photo is still `whole` after a picture was made from it; else answered as above.
bool IsStillVersion(httplib::Response& res, const std::string& path,
                    const base::FileVersion& whole);

// The photo routes' relative path: the query member "rel", else "file".
std::string PhotoRelParam(const httplib::Request& req);

}  // namespace app
