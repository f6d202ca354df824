#pragma once
// camera-bridge's protocol with Korvane: the command line, the standard-input commands and the
// report lines (one compact JSON object a line) on standard output.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr std::string_view kStoreModePcOnly = "pc_only";
inline constexpr std::string_view kStoreModePcAndCard = "pc_and_card";
inline constexpr std::string_view kStoreLabelPcOnly = "Solo PC";
inline constexpr std::string_view kStoreLabelPcAndCard = "PC + Scheda SD";

// Only the exact text "pc_only" means computer-only; anything else, "" included, is pc_and_card.
std::string NormalizeStoreMode(std::string_view mode);

enum class CameraBrand { kSony, kCanon, kNikon };
// "Sony", "Canon", "Nikon".
std::string_view BrandRawValue(CameraBrand brand);

// The status line; a new record holds the defaults below.
struct BridgeStatusMsg {
  std::string type = "status";
  bool sdk_ready = true;
  bool adapter_loaded = true;
  bool connected = false;
  bool paused_for_remote = false;
  std::string camera_brand;
  std::string camera_name;
  std::string camera_model;
  std::string connection_type = "USB";
  std::int64_t usb_pid = 0;
  std::string save_dir;
  std::string store_mode = std::string(kStoreModePcAndCard);
  std::uint32_t store_dest_val = 3;
  std::string store_dest_label = std::string(kStoreLabelPcAndCard);
  std::int64_t downloaded_count = 0;
  std::string last_file;
  bool downloading = false;
  std::int64_t pending_count = 0;
  std::int64_t batch_done = 0;
  std::int64_t batch_total = 0;
  std::int64_t batch_skipped = 0;          // taken from the camera and not saved
  std::vector<std::string> skipped_files;  // the first files of the burst not saved, "NAME: why"
  std::string current_file;
  std::int64_t download_percent = 0;
  std::string error;
};

// The saved-file line.
struct BridgeDownloadedMsg {
  std::string type = "downloaded";
  std::string file;
  std::int64_t downloaded_count = 0;
};

// One line of compact JSON without the final line feed; texts are written as valid UTF-8
// (bad bytes become U+FFFD) so a camera name with bad bytes cannot silence the status lines.
std::string EncodeReportLine(const BridgeStatusMsg& msg);
std::string EncodeReportLine(const BridgeDownloadedMsg& msg);

// Reads a report line back (the keys above; absent or mistyped members keep their defaults).
std::optional<BridgeStatusMsg> DecodeStatusLine(std::string_view line);
std::optional<BridgeDownloadedMsg> DecodeDownloadedLine(std::string_view line);

// Where report lines go: each line is written whole and flushed under the output lock.
class ReportWriter {
 public:
  explicit ReportWriter(int fd) : fd_(fd) {}
  virtual ~ReportWriter() = default;
  void WriteJSON(const BridgeStatusMsg& msg);
  void WriteJSON(const BridgeDownloadedMsg& msg);

 protected:
  // Writes one complete line (with its line feed); called with outLock held.
  virtual void WriteLineLocked(std::string_view line);

 private:
  void Write(const std::string& line);
  std::mutex outLock_;  // makes each report line whole on the output
  int fd_;
};

// The command line after the program name.
struct BridgeArgs {
  std::string saveDir;  // trimmed; "" when absent or blank
  std::string storeMode = std::string(kStoreModePcAndCard);
  bool help = false;    // "--help" or "-h" where no option takes it as its value
};
BridgeArgs ParseBridgeArgs(const std::vector<std::string>& args);

// What `camera-bridge --help` prints; Korvane itself never asks for it.
std::string BridgeUsageText();

// One standard-input line.
enum class CommandKind {
  kNone,  // empty, unknown: ignored without a reply
  kQuit,
  kStatus,
  kCheckNow,
  kPause,
  kResume,
  kSetSaveDir,
  kSetStoreMode,
};
struct BridgeCommand {
  CommandKind kind = CommandKind::kNone;
  std::string arg;  // the trimmed folder, or the store mode already mapped to its two values
};
BridgeCommand ParseCommandLine(std::string_view line);

// Splits a byte stream into lines; a line longer than the limit is dropped whole, so a runaway
// writer cannot exhaust memory and a cut line never reads as another command ("quit" followed
// by a long tail is no command at all).
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxLine = 1 << 16) : maxLine_(maxLine) {}
  // Appends bytes; complete lines are added to `out` without their line feed.
  void Feed(std::string_view bytes, std::vector<std::string>& out);
  // The unterminated last line at end of input, if any.
  std::optional<std::string> Finish();

 private:
  std::size_t maxLine_;
  std::string cur_;
  bool dropping_ = false;
  bool any_ = false;
};

}  // namespace bridge
