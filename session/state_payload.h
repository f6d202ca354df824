#pragma once
// The two documents the page reads about the session: the full state, loaded at start and
// whenever the state version changes, and the light heartbeat polled every 900 ms. Both are
// written as compact JSON text with their members in ascending key order, ready to send as
// "application/json; charset=utf-8"; a reply that wraps the full state (rescan, folder change)
// inserts the text with base::JsonStreamWriter::Raw.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "session/export_sources.h"
#include "viewer/store.h"

namespace session {

class AppState;

inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kRawEngineLabel =
    "Motore RAW: LibRaw e anteprime incorporate (ARW / RAW Diretto)";

// One photo of the page's list, members in this order.
struct PhotoItemPayload {
  std::int64_t index = 0;  // position in the sorted list
  std::string relPath;
  std::string name;  // base name of relPath
  std::string ext;   // extension in capitals without its point, "" when none
  std::string tag;
  bool has2000 = false;
  bool hasProvino = false;
  double sizeMB = 0;
  std::int64_t mtimeNs = 0;
  bool favorite = false;
  std::int64_t rating = 0;
  std::string colorLabel;
  bool rejected = false;
};

void WritePhotoItem(base::JsonStreamWriter& w, const PhotoItemPayload& item);

// Fills the marks members of a photo from the catalogue's marks of its folder: favourite when
// the favourite set or the photo's record says so.
void ApplyFolderMarks(const viewer::FolderMarks& marks, PhotoItemPayload& item);

// The counters of both documents, all in shots (ShotIndex): a RAW+JPEG pair is one shot with one
// tag, one copy and one proof, as the export job counts them; every other listed photo is one.
struct PhotoCounts {
  std::int64_t total = 0;
  std::int64_t tagged = 0;
  std::int64_t with2000 = 0;
  std::int64_t withProvini = 0;
  bool operator==(const PhotoCounts&) const = default;
};

// Counts the shots of listed photos and those with a tag, a copy or a proof.
class ShotTally {
 public:
  // `shots` outlives the tally.
  explicit ShotTally(const ShotIndex& shots) : shots_(shots) {}
  void Add(const std::string& relPath, bool tagged, bool has2000, bool hasProvino);
  void Into(PhotoCounts& n) const;

 private:
  const ShotIndex& shots_;
  std::unordered_map<std::string, unsigned char> marks_;  // shot key -> 1 copy | 2 proof | 4 tag
};

// 100 × part ÷ total rounded half away from zero; 0 without photos.
std::int64_t PercentOf(std::int64_t part, std::int64_t total);

// The heartbeat's counters, kept for the state they were counted in: every change of the
// list or of its tag, copy and proof marks increments the state version, so the heartbeat
// recounts 20,000 photos only after a change.
class PhotoCountsMemo {
 public:
  // Caller holds the state lock (reading at least).
  PhotoCounts GetLocked(const AppState& state);

 private:
  struct Key {
    std::int64_t stateVersion = -1;
    std::size_t listSize = 0, tagsSize = 0, size2000 = 0, sizeProvini = 0;
    bool operator==(const Key&) const = default;
  };
  std::mutex mu_;  // guards key_ and counts_ (leaf)
  Key key_;
  PhotoCounts counts_;
};

// The full state document. It always names the competitor list's version ("excel_version");
// when the caller already holds that version, the list ("excel") is left out and
// "excel_unchanged" is true, so a long list is not sent again at every state change.
std::string BuildStatePayload(AppState& state,
                              std::optional<std::int64_t> heldExcelVersion = std::nullopt);
// The heartbeat document.
std::string BuildHeartbeatPayload(AppState& state);

}  // namespace session
