#include "studio/manifest_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/json.h"
#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/files.h"
#include "engine/tag_store.h"
#include "engine/xmp_tags.h"
#include "studio/folder_list.h"

namespace fs = std::filesystem;

namespace studio {
namespace {

constexpr size_t kMinManifestBytes = 8;

struct Shot {
  std::string stem, baseStem, tag;
  bool deleted = false;
};
struct Category {
  std::string key, name, dir;
  std::vector<Shot> shots;
};

// Reads a manifest straight from its text, without building the document first: a document
// tree of a 60 MB manifest takes gigabytes (a null shot is 4 bytes of text and over 100 in a
// tree), so the caps are checked while the text is read and the reading stops the moment one
// is passed. Members of no use to the index are skipped, not kept.
//
// Strict reads: a member of the wrong type makes the whole manifest unusable, as a decoder of
// the writing tool's format would; absent or null members read as empty. A repeated member
// counts with its last value, a repeated category keeps its first place.
class ManifestReader : public nlohmann::json_sax<base::Json> {
 public:
  std::vector<Category> categories;
  bool seenObject = false;

  bool null() override { return Scalar(Kind::kNull, nullptr, false); }
  bool boolean(bool v) override { return Scalar(Kind::kBool, nullptr, v); }
  bool number_integer(number_integer_t) override { return Scalar(Kind::kOther, nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(Kind::kOther, nullptr, false); }
  bool number_float(number_float_t, const string_t&) override {
    return Scalar(Kind::kOther, nullptr, false);
  }
  bool string(string_t& v) override { return Scalar(Kind::kString, &v, false); }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.ctx == Ctx::kSkip) return true;
    // Category keys are names; elsewhere only the members read here are worth holding (a name
    // of no use may be as long as the file).
    if (f.ctx == Ctx::kCategories || IsReadMember(k)) {
      f.key = std::move(k);
    } else {
      f.key.clear();
    }
    return true;
  }
  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Ctx { kRoot, kCategories, kCategory, kShots, kShot, kSkip };
  enum class Kind { kNull, kBool, kString, kOther, kObject, kArray };
  struct Frame {
    Ctx ctx;
    std::string key;  // the member being read, in an object we read
  };

  Category& Current() { return categories[currentCategory_]; }

  static bool IsReadMember(std::string_view k) {
    static constexpr std::string_view kRead[] = {"format",       "categories", "category_name",
                                                 "category_dir", "shots",      "stem",
                                                 "base_stem",    "tag",        "deleted"};
    return std::find(std::begin(kRead), std::end(kRead), k) != std::end(kRead);
  }

  // Starts the category named by the current key of the categories object: a repeated name
  // starts again in its first place.
  void StartCategory(const std::string& key) {
    const auto [it, added] = categoryAt_.try_emplace(key, categories.size());
    if (added) categories.emplace_back();
    currentCategory_ = it->second;
    Current() = Category{key, "", "", {}};
  }

  // One value where `Frame` expects it; false when the manifest is unusable or past a cap.
  bool Place(Kind kind) {
    if (frames_.empty()) return kind == Kind::kObject;  // the document is one object
    Frame& f = frames_.back();
    switch (f.ctx) {
      case Ctx::kSkip:
        return true;
      case Ctx::kRoot:
        if (f.key == "format") return kind == Kind::kNull || kind == Kind::kString;
        if (f.key == "categories") {
          if (kind == Kind::kNull) {
            categories.clear();
            categoryAt_.clear();
          }
          return kind == Kind::kNull || kind == Kind::kObject;
        }
        return true;
      case Ctx::kCategories:
        if (kind != Kind::kNull && kind != Kind::kObject) return false;
        if (++categoryCount_ > kMaxManifestCategories) return false;
        StartCategory(f.key);
        return true;
      case Ctx::kCategory:
        if (f.key == "category_name" || f.key == "category_dir") {
          return kind == Kind::kNull || kind == Kind::kString;
        }
        if (f.key == "shots") {
          if (kind == Kind::kNull) Current().shots.clear();
          return kind == Kind::kNull || kind == Kind::kArray;
        }
        return true;
      case Ctx::kShots:
        if (kind != Kind::kNull && kind != Kind::kObject) return false;
        // Every entry counts, null ones too; only a shot object is kept, and only while usable
        // (see FinishShot).
        if (++shotCount_ > kMaxManifestShots) return false;
        if (kind == Kind::kObject) Current().shots.emplace_back();
        return true;
      case Ctx::kShot:
        if (f.key == "stem" || f.key == "base_stem" || f.key == "tag") {
          return kind == Kind::kNull || kind == Kind::kString;
        }
        if (f.key == "deleted") return kind == Kind::kNull || kind == Kind::kBool;
        return true;
    }
    return false;
  }

