#pragma once
// The persisted settings ("config_tethering.json"): one field per key, in the file's key order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace session {

inline constexpr const char* kConfigFileName = "config_tethering.json";
// Starts the answer to a change whose settings file could not be written; the reason follows.
inline constexpr std::string_view kErrSettingsNotSaved = "Impostazioni non salvate: ";

struct AppConfig {
  std::string cartellaRemote;                      // "cartella_remote": the Master folder
  std::string cartella2000;                        // "cartella_2000"
  std::string cartellaProvini;                     // "cartella_provini"
  std::string excelPath;                           // "excel_path"
  std::int64_t rigaExcelCorrente = 0;              // "riga_excel_corrente"
  std::string excelColMode = "auto";               // "excel_col_mode"
  std::vector<std::int64_t> excelTagCols;          // "excel_tag_cols", [] when empty
  std::string tetherSortBy = "name";               // "tether_sort_by"
  bool ordineDiscendente = true;                   // "ordine_discendente"
  bool liveAutofollow = true;                      // "live_autofollow"
  std::string watermarkText;                       // "watermark_text"
  std::string enhancementPreset = "low";           // "enhancement_preset"
  bool directTetherEnabled = true;                 // "direct_tether_enabled"
  std::string directStoreMode = "pc_and_card";     // "direct_store_mode"
  std::string tagMapTarget = "exif_desc";          // "tag_map_target"
  std::string tagMapSecondTag;                     // "tag_map_second_tag"
  std::string authorText = "Ostrana";              // "author_text"
  std::string copyrightText = "\xC2\xA9 Ostrana";  // "copyright_text"
  std::string nextCapturePattern;                  // "next_capture_pattern"
  std::int64_t nextCaptureSeq = 1;                 // "next_capture_seq"
  bool migratedMacDirectV119 = true;               // "migrated_mac_direct_v119"
};

// The highest capture number: nine digits, far from any integer overflow when a booking counts on
// or searches the next free numbers; the counter stops there instead of wrapping.
inline constexpr std::int64_t kMaxCaptureSeq = 999'999'999;

AppConfig DefaultAppConfig();

// The record in field order, as written to the file and into replies.
base::Json ConfigToJson(const AppConfig& config);

// Applies the members of a parsed configuration file to `config` by the loading rules
// (trimming, type checks, sanitising). Returns true when the one-time migration ran.
bool ApplyConfigJson(const base::Json& object, AppConfig& config);

// Former default watermark text, treated as absent when loading.
inline constexpr const char* kFormerDefaultWatermark = "\xC2\xA9 OSTRANA.PHOTO";

}  // namespace session
