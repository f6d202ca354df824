#pragma once
// The two background export jobs of the session: 2000-pixel copies (kind "2000") and proofs
// (any other kind). Each decodes the chosen Master photos in a small worker pool, renders them
// through the engine or the studio's proof maker and writes them into the kind's folder.
// Originals are never written: a destination that is the Master folder itself (however it is
// spelled or linked) is refused, and so is any output that would land on a Master photo. An
// existing file is replaced only when it is an earlier output of ours; and a copy is written
// under the photo's write lock, so it carries the photo's tag as it stands at that moment.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace session {

class AppState;

inline constexpr std::string_view kExportKind2000 = "2000";
inline constexpr std::string_view kExportKindProvini = "provini";
inline constexpr std::string_view kExportAllMarker = "__ALL__";

// Replies and messages of the jobs (Italian, shown as they are).
inline constexpr std::string_view kErrExportRunning = "Esportazione %s gi\xC3\xA0 in corso.";
inline constexpr std::string_view kErrNoMaster = "Seleziona prima la Cartella Master.";
inline constexpr std::string_view kErrNoDest = "Seleziona prima la cartella di destinazione per %s.";
inline constexpr std::string_view kErrDestIsMaster =
    "Scegli una cartella dedicata (diversa dalla Cartella Master principale) per salvare le "
    "esportazioni.";
inline constexpr std::string_view kErrSameExportFolders =
    "Le cartelle dei JPEG 2000px e dei Provini coincidono: scegli due cartelle diverse.";
inline constexpr std::string_view kErrEmptySession = "Nessuna foto presente nella Cartella Master.";
inline constexpr std::string_view kErrNoSelection = "Seleziona almeno una foto da elaborare.";
inline constexpr std::string_view kErrNoValidFile = "Nessun file valido selezionato.";
inline constexpr std::string_view kErrCreateDest = "Impossibile creare cartella destinazione: ";
inline constexpr std::string_view kErrOutputIsOriginal =
    "uscita coincide con una foto della Cartella Master: non sovrascritta";

// Why an export into `dest` is refused, "" when it is not: the folders are compared by their
// real paths (links resolved), so the two export folders must be two folders and neither may be
// the Master folder itself (one inside it is fine).
std::string ExportFolderProblem(const std::string& master, const std::string& dest,
                                const std::string& otherDest);

// Workers of a job: max(1, min(6, files, max(2, processors))).
int ExportWorkerCount(std::int64_t files, unsigned processors);
// finished x 100 / total rounded half away from zero; 100 when total < 1.
std::int64_t ExportPercent(std::int64_t finished, std::int64_t total);
// Files per second, at least 0.05 s elapsed, rounded to two decimals.
double ExportSpeed(std::int64_t finished, double elapsedSec);
// "Esportazione JPEG 2000px" or "Generazione Provini (Adattivo: Off|Low|<level>)".
std::string ExportOperationLabel(std::string_view kind, std::string_view level);
// "<label> completata: <ok>/<n> foto" plus " (<errors> errori)" when there were any.
std::string ExportFinalMessage(std::string_view kind, std::string_view level, std::int64_t finished,
                               std::int64_t errors, std::int64_t total);

// Checks the request, sets the job record and starts the job in an owned background thread;
// returns the reply object at once. No file work is done under the state lock.
base::Json StartExportJob(AppState& state, std::string_view kind,
                          const std::vector<std::string>& relPaths, bool exportAll,
                          const std::optional<std::string>& enhancementOverride);

// Starts `run` in a thread the state owns: asked to stop and joined at the latest when the state
// goes. Called with the state lock held or not; takes only exportThreadsMu.
void StartOwnedJobThread(AppState& state, std::function<void(std::stop_token)> run);

// Asks every job started by StartOwnedJobThread to stop after the file in hand, without
// waiting (the program is quitting).
void RequestExportJobsStop(AppState& state);

// Blocks until every job started so far by StartOwnedJobThread has ended (tests, shut-down).
void WaitForExportJobs(AppState& state);

// Called with a photo's listed path once its output is rendered, before the photo's lock is
// taken to write it (held already when the photo changed during a first read and is read again). Tests install one (an empty one restores the no-op); returns the previous.
using ExportRenderedHook = std::function<void(const std::string& rel)>;
ExportRenderedHook SetExportRenderedHookForTesting(ExportRenderedHook hook);

}  // namespace session
