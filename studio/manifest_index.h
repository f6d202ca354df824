#pragma once
// Race tags from event manifests: small JSON files another tool leaves next to sorted photos
// ("_tg_tags_categoria.json" for one category folder, "_tg_tags_evento.json" for a whole event).
// An index is built for one queue rebuild or one batch and thrown away; it is only read while
// in use, so it holds no lock. Manifests are only ever read; their parsed form is kept while
// their file is unchanged, so building an index again costs no parsing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace studio {

inline constexpr std::string_view kCategoryManifestName = "_tg_tags_categoria.json";
inline constexpr std::string_view kEventManifestName = "_tg_tags_evento.json";
// A manifest larger than this, or listing more shots, is not read at all (a real one holds a
// few MB and tens of thousands of shots at most).
inline constexpr std::uintmax_t kMaxManifestBytes = 64u << 20;
inline constexpr size_t kMaxManifestShots = 500'000;
// Nor one listing more categories (an event has tens): each listed entry takes room while the
// manifest is read, kept or not. Either cap stops the reading the moment it is passed.
inline constexpr size_t kMaxManifestCategories = 100'000;
// Parsed manifests are kept for the next index while their file is unchanged (size and
// modification time); together they take at most this many bytes, whatever they hold (shots,
// categories, long names). Categories without a shot give no tag and are not kept at all.
inline constexpr size_t kMaxCachedManifestBytes = 128u << 20;
// Tests: the bound of the kept manifests (0: kMaxCachedManifestBytes), and what they take now.
void LimitManifestCacheForTesting(size_t bytes);
size_t ManifestCacheBytesForTesting();

// The studio's identity of a path: trimmed, cleaned, absolute (the cleaned path when the working
// folder is unknown), letter case kept ("Race" and "race" are two folders). "" for a blank path.
std::string normManifestDirKey(std::string_view p);
// The folder key of the manifest tables: normManifestDirKey lower-cased. Manifests are another
// tool's data, written where letter case does not matter ("juniores" names the folder Juniores).
std::string manifestFolderKey(std::string_view p);

struct ManifestStem {
  std::string stem;      // base name without extension, trimmed, upper case
  std::string baseStem;  // the stem without a "_1".."_999" copy number, else the stem
};
ManifestStem normManifestStem(std::string_view filenameOrStem);

// Tags under keys many shots share: a key keeps its tag only while every shot written under
// it agrees on it.
struct AgreedTags {
  std::unordered_map<std::string, std::string> tags;
  std::unordered_set<std::string> disputed;  // keys seen with two tags

  void Add(const std::string& key, const std::string& tag);
  // The tag under the key, "" when there is none or the shots disagree.
  std::string Find(const std::string& key) const;
};

struct EventManifestTagIndex {
  std::unordered_map<std::string, std::string> byDirStem;   // dir key "::" stem -> tag
  std::unordered_map<std::string, std::string> byCatStem;   // category "::" stem -> tag
  std::unordered_map<std::string, std::string> byStemOnly;  // stem -> tag, while unambiguous
  std::unordered_set<std::string> ambigStems;               // stems seen with two tags
  // The same three by base stem. Every copy-numbered name shares one ("IMG_9" and "IMG_10" both
  // give "IMG"), so a base stem gives a tag only when all the shots sharing it agree.
  AgreedTags byDirBase, byCatBase, byBaseOnly;

  // The keys lookups of the queued photos ask with: stems and base stems, folder keys and
  // category names. When set, the tables keep only entries under them: a manifest may list half
  // a million shots (six entries each) under folder names as long as it likes, while a queue
  // holds a few thousand photos in a few folders.
  struct Wanted {
    std::unordered_set<std::string> stems, folders, categories;
  };
  std::optional<Wanted> wanted;
  // Sets `wanted` from the photos that will be looked up.
  void KeepOnlyShotsOf(const std::vector<std::string>& filePaths);

  // Adds one manifest; a missing, short, oversized or malformed file adds nothing.
  void LoadManifestFile(const std::string& jsonPath);
  // Loads every manifest around the roots (files stand for their folders): the folder's own,
  // its parent's, and every one in its tree (hidden and linked folders are not entered). Each
  // manifest is loaded once per call; later ones overwrite earlier folder and category entries.
  void ScanRoots(const std::vector<std::string>& roots);
  // The photo's race tag from the manifests alone, "" when none.
  std::string lookup(const std::string& filePath) const;
};

// The photo's race tag: its XMP sidecar, then the index (when given), then the tag inside the
// photo itself; "" when none. Never fails.
std::string ResolveTagForFile(const EventManifestTagIndex* index, const std::string& filePath);

}  // namespace studio
