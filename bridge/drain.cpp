// The Sony capture-buffer drain: events, the pending count, and fetching and saving shots.

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "bridge/controller.h"
#include "bridge/ptp_codes.h"
#include "bridge/ptp_container.h"
#include "bridge/saving.h"

namespace bridge {

namespace {

constexpr std::string_view kWriteErrorPrefix = "Errore scrittura cartella: ";
// Camera files up to this size are not photos: they are taken from the buffer and not saved.
constexpr std::size_t kMaxSkippedShotBytes = 4096;
// The capture-buffer object's size when no shot waits is at most this.
constexpr std::uint32_t kEmptyBufferObjectBytes = 1024;
constexpr const char* kSkippedTooSmallFormat = "%d byte, troppo piccolo per una foto";
constexpr std::size_t kMaxNamedSkippedShots = 20;
// Why a shot of the burst was not saved when its transfer or its save failed.
constexpr std::string_view kTransferCutReason = "trasferimento interrotto";

bool StartsLikeShot(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (b.size() < at + 2) return false;
  return (b[at] == 0xFF && b[at + 1] == 0xD8) || (b[at] == 'M' && b[at + 1] == 'M') ||
         (b[at] == 'I' && b[at + 1] == 'I');
}

// Runs its action when the scope ends, on every way out.
class ShotMark {
 public:
  explicit ShotMark(std::function<void()> done) : done_(std::move(done)) {}
  ShotMark(const ShotMark&) = delete;
  ShotMark& operator=(const ShotMark&) = delete;
  ~ShotMark() { done_(); }

