#pragma once
// Which photo an export output is made from. Outputs are named after the photo's listed name
// (never a link's target): "<stem>.jpg" in the export folder. Photos that share a stem (a
// RAW+JPEG pair, or the same stem in two sub-folders) share that output, so a job writes it
// once, from one of them: the JPEG, the camera's own picture as the stage shows it (a RAW's
// picture is only its embedded preview); with no JPEG among them, the first in list order.
// The output carries the pair's tag: its source photo's, else the first tag of another member.

#include <string>
#include <string_view>
#include <vector>

namespace session {

class AppState;

// "<stem>.jpg" of the relative path's last element.
std::string ExportOutputName(std::string_view relPath);

struct ExportItem {
  std::string source;                // the photo the output is made from
  std::vector<std::string> members;  // every photo sharing the output, source included
};

// One item per output name, in the order of the first requested photo giving it. `list` is the
// session's photo list; requested photos missing from it count too.
std::vector<ExportItem> PlanExportOutputs(const std::vector<std::string>& list,
                                          const std::vector<std::string>& requested);

// The tag an output of `item` carries (read through getCurrentTag).
std::string ExportItemTag(AppState& state, std::string_view masterDir, const ExportItem& item);

}  // namespace session
