#include "session/excel_state.h"

namespace session {

base::Json ExcelStateDataToJson(const ExcelStateData& data) {
  base::Json j = base::Json::object();
  j["filename"] = data.Filename;
  if (data.Columns.empty()) {
    j["columns"] = nullptr;
  } else {
    j["columns"] = base::Json::array();
    for (const auto& c : data.Columns) j["columns"].push_back(c);
  }
  if (data.Rows.empty()) {
    j["rows"] = nullptr;
  } else {
    j["rows"] = base::Json::array();
    for (const auto& r : data.Rows) j["rows"].push_back(ExcelRowToJson(r));
  }
  j["error"] = data.Error;
  return j;
}

}  // namespace session