 private:
  std::function<void()> done_;
};

std::string Fmt(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

void CameraBridgeController::NameUnsavedShotLocked(const std::string& display, std::string_view why) {
  if (st_.burstSkipped.size() < kMaxNamedSkippedShots) {
    st_.burstSkipped.push_back(display + ": " + std::string(why));
  }
}

std::optional<ObjectInfoName> ParsePTPObjectInfoFilename(const std::vector<std::uint8_t>& data) {
  if (data.size() < 53) return std::nullopt;
  ObjectInfoName info;
  info.format = readU16LE(data, 4);
  info.compSize = readU32LE(data, 8);
  std::size_t n = data[52];
  if (n == 0 || data.size() < 53 + 2 * n) return info;
  std::u16string units;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t u = readU16LE(data, 53 + 2 * i);
    if (u == 0) break;
    units.push_back(static_cast<char16_t>(u));
  }
  info.filename = base::Trim(base::Utf16ToUtf8(units));
  return info;
}

void CameraBridgeController::HandlePTPEvent(const std::vector<std::uint8_t>& event) {
  if (event.size() < 8) return;
  std::uint16_t code = readU16LE(event, 6);
  if (code != ptp::kEventSonyObjectAdded && code != ptp::kEventObjectAdded &&
      code != ptp::kEventSonyC202)
    return;
  bool emit = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    st_.pendingEventHint = true;
    if (code != ptp::kEventSonyC202) {
      st_.ptpEventQueuedCount += 1;
      if (st_.activeTransferInFlight) {
        st_.currentPendingCount = std::max(st_.currentPendingCount + 1, st_.ptpEventQueuedCount);
        st_.burstTotalCount =
            std::max(st_.burstTotalCount,
                     st_.currentPendingCount + st_.burstDoneCount + st_.burstSkippedCount);
      }
      emit = true;
    }
  }
  if (emit) EmitStatus();
  ptpQueue_.Post([this] { PollTick(); });
}

std::int64_t CameraBridgeController::QuerySonyPendingBufferCount(const PtpTransport& transport) {
  PtpAnswer a = engine_->SendUnifiedPTP(transport, ptp::kOpGetDevicePropValue,
                                        {ptp::kPropSonyPendingObjects}, std::nullopt, 1.2, false);
  if (!a.ok || a.inData.size() < 2) return 0;
  std::uint16_t v = readU16LE(a.inData, 0);
  if (v == 0) return 0;
  return std::max<std::int64_t>(v & 0x7FFF, 1);
}

void CameraBridgeController::DrainPendingSonyBufferObjects(const PtpTransport& transport,
                                                           const std::string& saveDir) {
  int handled = 0;  // shots saved or skipped by this drain
  for (;;) {
    // 1. A pause stops before the next shot.
    {
      std::lock_guard<std::mutex> g(lock_);
      if (st_.manualPause || st_.pausedForRemote) return;
    }
    // Once fetched, the shot is gone from the camera: the process does not end under it.
    if (!BeginShot()) return;
    ShotMark mark([this] { EndShot(); });
    // 2. What is waiting in the buffer.
    PtpAnswer infoAnswer = engine_->SendUnifiedPTP(
        transport, ptp::kOpGetObjectInfo, {ptp::kSonyBufferObjectHandle}, std::nullopt, 3.0, false);
    std::optional<ObjectInfoName> info;
    if (infoAnswer.ok) info = ParsePTPObjectInfoFilename(infoAnswer.inData);
    // An empty buffer still answers with a small object of no shot. A small object while the
    // camera counts shots waiting is a file of its own, though: it is fetched (and skipped as
    // too small below), or every shot after it would stay on the camera.
    std::optional<std::int64_t> pendingRead;
    if (info && info->compSize <= kEmptyBufferObjectBytes) {
      pendingRead = QuerySonyPendingBufferCount(transport);
    }
    if (!info || (pendingRead && *pendingRead == 0)) {
      bool ended = false;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (st_.activeTransferInFlight || st_.currentPendingCount > 0 ||
            st_.ptpEventQueuedCount > 0) {
          st_.activeTransferInFlight = false;
          st_.currentPendingCount = 0;
          st_.ptpEventQueuedCount = 0;
          st_.currentTransferFile.clear();
          st_.currentFilePercent = 100;
          ended = true;
        }
      }
      if (ended) EmitStatus();
      return;
    }
    // 3. The camera's small placeholder object is not a shot.
    if (base::AsciiUpper(info->filename) == "DSC09999.JPG" && info->compSize < 300000) return;

    // 4, 5. A shot starts.
    std::int64_t pending = pendingRead ? *pendingRead : QuerySonyPendingBufferCount(transport);
    std::string display =
        info->filename.empty() ? std::string("RAW/JPEG") : base::BaseName(info->filename);
    {
      std::lock_guard<std::mutex> g(lock_);
      if (handled == 0 && !st_.activeTransferInFlight && st_.currentPendingCount == 0) {
        BeginBurstLocked();
      }
      st_.currentPendingCount = std::max<std::int64_t>({st_.ptpEventQueuedCount, pending, 1});
      st_.burstTotalCount =
          std::max(st_.burstTotalCount,
                   st_.currentPendingCount + st_.burstDoneCount + st_.burstSkippedCount);
      st_.activeTransferInFlight = true;
      st_.currentTransferFile = display;
      st_.currentFilePercent = 0;
      st_.lastProgressEmitNs = MonotonicNs();
    }
    EmitStatus();
    LogDiag(Fmt("SCATTO RILEVATO su 0xFFFFC001: file=%s fmt=0x%04X size=%u queue=%lld",
                info->filename.c_str(), info->format, info->compSize,
                static_cast<long long>(pending)));

    // 6. Fetch it.
    PtpAnswer obj = engine_->SendUnifiedPTP(
        transport, ptp::kOpGetObject, {ptp::kSonyBufferObjectHandle}, std::nullopt, 35.0, true);
    // A file this small is no photo, but it has left the camera's buffer all the same: the burst
    // names it as skipped and goes on with the next shot.
    if (obj.ok && obj.inData.size() <= kMaxSkippedShotBytes) {
      LogDiag(Fmt("Scatto scartato: file=%s bytes=%d", display.c_str(),
                  static_cast<int>(obj.inData.size())));
      {
        std::lock_guard<std::mutex> g(lock_);
        NameUnsavedShotLocked(display, Fmt(kSkippedTooSmallFormat, static_cast<int>(obj.inData.size())));
        st_.burstSkippedCount += 1;
        if (st_.ptpEventQueuedCount > 0) st_.ptpEventQueuedCount -= 1;
        st_.currentPendingCount = std::max<std::int64_t>(st_.currentPendingCount - 1, 0);
        if (st_.currentPendingCount == 0) {
          st_.activeTransferInFlight = false;
          st_.currentTransferFile.clear();
        }
      }
      EmitStatus();
      if (++handled >= 64) return;
      continue;
    }
    if (!obj.ok) {
      LogDiag(Fmt("GetObject(0xFFFFC001) non riuscito: ok=%s resp=0x%04X bytes=%d",
                  obj.ok ? "true" : "false", obj.respCode, static_cast<int>(obj.inData.size())));
      {
        std::lock_guard<std::mutex> g(lock_);
        NameUnsavedShotLocked(display, kTransferCutReason);
        st_.activeTransferInFlight = false;
        st_.currentPendingCount = 0;
        st_.currentTransferFile.clear();
      }
      EmitStatus();
      return;
    }
    // 7. A left-over container header before the file's own start.
    std::span<const std::uint8_t> bytes(obj.inData);
    if (!StartsLikeShot(obj.inData, 0) && StartsLikeShot(obj.inData, 12)) bytes = bytes.subspan(12);
    bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;

    // 8. The file name: a plain base name, or a made-up one.
    auto madeUpName = [&] {
      std::int64_t seq;
      {
        std::lock_guard<std::mutex> g(lock_);
        seq = st_.fileSeqCounter++;
      }
      return Fmt("DSC%05lld.%s", static_cast<long long>(seq), jpeg ? "JPG" : "ARW");
    };
    std::string name = PlainCameraFileName(info->filename);
    if (name.empty()) name = madeUpName();

    // 9. The folder, else the Desktop fallback.
    std::string folder = saveDir;
    if (folder.empty() || !base::MakeDirs(folder)) folder = FallbackFolder();

    // 10-12. Save without ever replacing a file.
    auto result = SaveShotNoReplace(folder, name, bytes);
    if (!result.ok()) {
      LogDiag("ERRORE salvataggio scatto: " + result.error());
      // The shot has already left the camera's buffer: keep it in the Desktop folder rather
      // than lose it, under its own name or, when a file system takes no such name, under a
      // made-up one. Korvane still gets the error and no saved-file line for its folder.
      std::string rescue = FallbackFolder();
      base::Result<SavedShot> kept = base::Error{result.error()};
      if (rescue != folder) kept = SaveShotNoReplace(rescue, name, bytes);
      if (!kept.ok()) kept = SaveShotNoReplace(rescue, madeUpName(), bytes);
      if (kept.ok()) {
        LogDiag("Scatto conservato nella cartella di riserva: " + kept->path);
      } else {
        LogDiag("ERRORE salvataggio nella cartella di riserva: " + kept.error());
      }
      {
        std::lock_guard<std::mutex> g(lock_);
        NameUnsavedShotLocked(display, std::string(kWriteErrorPrefix) + result.error());
        st_.activeTransferInFlight = false;
        st_.currentPendingCount = 0;
        st_.currentTransferFile.clear();
        st_.lastError = std::string(kWriteErrorPrefix) + result.error();
      }
      EmitStatus();
      return;
    }

    // 13. Saved.
    LogDiag("SCATTO SALVATO OK: " + result->name + " (" + std::to_string(bytes.size()) +
            " bytes) in " + folder);
    std::int64_t count;
    {
      std::lock_guard<std::mutex> g(lock_);
      count = ++st_.downloadedCount;
      st_.lastFile = result->name;
      st_.lastError.clear();
      st_.burstDoneCount += 1;
      if (st_.ptpEventQueuedCount > 0) st_.ptpEventQueuedCount -= 1;
      st_.currentPendingCount = std::max<std::int64_t>(st_.currentPendingCount - 1, 0);
      st_.burstTotalCount =
          std::max(st_.burstTotalCount,
                   st_.burstDoneCount + st_.burstSkippedCount + st_.currentPendingCount);
      st_.currentFilePercent = 100;
      if (st_.currentPendingCount == 0) {
        st_.activeTransferInFlight = false;
        st_.currentTransferFile.clear();
      }
    }
    BridgeDownloadedMsg line;
    line.file = result->name;
    line.downloaded_count = count;
    opt_.out->WriteJSON(line);
    EmitStatus();
    if (++handled >= 64) return;
  }
}

}  // namespace bridge
