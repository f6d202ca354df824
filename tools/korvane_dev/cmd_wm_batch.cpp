// The session's folder watermark batch on a real folder, as the batch route starts it.

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/json.h"
#include "base/paths.h"
#include "engine/enhancement_level.h"
#include "engine/watermark.h"
#include "session/app_state.h"
#include "session/export_jobs.h"
#include "session/wm_batch.h"
#include "tools/korvane_dev/command.h"
#include "tools/korvane_dev/dev_state.h"

namespace {

int WatermarkBatch(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  const std::string src = base::AbsPath(args.positional[0]);
  std::string data;
  // Fills data with the path of a private folder, which this command has to remove at the end.
  auto state = devtool::StateOnFolder(src, data);
  if (!state) return 1;
  engine::WatermarkSettings wm = engine::DefaultWatermarkSettings(args.get("text"));
  // The watermark is drawn only when --text holds something, whatever the default settings say.
  wm.Enabled = !args.get("text").empty();
  const base::Json reply = session::StartWatermarkBatch(
      *state, src, args.has("dest") ? base::AbsPath(args.get("dest")) : "",
      engine::ParseEnhancementLevel(args.get("level", "low")),
      std::stoll(args.get("side", "600")), std::stoll(args.get("kb", "60")), wm, 0, true,
      !args.has("flat"));
  int status = 0;
  if (!reply.value("ok", false)) {
    std::fprintf(stderr, "%s\n", base::WriteJson(reply).c_str());
    status = 1;
  } else {
    // The reply only tells whether the job started. Its record is read after the wait, under the
    // state's lock, and any error in it turns into exit status 1.
    session::WaitForExportJobs(*state);
    std::shared_lock lock(state->mu);
    std::printf("%s\n", base::WriteJson(session::ExportJobStateToJson(state->wmBatchJob)).c_str());
    status = state->wmBatchJob.errors == 0 ? 0 : 1;
  }
  // The lock above has left its scope by now, which matters because its mutex lives in the state.
  // The state goes first, then the folder it was built on.
  state.reset();
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return status;
}

}  // namespace

KORVANE_DEV_COMMAND("wm-batch",
                    "SRC [--dest DIR] [--side N] [--kb N] [--level off|low] [--text T] [--flat] "
                    "(the folder watermark batch, 4 workers)",
                    WatermarkBatch);
