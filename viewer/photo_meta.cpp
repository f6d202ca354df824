#include "viewer/photo_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/html.h"
#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/tag_store.h"
#include "engine/xmp_tags.h"

namespace viewer {
namespace {

// The first `limit` bytes of a regular file; "" when it cannot be opened or is not one (a FIFO
// named like a photo is never waited on).
std::string ReadHead(const std::string& path, std::size_t limit) {
  auto head = base::ReadFileHead(path, limit);
  return head.ok() ? std::move(head).value() : std::string();
}

}  // namespace

bool isViewerImageExt(std::string_view name) {
  const std::string ext = base::AsciiLower(base::Extension(name));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp" ||
         engine::rawExtensions().count(ext) > 0;
}

std::string extractPhotoNumber(std::string_view fileName) {
  std::string_view stem = fileName;
  if (auto dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  std::size_t start = stem.size();
  while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
  return std::string(start < stem.size() ? stem.substr(start) : stem);
}

std::vector<std::string> KeywordsFromXmpSubject(std::string_view xmp) {
  return engine::KeywordsFromXmpText(xmp);
}

PhotoSubject extractViewerXMPAndComment(const std::string& absPath, const engine::PhotoPair& pair) {
  PhotoSubject out;
  const bool jpeg = engine::IsJpegExtension(absPath);
  // A sidecar's clear (its mark) is the photo's answer too: its file's own keywords are not read.
  const std::optional<std::string> found = engine::FindPhotoTag(absPath, pair);
  out.subject = found.value_or("");
  if (out.subject.empty() && (found || jpeg || pair.paired())) return out;
  const std::string head = ReadHead(absPath, kSubjectReadBytes);
  if (out.subject.empty()) {
    if (head.empty()) return out;
    out.subject = engine::extractKorvaneTagFromXmpText(head);
    if (out.subject.empty()) out.subject = engine::extractAnyTagFromXmpText(head);
  }
  // Keywords the tag is made of are listed one by one.
  std::vector<std::string> keywords = KeywordsFromXmpSubject(head);
  std::string joined;
  for (const auto& k : keywords) {
    if (!joined.empty()) joined += engine::kKeywordSeparator;
    joined += k;
  }
  if (!out.subject.empty()) {
    out.keywords = joined == out.subject ? std::move(keywords) : std::vector{out.subject};
  }
  return out;
}

}  // namespace viewer