  bool Scalar(Kind kind, string_t* text, bool flag) {
    if (!Place(kind)) return false;
    if (frames_.empty()) return true;
    const Frame& f = frames_.back();
    const std::string value = text ? std::move(*text) : std::string();
    if (f.ctx == Ctx::kCategory) {
      if (f.key == "category_name") Current().name = value;
      if (f.key == "category_dir") Current().dir = value;
    } else if (f.ctx == Ctx::kShot) {
      Shot& shot = Current().shots.back();
      if (f.key == "stem") shot.stem = value;
      if (f.key == "base_stem") shot.baseStem = value;
      if (f.key == "tag") shot.tag = value;
      if (f.key == "deleted") shot.deleted = flag;
    }
    return true;
  }

  bool Open(bool object) {
    if (frames_.size() >= static_cast<size_t>(base::kMaxJsonDepth)) return false;
    const bool top = frames_.empty();
    if (!Place(object ? Kind::kObject : Kind::kArray)) return false;
    Ctx ctx = Ctx::kSkip;
    if (top) {
      ctx = Ctx::kRoot;
      seenObject = true;
    } else {
      const Frame& f = frames_.back();
      if (f.ctx == Ctx::kRoot && f.key == "categories") ctx = Ctx::kCategories;
      if (f.ctx == Ctx::kCategories) ctx = Ctx::kCategory;
      if (f.ctx == Ctx::kCategory && f.key == "shots") {
        ctx = Ctx::kShots;
        Current().shots.clear();
      }
      if (f.ctx == Ctx::kShots) ctx = Ctx::kShot;
    }
    if (ctx == Ctx::kCategories) {
      categories.clear();
      categoryAt_.clear();
    }
    frames_.push_back({ctx, {}});
    return true;
  }

  bool Close() {
    if (frames_.back().ctx == Ctx::kShot) FinishShot();
    frames_.pop_back();
    return true;
  }

  // A shot read whole becomes the index's form at once (stems made keys, tag trimmed), or goes
  // when no tag can come from it: nothing is held twice, and unusable shots take no room.
  void FinishShot() {
    std::vector<Shot>& shots = Current().shots;
    Shot& shot = shots.back();
    ManifestStem st = normManifestStem(shot.stem);
    if (!shot.baseStem.empty()) st.baseStem = normManifestStem(shot.baseStem).baseStem;
    std::string tag = base::Trim(shot.tag);
    if (st.stem.empty() || shot.deleted || tag.empty()) {
      shots.pop_back();
      return;
    }
    shot = Shot{std::move(st.stem), std::move(st.baseStem), std::move(tag), false};
  }

  std::vector<Frame> frames_;
  std::unordered_map<std::string, size_t> categoryAt_;  // category key -> its place
  size_t currentCategory_ = 0;
  size_t categoryCount_ = 0;
  size_t shotCount_ = 0;
};

// The first `size` bytes of an open file as the JSON reader's characters, read in chunks: the
// text of a manifest is never held whole.
class FileChars {
 public:
  FileChars(const base::ReadableFile& file, std::uint64_t size) : file_(file), size_(size) {
    Fill();
  }
  bool AtEnd() const { return at_ >= chunk_.size(); }
  // The whole file was read as it was when opened (it did not shrink meanwhile).
  bool Whole() const { return offset_ == size_; }
  char Current() const { return chunk_[at_]; }
  void Advance() {
    if (++at_ >= chunk_.size()) Fill();
  }

  // An input iterator over the characters; every copy reads the same file.
  struct Iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;
    FileChars* chars = nullptr;  // null: the end
    char operator*() const { return chars->Current(); }
    Iterator& operator++() {
      chars->Advance();
      return *this;
    }
    bool operator==(const Iterator& o) const { return Ended() == o.Ended(); }
    bool operator!=(const Iterator& o) const { return !(*this == o); }
    bool Ended() const { return chars == nullptr || chars->AtEnd(); }
  };

 private:
  static constexpr std::uint64_t kChunk = 1u << 20;
  void Fill() {
    at_ = 0;
    chunk_.clear();
    if (offset_ >= size_) return;
    chunk_ = file_.ReadAt(offset_, std::min(kChunk, size_ - offset_));
    offset_ += chunk_.size();
    if (chunk_.empty()) offset_ = size_ + 1;  // shrunk: never whole
  }
  const base::ReadableFile& file_;
  const std::uint64_t size_;
  std::uint64_t offset_ = 0;
  std::string chunk_;
  size_t at_ = 0;
};

