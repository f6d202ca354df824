#pragma once
// Which listed photos are one shot and which export output each shot has. A RAW and the JPEG of
// its stem in the same folder are one shot (a pair), keyed by the JPEG's path; every other photo
// is a shot of its own, keyed by its path: one name in two sub-folders, or A.png beside A.jpg,
// are two shots. Counters and exports count shots. A shot's output is named after its listed
// name (never a link's target): "<stem>.jpg" in the export folder, "<stem>_2.jpg" and on for
// further shots of that stem (those of the Master's own folder first, JPEGs first, then by path).
// A pair's output is made from its JPEG, the camera's own picture as the stage shows it (a RAW's
// picture is only its embedded preview), and carries the pair's tag.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace session {

class AppState;

// "<stem>.jpg" of the relative path's last element.
std::string ExportOutputName(std::string_view relPath);

// The shots of a list of photos (relative paths). Not shared between threads.
class ShotIndex {
 public:
  explicit ShotIndex(const std::vector<std::string>& list);
  // The key of the photo's shot: a pair's JPEG for both members, else the photo itself (also
  // for a photo not in the list).
  std::string KeyOf(const std::string& relPath) const;
  // The file name of the photo's export output.
  std::string OutputOf(const std::string& relPath) const;
  // The listed photos of the photo's shot, in list order ({relPath} when not listed).
  std::vector<std::string> MembersOf(const std::string& relPath) const;

 private:
  // Names the outputs the first time one is asked for (counters need none).
  void NameOutputs() const;

  std::unordered_map<std::string, std::string> key_;                   // photo -> shot key
  std::unordered_map<std::string, std::vector<std::string>> members_;  // shot key -> photos
  std::vector<std::string> keys_;                                      // every shot key
  mutable bool named_ = false;
  mutable std::unordered_map<std::string, std::string> output_;  // shot key -> output
};

struct ExportItem {
  std::string source;                // the photo the output is made from
  std::vector<std::string> members;  // every photo of the shot, source included
  std::string output;                // the output's file name
};

// One item per shot, in the order of the first requested photo of it. `list` is the session's
// photo list; requested photos missing from it count too.
std::vector<ExportItem> PlanExportOutputs(const std::vector<std::string>& list,
                                          const std::vector<std::string>& requested);

// The tag an output of `item` carries (read through getCurrentTag).
std::string ExportItemTag(AppState& state, std::string_view masterDir, const ExportItem& item);

}  // namespace session
