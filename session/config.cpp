/*
 * Converts the settings to JSON and back. ApplyConfigJson lays a document over a config that
 * already holds values: a key that is missing or unreadable leaves its field alone, and accepted
 * values are trimmed, limited or mapped to a known choice on the way in. The keys must be spelled
 * alike in both directions, or a setting is lost between saving and loading. The return value
 * reports whether the one-time tethering migration ran.
 */
#include "session/config.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "engine/enhancement_level.h"
#include "session/excel_table.h"
#include "session/photo_sort.h"

namespace session {

AppConfig DefaultAppConfig() {
  return AppConfig{};
}

base::Json ConfigToJson(const AppConfig& c) {
  base::Json j = base::Json::object();
  j["cartella_remote"] = c.cartellaRemote;
  j["cartella_2000"] = c.cartella2000;
  j["cartella_provini"] = c.cartellaProvini;
  j["excel_path"] = c.excelPath;
  j["riga_excel_corrente"] = c.rigaExcelCorrente;
  j["excel_col_mode"] = c.excelColMode;
  j["excel_tag_cols"] = base::Json::array();
  for (auto col : c.excelTagCols) j["excel_tag_cols"].push_back(col);
  j["tether_sort_by"] = c.tetherSortBy;
  j["ordine_discendente"] = c.ordineDiscendente;
  j["live_autofollow"] = c.liveAutofollow;
  j["watermark_text"] = c.watermarkText;
  j["enhancement_preset"] = c.enhancementPreset;
  j["direct_tether_enabled"] = c.directTetherEnabled;
  j["direct_store_mode"] = c.directStoreMode;
  j["tag_map_target"] = c.tagMapTarget;
  j["tag_map_second_tag"] = c.tagMapSecondTag;
  j["author_text"] = c.authorText;
  j["copyright_text"] = c.copyrightText;
  j["next_capture_pattern"] = c.nextCapturePattern;
  j["next_capture_seq"] = c.nextCaptureSeq;
  j["migrated_mac_direct_v119"] = c.migratedMacDirectV119;
  return j;
}

bool ApplyConfigJson(const base::Json& obj, AppConfig& c) {
  using base::JsonMember;
  // An empty string counts as a value here and clears the field, unlike the watermark and the tag
  // target below.
  auto trimmedString = [&](const char* key, std::string& field) {
    if (auto s = base::JsonString(JsonMember(obj, key))) field = base::Trim(*s);
  };
  trimmedString("cartella_remote", c.cartellaRemote);
  trimmedString("cartella_2000", c.cartella2000);
  trimmedString("cartella_provini", c.cartellaProvini);
  trimmedString("excel_path", c.excelPath);
  trimmedString("tag_map_second_tag", c.tagMapSecondTag);
  trimmedString("author_text", c.authorText);
  trimmedString("copyright_text", c.copyrightText);
  trimmedString("next_capture_pattern", c.nextCapturePattern);

  if (auto s = base::JsonString(JsonMember(obj, "watermark_text"))) {
    std::string t = base::Trim(*s);
    // The former default is treated like no text, so a file that still carries it takes on the
    // value already in `c`.
    if (!t.empty() && t != kFormerDefaultWatermark) c.watermarkText = t;
  }
  if (auto b = base::JsonBool(JsonMember(obj, "ordine_discendente"))) c.ordineDiscendente = *b;
  if (auto b = base::JsonBool(JsonMember(obj, "live_autofollow"))) c.liveAutofollow = *b;
  if (auto b = base::JsonBool(JsonMember(obj, "direct_tether_enabled"))) {
    c.directTetherEnabled = *b;
  }
  if (auto s = base::JsonString(JsonMember(obj, "tether_sort_by")))
    c.tetherSortBy = sanitizeSortBy(*s);
  if (auto s = base::JsonString(JsonMember(obj, "direct_store_mode"))) {
    // Trimmed before the comparison, so the field holds one of the two exact texts that the camera
    // status code compares without trimming.
    c.directStoreMode = base::Trim(*s) == "pc_only" ? "pc_only" : "pc_and_card";
  }
  if (auto s = base::JsonString(JsonMember(obj, "enhancement_preset"))) {
    c.enhancementPreset = engine::ParseEnhancementLevel(*s);
  }
  if (auto s = base::JsonString(JsonMember(obj, "tag_map_target"))) {
    std::string t = base::Trim(*s);
    if (!t.empty()) c.tagMapTarget = t;
  }
  // Zero and negative numbers are ignored and keep the current sequence; numbers above
  // kMaxCaptureSeq are lowered to it.
  if (auto n = base::JsonInt(JsonMember(obj, "next_capture_seq")); n && *n >= 1) {
    c.nextCaptureSeq = std::min(*n, kMaxCaptureSeq);
  }
  if (auto n = base::JsonInt(JsonMember(obj, "riga_excel_corrente"))) {
    // Only the lower bound can be applied here; the upper one follows in loadConfiguredExcelList,
    // once the number of rows is known.
    c.rigaExcelCorrente = std::max<std::int64_t>(0, *n);
  }

  const base::Json& modeJson = JsonMember(obj, "excel_col_mode");
  const base::Json& colsJson = JsonMember(obj, "excel_tag_cols");
  // Mode and columns are cleaned as a pair, so one key alone is enough to start this and the other
  // half comes from `c`. With neither key the selection stays as it is.
  if (modeJson.is_string() || colsJson.is_array()) {
    std::string mode = modeJson.is_string() ? modeJson.get<std::string>() : c.excelColMode;
    std::vector<std::int64_t> cols = c.excelTagCols;
    if (colsJson.is_array()) {
      cols.clear();
      for (const auto& el : colsJson) {
        // An entry that does not read as an integer is dropped by itself; the remaining columns
        // keep their order.
        if (auto n = base::JsonInt(el)) cols.push_back(*n);
      }
    }
    // The list is not loaded yet when the file is read: no upper bound on the columns here.
    auto sel = SanitizeExcelColumnSelection(mode, cols, 0);
    c.excelColMode = std::move(sel.mode);
    c.excelTagCols = std::move(sel.cols);
  }

  auto flag = base::JsonBool(JsonMember(obj, "migrated_mac_direct_v119"));
  // Must come after "direct_tether_enabled" was read, because the migration overrides a stored
  // false. The true result tells the caller that `c` now differs from the document: until the flag
  // is saved, each load would switch tethering on again.
  if (!flag || !*flag) {
    c.directTetherEnabled = true;
    c.migratedMacDirectV119 = true;
    return true;
  }
  c.migratedMacDirectV119 = true;
  return false;
}

}  // namespace session
