#pragma once
// The folder watermark batch: every photo of a source folder (and, when recursive, its
// subfolders) becomes a resized, enhanced, optionally watermarked JPEG under a byte budget in a
// destination folder with the same subfolders. Progress goes to the state's `wmBatchJob`.
// Sources are never written: a destination that is the source itself (however spelled or
// linked) is refused, the destination is never walked, and an output that would land on one of
// the batch's sources is counted as an error instead of being written, as is one whose name
// holds a file that is not an earlier output of ours (logged with its path). Outputs appear under
// their final names only whole; the temporaries a killed run leaves are removed by the next run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_id.h"
#include "base/json.h"
#include "engine/watermark.h"

namespace session {

class AppState;

// Replies and messages (Italian, shown as they are).
inline constexpr std::string_view kWmBatchStarted = "Elaborazione Watermark avviata";
inline constexpr std::string_view kErrWmBatchSource = "Cartella sorgente non valida";
inline constexpr std::string_view kErrWmBatchRunning = "Elaborazione Watermark gi\xC3\xA0 in corso";
inline constexpr std::string_view kErrWmBatchDestIsSource =
    "Scegli una cartella di destinazione diversa dalla cartella sorgente";
inline constexpr std::string_view kWmBatchScanning = "Scansione immagini...";
inline constexpr std::string_view kWmBatchNoPhotos = "Nessuna immagine valida trovata";
inline constexpr std::string_view kWmBatchDefaultDest = "Provini";

inline constexpr int kWmBatchWorkers = 4;

// One photo to render: its full path and its folder relative to the source ("" at the top).
struct WatermarkBatchTask {
  std::string absPath;
  std::string relDir;
  bool operator==(const WatermarkBatchTask&) const = default;
};

// The photos of `srcDir` in name order, depth first when recursive. Hidden names, unreadable
// entries, linked folders, our own output folders and the folder `skipDir` are left out.
std::vector<WatermarkBatchTask> CollectWatermarkTasks(const std::string& srcDir, bool recursive,
                                                      const std::optional<base::FileId>& skipDir);

// dstDir/relDir/<base name without extension>.jpg
std::string WatermarkBatchOutputPath(const std::string& dstDir, const WatermarkBatchTask& task);

// The byte budget (maxKB KiB; 60 KiB below 1) and the long side (600 below 1), both clamped to
// sane tops before any multiplication.
std::int64_t WatermarkBatchBudget(std::int64_t maxKB);
int WatermarkBatchSide(std::int64_t maxSide);

// "Watermark %d/%d..." and "Completato: %d/%d (%d errori)".
std::string WatermarkBatchProgressText(std::int64_t finished, std::int64_t total);
std::string WatermarkBatchFinalText(std::int64_t finished, std::int64_t errors, std::int64_t total);

// Checks the folders, marks the job running and starts it in a thread the state owns (joined by
// WaitForExportJobs and at the latest when the state goes); returns the reply object at once.
base::Json StartWatermarkBatch(AppState& state, std::string_view srcDir, std::string_view dstDir,
                               std::string_view preset, std::int64_t maxSide, std::int64_t maxKB,
                               const engine::WatermarkSettings& wmCfg, double vignettePct,
                               bool vignetteAuto, bool recursive);

}  // namespace session
