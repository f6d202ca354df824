#pragma once
// The studio batch: output paths fixed up front (RAW files paired with their JPEG twins, names
// made unique within the batch), then a pool of workers turns the queue into proof files.
// A proof is written to a temporary file in its destination folder, synced, and only then
// given its final name, so a killed run never leaves a partial proof under a final name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "studio/wm_state.h"

namespace studio {

// Texts of the batch (Italian, shown as they are).
inline constexpr std::string_view kErrBatchRunning = "Esportazione gi\xC3\xA0 in corso.";
inline constexpr std::string_view kErrBatchNoOutputDir =
    "Scegli una cartella di destinazione personalizzata oppure seleziona 'Sottocartella Provini'.";
inline constexpr std::string_view kErrBatchNoTagged =
    "Nessuna foto con Tag concorrente presente nella coda.";
inline constexpr std::string_view kErrBatchEmptyQueue = "Nessuna foto caricata nella coda.";
inline constexpr std::string_view kErrItemNoOutputDir =
    "seleziona una cartella di destinazione personalizzata";
inline constexpr std::string_view kErrOutputIsSource = "percorso output coincide con sorgente";
inline constexpr std::string_view kErrCompression = "errore compressione: ";
inline constexpr std::string_view kErrInternalDecode = "errore interno decodifica: ";
inline constexpr std::string_view kErrInternalBatch = "Errore interno imprevisto nel batch: ";

// Temporary proofs are named ".korvane-proof-<pid>-<n>.tmp" in the destination folder; a later
// run removes those whose process has ended.
inline constexpr std::string_view kProofTempPrefix = ".korvane-proof-";
inline constexpr std::string_view kProofTempSuffix = ".tmp";

// One output file of a batch.
struct BatchTask {
  QueueItem item;
  std::string outPath;
  std::string rootOutDir;  // the folder that counts as an output folder of the batch
  std::string error;       // set when no output path could be made
};

// A text made safe as one path segment: trimmed, the nine characters " * / : < > ? \ | as "_",
// control characters dropped, every ".." as "_"; "." alone gives "".
std::string sanitizeSafeSegment(std::string_view raw);

struct OutputPath {
  std::string outPath;
  std::string rootOutDir;
  std::string error;
};
// Where one queued photo's proof goes, for the job as the page sent it.
OutputPath resolveItemOutputPath(const QueueItem& item, const WatermarkJobConfig& job,
                                 bool multiRoots);

// RAW files with a queued ordinary twin (same folder, same stem ignoring case) are dropped;
// every other item gets its output path, made unique within the batch ("_2", "_3", ...).
std::vector<BatchTask> resolveBatchTasks(const std::vector<QueueItem>& queue,
                                         const WatermarkJobConfig& job, bool multiRoots);

// Workers of a run: the processors, clamped to 2..8, never more than the tasks, at least 1.
int BatchWorkerCount(std::size_t tasks, unsigned processors);

// The summary's elapsed time: at least 0.05 s, rounded to hundredths (halves away from zero).
double BatchElapsedSec(double seconds);

// "Operazione annullata (...)" after a cancel, else "Completato! ..." with the tag and error
// counts when above 0.
std::string BatchFinalText(bool cancelled, std::int64_t succeeded, std::int64_t tasks,
                           std::int64_t tagged, std::int64_t failed);

// The record in field order; "errors" is null when there were none.
base::Json BatchSummaryToJson(const BatchSummary& s);

// Opens an existing folder in the desktop file manager without waiting; an error, and nothing
// started, when the trimmed path is blank or not a folder.
base::Status OpenDirectoryInOS(std::string_view dirPath);

// Removes the temporary proofs a killed run left in `dir` (those of processes that have ended);
// returns how many were removed.
int RemoveStaleProofTemps(const std::string& dir);

}  // namespace studio
