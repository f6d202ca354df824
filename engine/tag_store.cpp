#include "engine/tag_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "engine/exif_edit.h"
#include "engine/exif_text.h"
#include "engine/files.h"
#include "engine/iptc_codec.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_writer.h"
#include "engine/xmp_edit.h"

namespace engine {

namespace {

namespace tt = tiff_tag;

constexpr std::uint64_t kMaxSidecarBytes = 16 * 1024 * 1024;
// A JPEG tagged in place is read whole; no real photo comes near this.
constexpr std::uint64_t kMaxTaggedJpegBytes = 512ull * 1024 * 1024;
constexpr std::size_t kMaxSegmentPayload = 65533;
// The tag reader looks at a JPEG's first 512 KiB, with room for a whole segment that begins
// there: an XMP packet is read whole, however large (one segment holds at most 64 KiB).
constexpr std::uint64_t kJpegTagHeadBytes = 512 * 1024 + 65536 + 4;

std::string PathError(std::string_view op, const std::string& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return std::string(op) + " " + path + ": " + msg;
}

// A file read whole for an edit in place, with the version it had all along the read: one that
// changed while it was read is an error, so an edit is never made from a part of two files.
struct ReadForEdit {
  std::string bytes;
  base::FileVersion version;
};
base::Result<ReadForEdit> ReadWholeForEdit(const std::string& path, std::uint64_t limit,
                                           base::Links links = base::Links::follow) {
  const auto before = base::VersionOf(path);
  if (!before) return base::Error{PathError("open", path, ENOENT)};
  auto bytes = base::ReadFileCapped(path, limit, links);
  if (!bytes.ok()) return base::Error{bytes.error()};
  const auto after = base::VersionOf(path);
  if (!after || !base::SameVersion(*before, *after)) {
    return base::Error{std::string(kErrChangedMeanwhile) + ": " + path};
  }
  return ReadForEdit{std::move(bytes).value(), *before};
}

std::string Stem(const std::string& path) {
  std::string ext = base::Extension(path);
  return path.substr(0, path.size() - ext.size());
}

std::string MapText(const std::map<std::uint16_t, std::string>& m, std::uint16_t key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The first segment of each metadata kind, whole (no size limits: the edit must see it all).
struct MetadataSegments {
  std::optional<JpegSegment> exif, xmp, iptc;
};

MetadataSegments FindMetadataSegments(std::span<const std::uint8_t> jpeg) {
  MetadataSegments out;
  WalkJpegSegments(ByteView(jpeg), [&](const JpegSegment& seg) {
    ByteView p(seg.payload);
    if (seg.marker == kMarkerApp1 && p.startsWith(0, kExifIdent)) {
      if (!out.exif) out.exif = seg;
    } else if (seg.marker == kMarkerApp1 && p.startsWith(0, kXmpIdent)) {
      if (!out.xmp) out.xmp = seg;
    } else if (seg.marker == kMarkerApp13 && p.startsWith(0, kPhotoshopIdent)) {
      if (!out.iptc) out.iptc = seg;
    }
    return true;
  });
  return out;
}

ExifEdit TagExifEdit(const ExtractedMetadata& md, const std::string& tag, const std::string& oldTag,
                     const std::string& t, const std::string& author,
                     const std::string& copyright) {
  ExifEdit ed;
  bool artistFromTag = false, copyrightFromTag = false;
  const bool description = !tag.empty() && TargetWritesExifDescription(t);
  const bool comment = !tag.empty() && (description || t == "exif_comment");
  if (description) ed.setIfd0.push_back(AsciiEntry(tt::kImageDescription, tag));
  if (comment) {
    Bytes text = encodeExifUserCommentUnicode(tag);
    ed.setExif.push_back({tt::kUserComment, 7, static_cast<std::uint32_t>(text.size()), text});
  }
  if (!tag.empty()) {
    std::string ascii = toASCIISafe(tag);
    if (t == "exif_artist" && !ascii.empty()) {
      ed.setIfd0.push_back(AsciiEntry(tt::kArtist, ascii));
      artistFromTag = true;
    }
    if (t == "exif_copyright" && !ascii.empty()) {
      ed.setIfd0.push_back(AsciiEntry(tt::kCopyright, ascii));
      copyrightFromTag = true;
    }
  }
  if (!oldTag.empty()) {
    // A cleared or replaced tag does not stay behind in the fields the new target leaves alone;
    // what the camera or the photographer wrote there stays.
    if (!description && base::Trim(MapText(md.IFD0Strings, tt::kImageDescription)) == oldTag)
      ed.removeIfd0.push_back(tt::kImageDescription);
    if (!comment && base::Trim(MapText(md.ExifStrings, tt::kUserComment)) == oldTag)
      ed.removeExif.push_back(tt::kUserComment);
  }
  // An Artist or Copyright that holds the old tag text was written by an artist/copyright target.
  const std::string oldAscii = toASCIISafe(oldTag);
  if (!oldAscii.empty() && !artistFromTag && author.empty() &&
      MapText(md.IFD0Strings, tt::kArtist) == oldAscii) {
    ed.removeIfd0.push_back(tt::kArtist);
  }
  if (!oldAscii.empty() && !copyrightFromTag && copyright.empty() &&
      MapText(md.IFD0Strings, tt::kCopyright) == oldAscii) {
    ed.removeIfd0.push_back(tt::kCopyright);
  }
  if (!artistFromTag && !author.empty()) {
    if (auto v = toASCIISafe(author); !v.empty()) ed.setIfd0.push_back(AsciiEntry(tt::kArtist, v));
  }
  if (!copyrightFromTag && !copyright.empty()) {
    if (auto v = toASCIISafe(copyright); !v.empty())
      ed.setIfd0.push_back(AsciiEntry(tt::kCopyright, v));
  }
  return ed;
}

std::string StemOfName(std::string_view name) {
  return std::string(name.substr(0, name.size() - base::Extension(name).size()));
}

// The stem sidecar of a pair, the one both members read and write: stem.xmp or stem.XMP when
// one exists, else stem.xmp.
std::string PairSidecarPath(const PhotoPair& pair) {
  const std::string stem = Stem(pair.other);
  if (!fileExists(stem + ".xmp") && fileExists(stem + ".XMP")) return stem + ".XMP";
  return stem + ".xmp";
}

// Whether something (a file, a link, a folder) has the name, without following a link.
bool NameTaken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Why a sidecar name must not be read or written through: a link (whatever it points to) or
// anything but a regular file; "" for a regular file or a free name.
std::string SidecarRefusal(const std::string& sidecar) {
  struct stat st {};
  if (::lstat(sidecar.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  auto refused = base::OpenForReading(sidecar, kMaxSidecarBytes, base::Links::refuse);
  return std::string(kSidecarLeftAsIs) + ": " + refused.error();
}

// Sets a sidecar's tag (empty: clears it); a missing sidecar is made only for a tag and only
// beside a photo that exists. A sidecar that is a link or not a regular file is left as it is:
// `left` says why.
base::Status WriteSidecarTag(const std::string& sidecar, const std::string& tag,
                             const std::string& photo, std::string* left) {
  if (std::string why = SidecarRefusal(sidecar); !why.empty()) {
    *left = std::move(why);
    return base::Ok();
  }
  if (NameTaken(sidecar)) {
    // A sidecar we cannot read is never overwritten: it may hold the user's other metadata.
    auto text = ReadWholeForEdit(sidecar, kMaxSidecarBytes, base::Links::refuse);
    if (!text.ok()) return base::Error{std::string(kErrSidecarUnreadable) + ": " + text.error()};
    auto updated = UpdateSidecarXmpText(text->bytes, tag);
    if (!updated.ok()) return base::Error{updated.error()};
    if (*updated == text->bytes) return base::Ok();
    return atomicReplaceIfUnchanged(sidecar, *updated, text->version);
  }
  if (tag.empty()) return base::Ok();
  // A photo that is gone gets no new sidecar: it would be an orphan that a later photo of the
  // same name takes its tag from.
  if (!fileExists(photo)) return base::Error{PathError("open", photo, ENOENT)};
  return atomicWriteFile(sidecar, MinimalSidecarXmp(tag), 0644);
}

// What a sidecar says of the tag (see TagInXmpText); a link or anything but a regular file is
// never read.
std::optional<std::string> SidecarTagAt(const std::string& sidecar) {
  auto f = base::OpenForReading(sidecar, kMaxSidecarBytes, base::Links::refuse);
  if (!f.ok()) return std::nullopt;
  return TagInXmpText(f->ReadAt(0, f->size()));
}

// A JPEG's own tag, from its first bytes.
std::string JpegTagAt(const std::string& path) {
  if (!IsJpegExtension(path)) return "";
  auto f = base::OpenForReading(path, std::numeric_limits<std::uint64_t>::max());
  if (!f.ok()) return "";
  const std::string head = f->ReadAt(0, kJpegTagHeadBytes);
  const std::span<const std::uint8_t> bytes = AsBytes(head);
  if (!IsJpeg(bytes)) {
    ExtractedMetadata md = AnalyzeTIFFFile(path);
    return TagFromJpegMetadata(AsText(md.XmpXML), md);
  }
  // The packet the tag writer edits (the first XMP segment), not only one the metadata reader
  // keeps: a large packet must give back the tag written into it.
  const ExtractedMetadata md = ExtractSourceMetadataFromBytes(bytes);
  const MetadataSegments segs = FindMetadataSegments(bytes);
  return TagFromJpegMetadata(
      segs.xmp ? AsText(ByteView(segs.xmp->payload).tail(kXmpIdent.size())) : "", md);
}

}  // namespace

bool IsJpegExtension(std::string_view path) {
  const std::string ext = base::AsciiLower(base::Extension(path));
  return ext == ".jpg" || ext == ".jpeg";
}

FolderPairs::FolderPairs(const std::string& dir) : dir_(dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!d) return;
  while (dirent* e = ::readdir(d.get())) Add(e->d_name);
}

FolderPairs::FolderPairs(std::string dir, const std::vector<std::string>& names)
    : dir_(std::move(dir)) {
  for (const auto& name : names) Add(name);
}

void FolderPairs::Add(std::string_view name) {
  const std::string ext = base::Extension(name);
  if (!IsSupportedPhotoExt(ext) || IsIgnoredSystemFile(name)) return;
  Members& m = byStem_[StemOfName(name)];
  ++m.photos;
  // A pair is a RAW and a JPEG: any other photo (a PNG beside a JPEG) is a photo of its own.
  const bool jpeg = IsJpegExtension(name);
  if (!jpeg && !IsRawExt(ext)) return;
  // Names in byte order, whatever the order of the listing: the same photo wins every time.
  std::string& slot = jpeg ? m.jpeg : m.other;
  if (slot.empty() || name < slot) slot = std::string(name);
}

PhotoPair FolderPairs::PairOf(std::string_view name) const {
  const std::string ext = base::Extension(name);
  if (!IsSupportedPhotoExt(ext)) return {};
  const auto it = byStem_.find(StemOfName(name));
  if (it == byStem_.end()) return {};
  const bool isJpeg = IsJpegExtension(name);
  const Members& m = it->second;
  const bool member = (isJpeg && !m.other.empty()) || (IsRawExt(ext) && !m.jpeg.empty());
  if (!member) {
    PhotoPair alone;
    alone.stemShared = m.photos > 1;
    return alone;
  }
  return {base::JoinPath(dir_, isJpeg ? std::string(name) : it->second.jpeg),
          base::JoinPath(dir_, isJpeg ? it->second.other : std::string(name))};
}

PhotoPair FindPhotoPair(const std::string& photoPath) {
  if (!IsSupportedPhotoExt(base::Extension(photoPath))) return {};
  return FolderPairs(base::DirName(photoPath)).PairOf(base::BaseName(photoPath));
}

std::string PhotoSidecarPath(const std::string& photoPath, const PhotoPair& pair) {
  if (pair.paired()) return PairSidecarPath(pair);
  if (pair.stemShared) {
    if (!fileExists(photoPath + ".xmp") && fileExists(photoPath + ".XMP"))
      return photoPath + ".XMP";
    return photoPath + ".xmp";
  }
  return FindXmpPath(photoPath);
}

std::string FindXmpPath(const std::string& photoPath) {
  const std::string stem = Stem(photoPath);
  for (const std::string& candidate :
       {stem + ".xmp", stem + ".XMP", photoPath + ".xmp", photoPath + ".XMP"}) {
    if (fileExists(candidate)) return candidate;
  }
  return stem + ".xmp";
}

std::int64_t FindXmpMtimeNs(const std::string& photoPath) {
  const std::string stem = Stem(photoPath);
  for (const std::string& candidate : {stem + ".xmp", stem + ".XMP", photoPath + ".xmp"}) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
  }
  return 0;
}

std::string TagFromJpegMetadata(std::string_view xmp, const ExtractedMetadata& md) {
  // A cleared photo's packet says so: the EXIF and IPTC fields another program wrote are not
  // read as its tag either.
  if (auto t = TagInXmpText(xmp)) return *t;
  if (auto t = cleanCompetitorTag(MapText(md.IFD0Strings, tt::kImageDescription)); !t.empty())
    return t;
  if (auto t = cleanCompetitorTag(MapText(md.ExifStrings, tt::kUserComment)); !t.empty()) return t;
  return cleanCompetitorTag(ExtractIptcCaptionFromBytes(md.IptcApp13Payload));
}

std::string ReadSidecarTag(const std::string& photoPath) {
  return FindSidecarTag(photoPath).value_or("");
}

std::optional<std::string> FindSidecarTag(const std::string& photoPath) {
  if (base::IsBlank(photoPath)) return std::nullopt;
  return SidecarTagAt(PhotoSidecarPath(photoPath, FindPhotoPair(photoPath)));
}

std::string ReadEmbeddedJpegTag(const std::string& photoPath) {
  return JpegTagAt(photoPath);
}

std::string ReadExistingTag(const std::string& photoPath) {
  if (base::IsBlank(photoPath)) return "";
  // A JPEG with no sidecar of any name reads its own fields, pair or not: only a sidecar needs
  // the folder read to know whose it is.
  if (IsJpegExtension(photoPath) && !fileExists(FindXmpPath(photoPath))) {
    return ReadPhotoTag(photoPath, {});
  }
  return ReadPhotoTag(photoPath, FindPhotoPair(photoPath));
}

std::string ReadPhotoTag(const std::string& photoPath, const PhotoPair& pair) {
  return FindPhotoTag(photoPath, pair).value_or("");
}

std::optional<std::string> FindPhotoTag(const std::string& photoPath, const PhotoPair& pair) {
  if (base::IsBlank(photoPath)) return std::nullopt;
  // The sidecar first, the file made to carry edits, whatever the files' times: its tag, or
  // its clear's mark, is the photo's. The JPEG's own fields only when the sidecar says nothing.
  // Korvane writes both, so they agree.
  if (auto side = SidecarTagAt(PhotoSidecarPath(photoPath, pair))) return side;
  std::string own = JpegTagAt(pair.paired() ? pair.jpeg : photoPath);
  if (own.empty()) return std::nullopt;
  return own;
}

base::Result<Bytes> RetagJpegBytes(std::span<const std::uint8_t> bytes, std::string_view tagText,
                                   std::string_view target, std::string_view author,
                                   std::string_view copyright) {
  if (!IsJpeg(bytes)) return base::Error{std::string(kErrNotJpeg)};
  const std::string tag = CapRaceTag(tagText);
  const std::string who = base::Trim(author);
  const std::string rights = base::Trim(copyright);
  std::string t = NormalizeTagTarget(target);
  if (t.empty()) t = std::string(kDefaultTagTarget);

  const ExtractedMetadata md = ExtractSourceMetadataFromBytes(bytes);
  const MetadataSegments segs = FindMetadataSegments(bytes);
  std::string_view packet =
      segs.xmp ? AsText(ByteView(segs.xmp->payload).tail(kXmpIdent.size())) : "";
  // The tag whose fields go, on clearing and on retagging: only the tag we wrote (korvane:Tag),
  // so a photographer's or camera's own description is never taken for one.
  std::string oldTag = extractKorvaneTagFromXmpText(packet);
  if (oldTag == tag) oldTag.clear();
  const bool writesSomething = !tag.empty() || !who.empty() || !rights.empty();
  // A clear of a photo that reads a tag (ours, or another program's keywords or description)
  // leaves the mark that it has none: the fields another program wrote stay as they are.
  const bool markClear =
      tag.empty() && (HasKorvaneTag(packet) || !TagFromJpegMetadata(packet, md).empty());

  Bytes exif;
  if (segs.exif) {
    auto edited = EditExifPayload(segs.exif->payload, TagExifEdit(md, tag, oldTag, t, who, rights));
    if (!edited) return base::Error{std::string(kErrExifDamaged)};
    exif = std::move(*edited);
  } else if (writesSomething) {
    exif = BuildExifApp1Payload(&md, std::max(md.ExifWidth, 1), std::max(md.ExifHeight, 1), true,
                                who, rights, tag, t, md.Orientation, /*ours=*/false);
  }

  const RaceTagEdit edit{tag, oldTag, t, who, rights, markClear};
  Bytes xmp;
  if (segs.xmp) {
    auto edited = EditXmpPacket(packet, edit);
    if (!edited.ok()) return base::Error{edited.error()};
    AppendText(xmp, kXmpIdent);
    AppendText(xmp, *edited);
  } else if (writesSomething || markClear) {
    xmp = BuildXmpApp1Payload(&md, true, who, rights, tag, t);
    if (markClear && !xmp.empty()) {
      auto edited = EditXmpPacket(AsText(ByteView(xmp).tail(kXmpIdent.size())), edit);
      if (!edited.ok()) return base::Error{edited.error()};
      xmp.clear();
      AppendText(xmp, kXmpIdent);
      AppendText(xmp, *edited);
    }
  }

  auto iptc = EditIptcApp13(segs.iptc ? segs.iptc->payload : std::span<const std::uint8_t>{}, edit);
  if (!iptc.ok()) return base::Error{iptc.error()};

  if (exif.size() > kMaxSegmentPayload || xmp.size() > kMaxSegmentPayload ||
      iptc->size() > kMaxSegmentPayload || (writesSomething && (exif.empty() || xmp.empty()))) {
    return base::Error{std::string(kErrMetadataTooLarge)};
  }
  auto isEdited = [&](const JpegSegment& seg) {
    return (segs.exif && seg.start == segs.exif->start) ||
           (segs.xmp && seg.start == segs.xmp->start) ||
           (segs.iptc && seg.start == segs.iptc->start);
  };
  return RewriteJpegMetadataSegments(bytes, isEdited, exif, xmp, *iptc);
}

base::Status UpdateJpegDescriptionInPlaceWithMeta(const std::string& path, std::string_view tagText,
                                                  std::string_view target, std::string_view author,
                                                  std::string_view copyright) {
  auto file = ReadWholeForEdit(path, kMaxTaggedJpegBytes);
  if (!file.ok()) return base::Error{file.error()};
  const std::span<const std::uint8_t> bytes = AsBytes(file->bytes);
  auto out = RetagJpegBytes(bytes, tagText, target, author, copyright);
  if (!out.ok()) return base::Error{out.error()};
  if (std::equal(out->begin(), out->end(), bytes.begin(), bytes.end())) return base::Ok();
  return atomicReplaceIfUnchanged(path, AsText(*out), file->version);
}

base::Result<TagWritten> WriteRaceTagForMediaWithMeta(const std::string& path,
                                                      std::string_view tagText,
                                                      std::string_view target,
                                                      std::string_view author,
                                                      std::string_view copyright) {
  if (base::IsBlank(path)) return base::Error{"invalid argument"};
  return WritePhotoTag(path, FindPhotoPair(path), tagText, target, author, copyright);
}

base::Result<TagWritten> WritePhotoTag(const std::string& path, const PhotoPair& pair,
                                       std::string_view tagText, std::string_view target,
                                       std::string_view author, std::string_view copyright) {
  if (base::IsBlank(path)) return base::Error{"invalid argument"};
  const std::string tag = CapRaceTag(tagText);
  TagWritten done;
  // The JPEG first (a JPEG that cannot take the tag leaves the sidecar as it was), then the
  // sidecar. A sidecar that must be left as it is leaves the tag where it could go; a photo
  // whose only place is that sidecar is not tagged.
  auto finish = [&](const std::string& sidecar, bool jpegWritten) -> base::Result<TagWritten> {
    auto st = WriteSidecarTag(sidecar, tag, path, &done.sidecarLeft);
    if (!st.ok()) return base::Error{st.error()};
    if (!done.sidecarLeft.empty() && !jpegWritten) return base::Error{done.sidecarLeft};
    return done;
  };
  if (pair.paired()) {
    // One shot, one tag: the pair's JPEG and the stem sidecar, which the RAW beside it needs.
    const bool jpeg = fileExists(pair.jpeg);
    if (jpeg) {
      auto st = UpdateJpegDescriptionInPlaceWithMeta(pair.jpeg, tag, target, author, copyright);
      if (!st.ok()) return base::Error{st.error()};
    }
    return finish(PairSidecarPath(pair), jpeg);
  }
  // A photo's own sidecar: one another photo of its stem would share is not taken.
  const std::string sidecar = PhotoSidecarPath(path, pair);
  if (IsJpegExtension(path) && fileExists(path)) {
    auto st = UpdateJpegDescriptionInPlaceWithMeta(path, tag, target, author, copyright);
    if (!st.ok()) return base::Error{st.error()};
    if (!NameTaken(sidecar)) return done;
    return finish(sidecar, true);
  }
  return finish(sidecar, false);
}

}  // namespace engine
