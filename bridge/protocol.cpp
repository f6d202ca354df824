/*
 * Turns status and saved-file records into JSON lines and back, reads the program's arguments and
 * standard-input commands, and cuts a byte stream into lines. An outgoing record is encoded first,
 * then gets its line feed and is written under the writer's lock. Incoming bytes become lines in
 * LineSplitter, and ParseCommandLine takes one such line at a time. Only the writer and the
 * splitter keep state between calls; the parsing functions depend on their arguments alone.
 */
#include "bridge/protocol.h"

#include <unistd.h>
#include <cerrno>
#include <utility>

#include "base/json.h"
#include "base/text.h"

namespace bridge {

std::string NormalizeStoreMode(std::string_view mode) {
  // The comparison is exact, so "PC_ONLY" gives pc_and_card. The result is built from one of the
  // two constants, and the caller's text never passes through.
  return std::string(mode == kStoreModePcOnly ? kStoreModePcOnly : kStoreModePcAndCard);
}

std::string_view BrandRawValue(CameraBrand brand) {
  switch (brand) {
    case CameraBrand::kSony:
      return "Sony";
    case CameraBrand::kCanon:
      return "Canon";
    case CameraBrand::kNikon:
      return "Nikon";
  }
  // Reached only by a value outside the enum, such as a cast integer.
  return "";
}

namespace {

base::Json ToJson(const BridgeStatusMsg& m) {
  // DecodeStatusLine looks up these same key texts. A key changed on one side alone raises no
  // error: the decoded field just keeps its default.
  base::Json j = base::Json::object();
  j["type"] = m.type;
  j["sdk_ready"] = m.sdk_ready;
  j["adapter_loaded"] = m.adapter_loaded;
  j["connected"] = m.connected;
  j["paused_for_remote"] = m.paused_for_remote;
  j["camera_brand"] = m.camera_brand;
  j["camera_name"] = m.camera_name;
  j["camera_model"] = m.camera_model;
  j["connection_type"] = m.connection_type;
  j["usb_pid"] = m.usb_pid;
  j["save_dir"] = m.save_dir;
  j["store_mode"] = m.store_mode;
  j["store_dest_val"] = m.store_dest_val;
  j["store_dest_label"] = m.store_dest_label;
  j["downloaded_count"] = m.downloaded_count;
  j["last_file"] = m.last_file;
  j["downloading"] = m.downloading;
  j["pending_count"] = m.pending_count;
  j["batch_done"] = m.batch_done;
  j["batch_total"] = m.batch_total;
  j["batch_skipped"] = m.batch_skipped;
  j["skipped_files"] = m.skipped_files;
  j["current_file"] = m.current_file;
  j["download_percent"] = m.download_percent;
  j["error"] = m.error;
  return j;
}

base::Json ToJson(const BridgeDownloadedMsg& m) {
  base::Json j = base::Json::object();
  j["type"] = m.type;
  j["file"] = m.file;
  j["downloaded_count"] = m.downloaded_count;
  return j;
}

void ReadString(const base::Json& obj, std::string_view key, std::string& out) {
  // Assigns only when a string was found, so `out` must already hold the value wanted for a
  // missing key.
  if (auto v = base::JsonString(base::JsonMember(obj, key))) out = *v;
}
void ReadBool(const base::Json& obj, std::string_view key, bool& out) {
  if (auto v = base::JsonBool(base::JsonMember(obj, key))) out = *v;
}
template <class Int>
void ReadInt(const base::Json& obj, std::string_view key, Int& out) {
  // Int follows the field: 32 bits unsigned for store_dest_val, 64 bits signed for the counters.
  if (auto v = base::JsonInt(base::JsonMember(obj, key))) out = static_cast<Int>(*v);
}

}  // namespace

std::string EncodeReportLine(const BridgeStatusMsg& msg) {
  return base::WriteJson(ToJson(msg));
}
std::string EncodeReportLine(const BridgeDownloadedMsg& msg) {
  return base::WriteJson(ToJson(msg));
}

std::optional<BridgeStatusMsg> DecodeStatusLine(std::string_view line) {
  auto j = base::ParseJson(line);
  // Valid JSON that is no object, such as 5 or [1], is refused, while {} gives a record of
  // defaults. The "type" text is read but not checked, so a saved-file line decodes here too and
  // the caller has to look at `type`.
  if (!j || !j->is_object()) return std::nullopt;
  BridgeStatusMsg m;
  ReadString(*j, "type", m.type);
  ReadBool(*j, "sdk_ready", m.sdk_ready);
  ReadBool(*j, "adapter_loaded", m.adapter_loaded);
  ReadBool(*j, "connected", m.connected);
  ReadBool(*j, "paused_for_remote", m.paused_for_remote);
  ReadString(*j, "camera_brand", m.camera_brand);
  ReadString(*j, "camera_name", m.camera_name);
  ReadString(*j, "camera_model", m.camera_model);
  ReadString(*j, "connection_type", m.connection_type);
  ReadInt(*j, "usb_pid", m.usb_pid);
  ReadString(*j, "save_dir", m.save_dir);
  ReadString(*j, "store_mode", m.store_mode);
  ReadInt(*j, "store_dest_val", m.store_dest_val);
  ReadString(*j, "store_dest_label", m.store_dest_label);
  ReadInt(*j, "downloaded_count", m.downloaded_count);
  ReadString(*j, "last_file", m.last_file);
  ReadBool(*j, "downloading", m.downloading);
  ReadInt(*j, "pending_count", m.pending_count);
  ReadInt(*j, "batch_done", m.batch_done);
  ReadInt(*j, "batch_total", m.batch_total);
  ReadInt(*j, "batch_skipped", m.batch_skipped);
  // Entries are judged one by one: ["a", 5, "b"] gives "a" and "b". Any other kind of value leaves
  // the list empty.
  if (const auto& files = base::JsonMember(*j, "skipped_files"); files.is_array()) {
    for (const auto& f : files) {
      if (f.is_string()) m.skipped_files.push_back(f.get<std::string>());
    }
  }
  ReadString(*j, "current_file", m.current_file);
  ReadInt(*j, "download_percent", m.download_percent);
  ReadString(*j, "error", m.error);
  return m;
}

std::optional<BridgeDownloadedMsg> DecodeDownloadedLine(std::string_view line) {
  auto j = base::ParseJson(line);
  if (!j || !j->is_object()) return std::nullopt;
  BridgeDownloadedMsg m;
  ReadString(*j, "type", m.type);
  ReadString(*j, "file", m.file);
  ReadInt(*j, "downloaded_count", m.downloaded_count);
  return m;
}

void ReportWriter::WriteJSON(const BridgeStatusMsg& msg) {
  Write(EncodeReportLine(msg));
}
void ReportWriter::WriteJSON(const BridgeDownloadedMsg& msg) {
  Write(EncodeReportLine(msg));
}

void ReportWriter::Write(const std::string& encoded) {
  if (encoded.empty()) return;  // a record that failed to encode writes nothing
  std::string line = encoded;
  line.push_back('\n');
  // Held until the whole line is out, because WriteLineLocked may need several writes and another
  // thread's record could otherwise land between them.
  std::lock_guard<std::mutex> g(outLock_);
  WriteLineLocked(line);
}

void ReportWriter::WriteLineLocked(std::string_view line) {
  // One write for the whole line where the pipe allows; a failed write is not reported.
  while (!line.empty()) {
    // The system may accept only part: if 60 of 100 bytes go out, remove_prefix leaves the last 40
    // for the next turn.
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

BridgeArgs ParseBridgeArgs(const std::vector<std::string>& args) {
  BridgeArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Guards args[i + 1]. A value option in last place matches no branch and is ignored, as
    // unknown words are; when an option is repeated, the last one wins.
    bool hasNext = i + 1 < args.size();
    if (args[i] == "--save-dir" && hasNext) {
      out.saveDir = base::Trim(args[i + 1]);
      // Steps over the value so that it is not read as an option: "--save-dir -h" sets the folder
      // to "-h" and leaves help false.
      ++i;
    } else if (args[i] == "--store-mode" && hasNext) {
      out.storeMode = NormalizeStoreMode(args[i + 1]);
      ++i;
    } else if (args[i] == "--help" || args[i] == "-h") {
      out.help = true;
    }
  }
  return out;
}

std::string BridgeUsageText() {
  // Option names and mode values are written out by hand here, so a change in ParseBridgeArgs has
  // to be repeated in this text.
  return "Uso: camera-bridge [--save-dir CARTELLA] [--store-mode pc_only|pc_and_card]\n"
         "L'aiutante USB della fotocamera di Korvane, che lo avvia da sé: legge i comandi\n"
         "sullo standard input e scrive le righe di stato JSON sullo standard output.\n"
         "\n"
         "  --save-dir CARTELLA   dove salvare gli scatti (predefinita: Scatti_Tethering\n"
         "                        sulla Scrivania)\n"
         "  --store-mode MODO     pc_only (solo computer) o pc_and_card (computer e scheda,\n"
         "                        predefinito)\n"
         "  -h, --help            mostra questo aiuto ed esce\n";
}

BridgeCommand ParseCommandLine(std::string_view raw) {
  static constexpr std::string_view kSaveDirPrefix = "set_save_dir|";
  static constexpr std::string_view kStoreModePrefix = "set_store_mode|";
  std::string_view line = base::TrimView(raw);
  BridgeCommand c;
  // Words without an argument must match the whole trimmed line: "quit now" stays kNone.
  if (line == "quit") {
    c.kind = CommandKind::kQuit;
  } else if (line == "status") {
    c.kind = CommandKind::kStatus;
  } else if (line == "check_now") {
    c.kind = CommandKind::kCheckNow;
  } else if (line == "pause") {
    c.kind = CommandKind::kPause;
  } else if (line == "resume") {
    c.kind = CommandKind::kResume;
  } else if (base::StartsWith(line, kSaveDirPrefix)) {
    c.kind = CommandKind::kSetSaveDir;
    // Only the first bar belongs to the prefix, so "set_save_dir|/a|b" gives "/a|b". With nothing
    // after the bar the kind is still kSetSaveDir and arg is empty.
    c.arg = base::Trim(line.substr(kSaveDirPrefix.size()));
  } else if (base::StartsWith(line, kStoreModePrefix)) {
    c.kind = CommandKind::kSetStoreMode;
    c.arg = NormalizeStoreMode(base::TrimView(line.substr(kStoreModePrefix.size())));
  }
  return c;
}

void LineSplitter::Feed(std::string_view bytes, std::vector<std::string>& out) {
  // A line may span calls: "qu" and then "it\n" add one "quit" to `out`, which is never cleared
  // here.
  for (char ch : bytes) {
    if (ch == '\n') {
      if (!dropping_) out.push_back(std::move(cur_));
      // A moved-from string has no promised content, so it is emptied before the next line begins.
      cur_.clear();
      dropping_ = false;
      any_ = false;
      continue;
    }
    any_ = true;
    if (dropping_) continue;
    // Tested before the byte is added, so a line of exactly maxLine_ bytes still passes. With a
    // limit of 4, "quit" is kept and "quits" is dropped at the "s", then skipped up to its line
    // feed.
    if (cur_.size() >= maxLine_) {
      dropping_ = true;
      cur_.clear();
      continue;
    }
    cur_.push_back(ch);
  }
}

std::optional<std::string> LineSplitter::Finish() {
  // Input that ended with a line feed has nothing left over, so no extra empty line appears.
  if (!any_) return std::nullopt;
  any_ = false;
  // Both members are reset before the dropped case returns, which leaves the splitter ready for
  // new input.
  bool dropped = std::exchange(dropping_, false);
  std::string last = std::exchange(cur_, std::string());
  if (dropped) return std::nullopt;
  return last;
}

}  // namespace bridge