std::optional<std::vector<Category>> decodeManifest(const base::ReadableFile& file,
                                                    std::uint64_t size) {
  FileChars chars(file, size);
  ManifestReader reader;
  if (!base::Json::sax_parse(FileChars::Iterator{&chars}, FileChars::Iterator{}, &reader) ||
      !reader.seenObject || !chars.Whole()) {
    return std::nullopt;
  }
  return std::move(reader.categories);
}

// A manifest as the index uses it: stems made keys, tags trimmed, unusable shots dropped (the
// reader does both).
struct ParsedManifest {
  std::vector<Category> categories;
  size_t shots = 0;
  size_t bytes = 0;  // what it takes in memory
};

// The heap a string takes beyond its own object (none while it fits inside it).
size_t HeapOf(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

size_t BytesOf(const Category& cat) {
  size_t bytes = sizeof(Category) + HeapOf(cat.key) + HeapOf(cat.name) + HeapOf(cat.dir) +
                 cat.shots.capacity() * sizeof(Shot);
  for (const Shot& s : cat.shots) bytes += HeapOf(s.stem) + HeapOf(s.baseStem) + HeapOf(s.tag);
  return bytes;
}

std::shared_ptr<const ParsedManifest> parseManifest(const base::ReadableFile& file,
                                                    std::uint64_t size) {
  if (size < kMinManifestBytes) return nullptr;
  auto cats = decodeManifest(file, size);
  if (!cats) return nullptr;
  auto out = std::make_shared<ParsedManifest>();
  out->bytes = sizeof(ParsedManifest);
  for (Category& cat : *cats) {
    // A category without a shot gives no tag: not kept, nor looked at by an index.
    if (cat.shots.empty()) continue;
    out->shots += cat.shots.size();
    if (out->shots > kMaxManifestShots) return nullptr;
    cat.shots.shrink_to_fit();  // kept while the file is unchanged
    out->bytes += BytesOf(cat);
    out->categories.push_back(std::move(cat));
  }
  out->categories.shrink_to_fit();
  out->bytes += out->categories.capacity() * sizeof(Category) - out->categories.size() * sizeof(Category);
  return out;
}

// Parsed manifests of this process, kept while their file keeps its size and modification
// time: a queue rebuild, a rescan or a batch reads an unchanged manifest without parsing it
// again. At most kMaxCachedManifestBytes are held; the least recently used go first.
class ManifestCache {
 public:
  std::shared_ptr<const ParsedManifest> Get(const std::string& path) {
    auto file = base::OpenForReading(path, kMaxManifestBytes);
    if (!file.ok()) return nullptr;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) return nullptr;
    const std::int64_t mtimeNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.size == size && it->second.mtimeNs == mtimeNs) {
        it->second.lastUse = ++clock_;
        return it->second.parsed;
      }
    }
    auto parsed = parseManifest(*file, size);
    std::lock_guard lock(mu_);
    Forget(path);
    if (parsed) {
      entries_[path] = {size, mtimeNs, parsed, ++clock_};
      held_ += parsed->bytes;
      while (held_ > Limit()) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
          return a.second.lastUse < b.second.lastUse;
        });
        Forget(oldest->first);
      }
    }
    return parsed;
  }

 private:
  void Forget(const std::string& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    held_ -= it->second.parsed->bytes;
    entries_.erase(it);
  }
  size_t Limit() const { return limit_ != 0 ? limit_ : kMaxCachedManifestBytes; }

 public:
  void LimitTo(size_t bytes) {
    std::lock_guard lock(mu_);
    limit_ = bytes;
    while (held_ > Limit() && !entries_.empty()) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
        return a.second.lastUse < b.second.lastUse;
      });
      Forget(oldest->first);
    }
  }
  size_t Held() {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:

  struct Entry {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::shared_ptr<const ParsedManifest> parsed;
    std::uint64_t lastUse = 0;
  };
  std::mutex mu_;  // guards everything below
  std::unordered_map<std::string, Entry> entries_;
  size_t held_ = 0;  // bytes
  size_t limit_ = 0;
  std::uint64_t clock_ = 0;
};

ManifestCache& manifestCache() {
  static ManifestCache cache;
  return cache;
}

// Whether any shot of the category answers a lookup the index will be asked.
bool AnyShotWanted(const Category& cat, const EventManifestTagIndex::Wanted& wanted) {
  for (const Shot& s : cat.shots) {
    if (wanted.stems.count(s.stem) || (!s.baseStem.empty() && wanted.stems.count(s.baseStem))) {
      return true;
    }
  }
  return false;
}

