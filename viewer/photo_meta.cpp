#include "viewer/photo_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  std::vector<std::string> keywords;
  static constexpr std::string_view kOpen = "<dc:subject>";
  static constexpr std::string_view kClose = "</dc:subject>";
  const auto open = xmp.find(kOpen);
  if (open == std::string_view::npos) return keywords;
  const auto close = xmp.find(kClose, open + kOpen.size());
  if (close == std::string_view::npos) return keywords;
  std::string_view body = xmp.substr(open, close - open);
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece item;
  while (re2::RE2::FindAndConsume(&input, engine::xmpPatterns().reXmpLiBody, &item)) {
    std::string value = engine::cleanCompetitorTag(
        base::HtmlUnescape(engine::StripXmlTags(std::string_view(item.data(), item.size()))));
    if (!value.empty()) keywords.push_back(std::move(value));
  }
  return keywords;
}

PhotoSubject extractViewerXMPAndComment(const std::string& absPath) {
  PhotoSubject out;
  if (std::string tag = engine::ReadSidecarTag(absPath); !tag.empty()) {
    out.keywords = {tag};
    out.subject = std::move(tag);
    return out;
  }
  const std::string head = ReadHead(absPath, kSubjectReadBytes);
  if (head.empty()) return out;
  if (std::string tag = engine::extractKorvaneTagFromXmpText(head); !tag.empty()) {
    out.keywords = {tag};
    out.subject = std::move(tag);
    return out;
  }
  out.keywords = KeywordsFromXmpSubject(head);
  for (const auto& k : out.keywords) {
    if (!out.subject.empty()) out.subject += kKeywordSeparator;
    out.subject += k;
  }
  if (out.keywords.empty()) out.subject = engine::extractAnyTagFromXmpText(head);
  if (out.subject.empty()) {
    if (std::string tag = engine::ReadExistingTag(absPath); !tag.empty()) {
      out.subject = tag;
      out.keywords = {std::move(tag)};
    }
  }
  return out;
}

}  // namespace viewer
