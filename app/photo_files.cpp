/*
 * Decides which photo a request may read, and sends files without loading them whole. A route
 * first resolves the path through ResolveFolderPhotoQuery or ResolveServablePhoto. It then takes a
 * version from WholeOrAnswered, makes its picture, and asks IsStillVersion before sending. Those
 * last two fill in the error reply themselves, so a caller that gets nullopt or false must return
 * without writing another.
 */
#include "app/photo_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/http.h"
#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/photo_path.h"
#include "session/whole_photos.h"

namespace app {
namespace {

constexpr std::size_t kStreamChunkBytes = 256 * 1024;

}  // namespace

std::optional<std::string> ResolveServablePhoto(std::string_view folder, std::string_view rel) {
  if (folder.empty() || folder.front() != '/' || rel.empty()) return std::nullopt;
  const session::PhotoPath photo = session::resolvePhotoPath(folder, rel);
  if (!photo.ok) return std::nullopt;
  // Both names count: a link "a.jpg" that resolves to "notes.txt" in the same folder passes the
  // first test and fails the second.
  if (!engine::IsSupportedPhotoExt(base::Extension(rel)) ||
      !engine::IsSupportedPhotoExt(base::Extension(photo.absPath))) {
    return std::nullopt;
  }
  // The type is read from the resolved path, so a directory named "x.jpg" is refused here.
  struct stat st {};
  if (stat(photo.absPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return photo.absPath;
}

namespace {

void SendBeingWritten(httplib::Response& res, const std::string& path) {
  base::Json reply = base::Json::object();
  reply["ok"] = false;
  // Being written, or not known to be whole yet (another account's photo): either way later.
  reply["error"] = std::string(base::NotWholeText(path));
  sendJSON(res, 409, reply);
}

}  // namespace

std::optional<base::FileVersion> WholeOrAnswered(httplib::Response& res, const std::string& path) {
  auto whole = base::WholeVersion(path);
  if (whole) return whole;
  // No whole version has two causes: a file that still has a version is there but not ready (409),
  // one without is answered as not found.
  if (base::VersionOf(path)) {
    SendBeingWritten(res, path);
  } else {
    sendNotFound(res);
  }
  return std::nullopt;
}

// A photo that vanished meanwhile also gets the 409 here, not a 404.
bool IsStillVersion(httplib::Response& res, const std::string& path,
                    const base::FileVersion& whole) {
  const auto now = base::VersionOf(path);
  if (now && base::SameVersion(*now, whole)) return true;
  SendBeingWritten(res, path);
  return false;
}

std::optional<std::string> ResolveFolderPhotoQuery(const httplib::Request& req) {
  const std::string folder = base::Trim(queryParam(req, "folder"));
  const std::string rel = base::Trim(queryParam(req, "rel"));
  if (folder.empty()) return std::nullopt;
  return ResolveServablePhoto(base::CleanPath(folder), rel);
}

bool SendFileStreamed(httplib::Response& res, const std::string& path, std::string_view contentType,
                      std::string_view cacheControl) {
  auto opened = base::OpenForReading(path, UINT64_MAX);
  if (!opened.ok()) return false;
  struct Stream {
    base::ReadableFile file;
    std::vector<char> buf = std::vector<char>(kStreamChunkBytes);
  };
  // The provider runs after this function has returned, and httplib keeps it in a copyable
  // std::function, so the open file and its buffer are shared and live until the reply is
  // released.
  auto stream = std::make_shared<Stream>();
  stream->file = std::move(*opened);
  const std::uint64_t size = stream->file.size();
  res.status = 200;
  res.set_header("Cache-Control", cacheControl.empty() ? "no-store" : std::string(cacheControl));
  res.set_content_provider(
      static_cast<size_t>(size), std::string(contentType),
      [stream](size_t offset, size_t length, httplib::DataSink& sink) {
        // httplib calls again with a later offset until the promised length is sent: with full
        // reads, 600 KiB goes out as 256, 256 and 88 KiB.
        const std::uint64_t want = std::min<std::uint64_t>(length, stream->buf.size());
        const std::uint64_t got = stream->file.ReadInto(offset, stream->buf.data(), want);
        // A file cut short while it is sent ends the reply (the length was promised).
        if (got == 0) return false;
        return sink.write(stream->buf.data(), static_cast<size_t>(got));
      });
  return true;
}

std::string PhotoRelParam(const httplib::Request& req) {
  std::string rel = queryParam(req, "rel");
  return rel.empty() ? queryParam(req, "file") : rel;
}

}  // namespace app
