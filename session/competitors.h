#pragma once
// The competitor list inside the application state: loading, clearing and relabelling.
// Every operation returns the reply object its route sends unchanged.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace session {

class AppState;

// {"error": error, "ok": false}: the failure reply of every list and tag operation.
base::Json FailureReply(std::string_view error);
// The reply of an operation that was carried out, with a settings save that failed after it
// added: "settings_saved" false and the reason after any error the reply already holds.
base::Json WithSaveFailure(base::Json reply, const base::Status& saved);

// Reads the file outside the lock and publishes it: active row 0, labels by the stored
// selection; saves the settings and tells the window shell. The old list stays on failure.
base::Json LoadExcelFile(AppState& state, std::string_view path);
// Forgets the list and the label selection.
base::Json ClearExcelList(AppState& state);
// Makes the stored selection canonical for the list's width and relabels every row.
// The caller holds state.mu for writing.
void recomputeExcelLabelsLocked(AppState& state);
// Stores a new label selection and relabels; replies with the active row's label.
base::Json SetExcelColumns(AppState& state, std::string_view mode,
                           std::span<const std::int64_t> cols);
// Stores the tag target, second tag, author and copyright; with `insert` and a second tag,
// puts a "TAG ..." row first in the list (in memory only) and makes it active.
base::Json SaveTagMapAndInsert(AppState& state, std::string_view target, std::string_view secondTag,
                               std::string_view author, std::string_view copyright, bool insert);
// Start-up: reads the configured list ("excel_path") when its file exists; a read failure is
// kept as the list's error text. Must not be called with state.mu held.
void loadConfiguredExcelList(AppState& state);

}  // namespace session