bool isManifestName(std::string_view name) {
  const std::string low = base::UnicodeLower(name);
  return low == kCategoryManifestName || low == kEventManifestName;
}

std::string key2(std::string_view a, std::string_view b) {
  std::string k;
  k.reserve(a.size() + b.size() + 2);
  k.append(a).append("::").append(b);
  return k;
}

std::string findCleaned(const std::unordered_map<std::string, std::string>& table,
                        const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) return "";
  return engine::cleanCompetitorTag(it->second);
}

void addAgreed(std::unordered_map<std::string, std::string>& tags,
               std::unordered_set<std::string>& disputed, const std::string& key,
               const std::string& tag) {
  auto it = tags.find(key);
  if (it != tags.end() && it->second != tag) {
    disputed.insert(key);
  } else if (!disputed.count(key)) {
    tags[key] = tag;
  }
}

// Depth-first, entries of each folder in name order; unreadable folders are skipped, hidden
// and linked folders are not entered.
template <class Fn>
void walkTree(const std::string& dir, Fn& onFile) {
  for (const auto& [name, folder] : listFolderSorted(dir)) {
    const std::string path = base::JoinPath(dir, name);
    if (folder) {
      if (!name.empty() && name.front() == '.') continue;
      walkTree(path, onFile);
    } else {
      onFile(path, name);
    }
  }
}

}  // namespace

void AgreedTags::Add(const std::string& key, const std::string& tag) {
  addAgreed(tags, disputed, key, tag);
}

std::string AgreedTags::Find(const std::string& key) const {
  return disputed.count(key) ? "" : findCleaned(tags, key);
}

void LimitManifestCacheForTesting(size_t bytes) {
  manifestCache().LimitTo(bytes);
}

size_t ManifestCacheBytesForTesting() {
  return manifestCache().Held();
}

std::string normManifestDirKey(std::string_view p) {
  const std::string_view t = base::TrimView(p);
  if (t.empty()) return "";
  std::string abs = base::AbsPath(t);
  if (abs.empty()) abs = base::CleanPath(t);
  return abs;
}

ManifestStem normManifestStem(std::string_view filenameOrStem) {
  const std::string name = base::BaseName(base::TrimView(filenameOrStem));
  const size_t dot = name.rfind('.');
  const std::string stem =
      base::UnicodeUpper(base::TrimView(dot == std::string::npos ? name : name.substr(0, dot)));
  ManifestStem out{stem, stem};
  const size_t us = stem.rfind('_');
  if (us != std::string::npos && us >= 1) {
    const std::string_view tail = std::string_view(stem).substr(us + 1);
    const bool digits = !tail.empty() && tail.size() <= 3 &&
                        std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) out.baseStem = stem.substr(0, us);
  }
  return out;
}

std::string manifestFolderKey(std::string_view p) {
  return base::UnicodeLower(normManifestDirKey(p));
}

void EventManifestTagIndex::KeepOnlyShotsOf(const std::vector<std::string>& filePaths) {
  wanted.emplace();
  for (const std::string& path : filePaths) {
    ManifestStem s = normManifestStem(path);
    if (s.stem.empty()) continue;
    wanted->stems.insert(std::move(s.stem));
    if (!s.baseStem.empty()) wanted->stems.insert(std::move(s.baseStem));
    // As lookup names them.
    const std::string folder = base::DirName(path);
    wanted->folders.insert(manifestFolderKey(folder));
    wanted->categories.insert(base::UnicodeLower(base::BaseName(folder)));
  }
}

void EventManifestTagIndex::LoadManifestFile(const std::string& jsonPath) {
  const auto parsed = manifestCache().Get(jsonPath);
  if (!parsed || parsed->categories.empty()) return;

  const std::string manifestDir = base::DirName(jsonPath);
  const bool isCategoryManifest = base::UnicodeLower(base::BaseName(jsonPath)) == kCategoryManifestName;
  for (const Category& cat : parsed->categories) {
    // Its folder is looked for on disk only when a lookup can reach one of its shots.
    if (wanted && !AnyShotWanted(cat, *wanted)) continue;
    std::string folder;
    if (isCategoryManifest) {
      folder = manifestDir;
    } else {
      folder = base::Trim(cat.dir);
      if (folder.empty() && !base::IsBlank(cat.key)) {
        const std::string sub = base::JoinPath(manifestDir, cat.key);
        if (engine::dirExists(sub)) folder = sub;
      }
    }
    std::string dirKey = folder.empty() ? "" : manifestFolderKey(folder);
    std::string catName = base::UnicodeLower(base::Trim(cat.name));
    if (catName.empty()) catName = base::UnicodeLower(base::Trim(cat.key));
    // Keys no lookup asks with are left out, so a long folder or name is never copied per shot.
    if (wanted && !wanted->folders.count(dirKey)) dirKey.clear();
    if (wanted && !wanted->categories.count(catName)) catName.clear();

    for (const Shot& s : cat.shots) {
      const std::string& tag = s.tag;
      // Every table is keyed on the shot's stem or its base stem, and a lookup asks only for
      // wanted ones: leaving the others out changes no answer, disputes included.
      if (!wanted || wanted->stems.count(s.stem)) {
        if (!dirKey.empty()) byDirStem[key2(dirKey, s.stem)] = tag;
        if (!catName.empty()) byCatStem[key2(catName, s.stem)] = tag;
        addAgreed(byStemOnly, ambigStems, s.stem, tag);
      }
      if (s.baseStem.empty() || (wanted && !wanted->stems.count(s.baseStem))) continue;
      if (!dirKey.empty()) byDirBase.Add(key2(dirKey, s.baseStem), tag);
      if (!catName.empty()) byCatBase.Add(key2(catName, s.baseStem), tag);
      byBaseOnly.Add(s.baseStem, tag);
    }
  }
}

