// The command reader and the report-line writer on arbitrary bytes: every command line parses,
// and every report line is one line of valid UTF-8 JSON that reads back with the same texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "bridge/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bridge::LineSplitter splitter(256);
  std::vector<std::string> lines;
  splitter.Feed(input, lines);
  if (auto last = splitter.Finish()) lines.push_back(*last);

  bridge::BridgeStatusMsg status;
  for (const auto& line : lines) {
    if (line.size() > 256) std::abort();
    bridge::BridgeCommand c = bridge::ParseCommandLine(line);
    if (c.kind == bridge::CommandKind::kSetStoreMode && c.arg != "pc_only" &&
        c.arg != "pc_and_card") {
      std::abort();
    }
    if (c.kind == bridge::CommandKind::kSetSaveDir) status.save_dir = c.arg;
    status.camera_name = line;
    status.error = std::string(input.substr(0, 64));
  }
  status.last_file = std::string(input);

  std::string encoded = bridge::EncodeReportLine(status);
  if (!base::IsValidUtf8(encoded) || encoded.find('\n') != std::string::npos) std::abort();
  auto back = bridge::DecodeStatusLine(encoded);
  if (!back || back->last_file != base::SanitizeUtf8(status.last_file) ||
      back->camera_name != base::SanitizeUtf8(status.camera_name) ||
      back->save_dir != base::SanitizeUtf8(status.save_dir)) {
    std::abort();
  }

  bridge::BridgeDownloadedMsg d;
  d.file = std::string(input);
  std::string dl = bridge::EncodeReportLine(d);
  if (!base::IsValidUtf8(dl) || dl.find('\n') != std::string::npos) std::abort();

  // Reading arbitrary bytes as a report line never fails hard.
  (void)bridge::DecodeStatusLine(input);
  (void)bridge::DecodeDownloadedLine(input);
  return 0;
}
