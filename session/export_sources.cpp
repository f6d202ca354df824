#include "session/export_sources.h"

#include <unordered_map>

#include "base/paths.h"
#include "base/text.h"
#include "session/tagging.h"

namespace session {
namespace {

bool IsJpegName(std::string_view rel) {
  const std::string ext = base::AsciiLower(base::Extension(base::BaseName(rel)));
  return ext == ".jpg" || ext == ".jpeg";
}

}  // namespace

std::string ExportOutputName(std::string_view relPath) {
  const std::string name = base::BaseName(relPath);
  return name.substr(0, name.size() - base::Extension(name).size()) + ".jpg";
}

std::vector<ExportItem> PlanExportOutputs(const std::vector<std::string>& list,
                                          const std::vector<std::string>& requested) {
  std::unordered_map<std::string, size_t> byName;  // output name -> index in items
  std::vector<ExportItem> items;
  for (const std::string& rel : requested) {
    const std::string name = ExportOutputName(rel);
    if (byName.count(name)) continue;
    byName.emplace(name, items.size());
    items.push_back({"", {}});
  }
  auto add = [&](const std::string& rel) {
    const auto it = byName.find(ExportOutputName(rel));
    if (it == byName.end()) return;
    auto& members = items[it->second].members;
    for (const auto& m : members) {
      if (m == rel) return;
    }
    members.push_back(rel);
  };
  for (const std::string& rel : list) add(rel);
  for (const std::string& rel : requested) add(rel);
  for (ExportItem& item : items) {
    item.source = item.members.front();
    for (const std::string& m : item.members) {
      if (IsJpegName(m)) {
        item.source = m;
        break;
      }
    }
  }
  return items;
}

std::string ExportItemTag(AppState& state, std::string_view masterDir, const ExportItem& item) {
  if (std::string tag = getCurrentTag(state, masterDir, item.source); !tag.empty()) return tag;
  for (const std::string& m : item.members) {
    if (m == item.source) continue;
    if (std::string tag = getCurrentTag(state, masterDir, m); !tag.empty()) return tag;
  }
  return "";
}

}  // namespace session