void EventManifestTagIndex::ScanRoots(const std::vector<std::string>& roots) {
  std::unordered_set<std::string> tried;
  auto tryPath = [&](const std::string& path) {
    const std::string key = normManifestDirKey(path);
    if (key.empty() || tried.count(key) || !engine::fileExists(path)) return;
    tried.insert(key);
    LoadManifestFile(path);
  };
  auto onFile = [&](const std::string& path, const std::string& name) {
    if (isManifestName(name)) tryPath(path);
  };
  for (const std::string& raw : roots) {
    std::string folder = base::Trim(raw);
    if (folder.empty()) continue;
    if (engine::fileExists(folder)) folder = base::DirName(folder);
    if (!engine::dirExists(folder)) continue;
    tryPath(base::JoinPath(folder, kCategoryManifestName));
    tryPath(base::JoinPath(folder, kEventManifestName));
    const std::string parent = base::DirName(base::AbsPath(folder));
    if (!parent.empty() && parent != base::AbsPath(folder) && engine::dirExists(parent)) {
      tryPath(base::JoinPath(parent, kEventManifestName));
      tryPath(base::JoinPath(parent, kCategoryManifestName));
    }
    walkTree(folder, onFile);
  }
}

std::string EventManifestTagIndex::lookup(const std::string& filePath) const {
  const ManifestStem s = normManifestStem(filePath);
  if (s.stem.empty()) return "";
  const std::string folder = base::DirName(filePath);
  const std::string dirKey = manifestFolderKey(folder);
  const std::string catName = base::UnicodeLower(base::BaseName(folder));
  // The photo's own stem first, then its base stem: as a shot's own stem (X_001_2 is a copy of
  // the shot X_001), then among the shots that share that base stem, which must all agree.
  const bool hasBase = !s.baseStem.empty() && s.baseStem != s.stem;
  std::string tag = findCleaned(byDirStem, key2(dirKey, s.stem));
  if (tag.empty()) tag = findCleaned(byCatStem, key2(catName, s.stem));
  if (tag.empty() && hasBase) tag = findCleaned(byDirStem, key2(dirKey, s.baseStem));
  if (tag.empty() && hasBase) tag = findCleaned(byCatStem, key2(catName, s.baseStem));
  if (tag.empty() && !s.baseStem.empty()) tag = byDirBase.Find(key2(dirKey, s.baseStem));
  if (tag.empty() && !s.baseStem.empty()) tag = byCatBase.Find(key2(catName, s.baseStem));
  if (tag.empty() && !ambigStems.count(s.stem)) tag = findCleaned(byStemOnly, s.stem);
  if (tag.empty() && hasBase && !ambigStems.count(s.baseStem)) {
    tag = findCleaned(byStemOnly, s.baseStem);
  }
  if (tag.empty() && !s.baseStem.empty()) tag = byBaseOnly.Find(s.baseStem);
  return tag;
}

std::string ResolveTagForFile(const EventManifestTagIndex* index, const std::string& filePath) {
  // A sidecar's tag, or its clear's mark, decides: a photo cleared in Korvane takes no
  // manifest's tag. Without either, the event's manifest comes before what the photo carries,
  // which the tag store reads too (a pair's JPEG for its RAW).
  if (auto side = engine::FindSidecarTag(filePath)) return *side;
  if (index) {
    if (std::string tag = index->lookup(filePath); !tag.empty()) return tag;
  }
  return engine::ReadExistingTag(filePath);
}

}  // namespace studio
