/*
 * Writes the competitor list state as JSON, straight into a stream writer. ExcelStateDataToJson
 * goes through the same writer function, so member order and the null rule are held in one place.
 */
#include "session/excel_state.h"

namespace session {
namespace {

void WriteTexts(base::JsonStreamWriter& w, const std::vector<std::string>& texts) {
  w.BeginArray();
  for (const auto& t : texts) w.String(t);
  w.EndArray();
}

}  // namespace

void WriteExcelState(base::JsonStreamWriter& w, const ExcelStateData& data) {
  // A record: members in field order.
  w.BeginObject();
  w.Key("filename").String(data.Filename);
  w.Key("columns");
  if (data.Columns.empty()) {
    w.Null();
  } else {
    WriteTexts(w, data.Columns);
  }
  w.Key("rows");
  if (data.Rows.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    // Rows take the form WriteExcelRow gives them, the same that ExcelRowToJson uses.
    for (const auto& r : data.Rows) WriteExcelRow(w, r);
    w.EndArray();
  }
  w.Key("error").String(data.Error);
  w.EndObject();
}

base::Json ExcelStateDataToJson(const ExcelStateData& data) {
  return StreamedJson(data, &WriteExcelState);
}

}  // namespace session
