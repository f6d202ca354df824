// Competitor lists and race tags: thin adapters over the session core's operations, whose reply
// objects are sent unchanged.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "session/competitors.h"
#include "session/tagging.h"

namespace app {

void ExcelLoadRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  sendJSON(res, 200, session::LoadExcelFile(ctx.state, TextMember(readJSONBody(req), "path")));
}

void ExcelClearRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, session::ClearExcelList(ctx.state));
}

// A wanted index outside the list is pulled to the nearest row instead of being refused, and the
// reply carries the row really chosen. With 10 rows, 25 becomes 9 and -3 becomes 0; an empty list
// gives 0.
void ExcelSelectRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::int64_t wanted = IntMember(readJSONBody(req), "index", 0);
  session::AppState& s = ctx.state;
  std::int64_t index = 0;
  {
    // The row count is read and the index stored under one exclusive lock, so no other holder of
    // the lock can change the list between the clamp and the write.
    std::unique_lock lock(s.mu);
    const auto rows = static_cast<std::int64_t>(s.excelData().Rows.size());
    // The guard is needed because an empty list would make the upper bound -1, and std::clamp is
    // undefined when the upper bound lies below the lower one.
    if (rows > 0) index = std::clamp<std::int64_t>(wanted, 0, rows - 1);
    s.config.rigaExcelCorrente = index;
    ++s.stateVersion;
  }
  sendJSON(res, 200,
           session::WithSaveFailure(base::Json{{"ok", true}, {"riga_excel_corrente", index}},
                                    s.saveConfig()));
}

// Takes either an array in "cols" or one number in "col"; the array wins when both are sent. Items
// that yield no integer are dropped and the rest keep their order.
void ExcelColumnsRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  std::string mode = TextMember(body, "mode");
  std::vector<std::int64_t> cols;
  const base::Json& list = base::JsonMember(body, "cols");
  if (list.is_array()) {
    for (const auto& item : list) {
      if (auto col = base::JsonInt(item)) cols.push_back(*col);
    }
  } else if (auto col = base::JsonInt(base::JsonMember(body, "col"))) {
    cols.push_back(*col);
    // Only the single-column form fills in a missing mode; with an array an empty mode is passed
    // on as it came.
    if (mode.empty()) mode = "cols";
  }
  sendJSON(res, 200, session::SetExcelColumns(ctx.state, mode, cols));
}

void TagMapApplyRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  sendJSON(res, 200,
           session::SaveTagMapAndInsert(ctx.state, TextMember(body, "target"),
                                        TextMember(body, "second_tag"), TextMember(body, "author"),
                                        TextMember(body, "copyright"),
                                        BoolMember(body, "insert_to_list", false)));
}

// "advance_excel" counts as true when absent, so a caller who does not want it must send false.
void TagRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  sendJSON(res, 200,
           session::ApplyTag(ctx.state, FilesMember(body), BoolMember(body, "clear", false),
                             OptTextMember(body, "tag_text"),
                             BoolMember(body, "advance_excel", true)));
}

}  // namespace app
