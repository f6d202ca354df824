// Watermark studio and export jobs on real files: one proof from a preset file, the queue of
// folders, and the session's export of a whole Master folder.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/paths.h"
#include "base/read_file.h"
#include "engine/files.h"
#include "engine/loader.h"
#include "session/app_state.h"
#include "session/config.h"
#include "session/export_jobs.h"
#include "studio/batch.h"
#include "studio/proof_maker.h"
#include "studio/wm_preset.h"
#include "studio/wm_state.h"
#include "tools/korvane_dev/command.h"

namespace {

// A settings file is a few kilobytes; anything larger is not one.
constexpr std::uint64_t kMaxSettingsBytes = 4 * 1024 * 1024;

// A preset file in the shared file's format; the defaults without one.
std::optional<studio::ProviniPresetConfig> ReadPreset(const devtool::Args& args) {
  if (!args.has("preset")) return studio::DefaultProviniPresetConfig();
  std::ifstream in(args.get("preset"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto json = base::ParseJson(text);
  const auto preset =
      json ? studio::ProviniPresetFromJson(*json, studio::DefaultProviniPresetConfig())
           : std::nullopt;
  if (!preset) {
    std::fprintf(stderr, "unusable preset file %s\n", args.get("preset").c_str());
    return std::nullopt;
  }
  return studio::NormalizeProviniPreset(*preset);
}

std::string MakeTempDataDir() {
  std::string tmpl = base::JoinPath(std::filesystem::temp_directory_path().string(), "kdev.XXXXXX");
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

int ProofWithPreset(const devtool::Args& args) {
  if (args.positional.size() != 1 || !args.has("out")) return 2;
  const auto preset = ReadPreset(args);
  if (!preset) return 1;
  const std::string& path = args.positional[0];
  engine::DecodeOptions options;
  options.minSide = studio::ProofDecodeMinSide(path, *preset);
  const int side =
      std::max<int>(600, std::max<int>(options.minSide, static_cast<int>(preset->TargetPx)));
  auto photo = engine::LoadRGBImageAndMeta(path, side, args.get("data"), options);
  if (!photo.ok()) {
    std::fprintf(stderr, "%s\n", photo.error().c_str());
    return 1;
  }
  const auto r = studio::ExportProvinoWithPreset(photo->image, photo->meta, args.get("tag"),
                                                 *preset, args.get("data"));
  if (!r.Error.empty()) {
    std::fprintf(stderr, "%s\n", r.Error.c_str());
    return 1;
  }
  const auto st = engine::atomicWriteFile(
      args.get("out"),
      std::string_view(reinterpret_cast<const char*>(r.Bytes.data()), r.Bytes.size()));
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  std::printf("%s %dx%d quality %d, %zu bytes (limit %lld)\n", args.get("out").c_str(), r.Width,
              r.Height, r.Quality, r.Bytes.size(), static_cast<long long>(preset->MaxKb * 1000));
  return 0;
}

int StudioQueue(const devtool::Args& args) {
  if (args.positional.empty()) return 2;
  const std::string data = MakeTempDataDir();
  if (data.empty()) return 1;
  auto state = studio::NewWatermarkAppState(data, "");
  const auto queue =
      state->AddPaths(args.positional, !args.has("flat"), args.get("out-dir"), false);
  base::Json items = base::Json::array();
  for (const auto& item : queue) items.push_back(studio::QueueItemToJson(item));
  base::Json out = base::Json::object();
  out["items"] = items;
  {
    std::shared_lock lock(state->mu);
    out["status"] = state->statusText;
  }
  std::printf("%s\n", base::WriteJson(out).c_str());
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return 0;
}

// The photographer's author and copyright as Korvane's settings hold them ("" when there are
// none): the copies made here carry what Korvane's own exports would.
std::pair<std::string, std::string> SettingsAuthorAndCopyright() {
  const std::string path = base::JoinPath(base::ResolveUserDataDir(), session::kConfigFileName);
  auto text = base::ReadFileCapped(path, kMaxSettingsBytes);
  if (!text.ok()) return {};
  const auto json = base::ParseJson(*text);
  if (!json || !json->is_object()) return {};
  session::AppConfig config = session::DefaultAppConfig();
  (void)session::ApplyConfigJson(*json, config);
  return {config.authorText, config.copyrightText};
}

// The whole Master folder through the session's export job, as the export route starts it.
int ExportFolder(const devtool::Args& args) {
  if (args.positional.size() != 1 || !args.has("dest")) return 2;
  const std::string kind = args.get("kind", std::string(session::kExportKindProvini));
  if (kind != session::kExportKind2000 && kind != session::kExportKindProvini) {
    std::fprintf(stderr, "korvane-dev export: --kind is 2000 or provini, not \"%s\"\n",
                 kind.c_str());
    return 2;
  }
  // MASTER and FOLDER are placeholders in the README: a mistyped path is refused here, never
  // made into an empty Master (the session creates a missing one) or a stray output folder.
  std::error_code ec;
  const std::string master = base::AbsPath(args.positional[0]);
  if (!std::filesystem::is_directory(master, ec)) {
    std::fprintf(stderr,
                 "korvane-dev export: %s is not a folder: give the path of your Master folder\n",
                 master.c_str());
    return 2;
  }
  const std::string dest = base::AbsPath(args.get("dest"));
  const std::string destParent = std::filesystem::path(dest).parent_path().string();
  if (!std::filesystem::is_directory(destParent, ec)) {
    std::fprintf(stderr,
                 "korvane-dev export: %s does not exist: --dest names a folder inside an "
                 "existing one\n",
                 destParent.c_str());
    return 2;
  }
  const auto preset = ReadPreset(args);
  if (!preset) return 1;
  const std::string data = MakeTempDataDir();
  if (data.empty()) return 1;
  // The settings are written first, so the state never falls back to a Desktop Master folder.
  base::Json cfg = base::Json::object();
  cfg["migrated_mac_direct_v119"] = true;
  cfg["cartella_remote"] = master;
  // --dest is the folder of the kind asked for; the other kind's folder must differ from it
  // (the job refuses one folder for both), so it is one of ours that this run removes.
  const bool copies = kind == session::kExportKind2000;
  const std::string unused = base::JoinPath(data, "unused");
  cfg["cartella_2000"] = copies ? dest : unused;
  cfg["cartella_provini"] = copies ? unused : dest;
  cfg["watermark_text"] = args.get("text");
  cfg["enhancement_preset"] = args.get("level", "low");
  // The photographer's names: --author / --copyright when given, else Korvane's settings.
  const auto [author, copyright] = SettingsAuthorAndCopyright();
  cfg["author_text"] = args.has("author") ? args.get("author") : author;
  cfg["copyright_text"] = args.has("copyright") ? args.get("copyright") : copyright;
  if (!engine::atomicWriteFile(base::JoinPath(data, session::kConfigFileName),
                               base::WriteJson(cfg))) {
    std::fprintf(stderr, "cannot write the settings in %s\n", data.c_str());
    return 1;
  }
  int status = 0;
  {
    auto state = session::NewAppState(data, "");
    {
      std::unique_lock lock(state->wmApp->mu);
      state->wmApp->preset = *preset;
    }
    state->ScanAndUpdate(true);
    const auto reply = session::StartExportJob(*state, kind, {}, true, std::nullopt);
    if (!reply.value("ok", false)) {
      std::fprintf(stderr, "%s\n", base::WriteJson(reply).c_str());
      status = 1;
    } else {
      session::WaitForExportJobs(*state);
      std::shared_lock lock(state->mu);
      const auto& job = copies ? state->job2000 : state->jobProvini;
      std::printf("%s\n", base::WriteJson(session::ExportJobStateToJson(job)).c_str());
      status = job.errors == 0 ? 0 : 1;
    }
  }
  std::filesystem::remove_all(data, ec);
  return status;
}

// The studio's batch over folders and files, as the page starts it, waiting for its end.
int StudioBatch(const devtool::Args& args) {
  if (args.positional.empty() || (!args.has("out") && !args.has("subfolder"))) return 2;
  const auto preset = ReadPreset(args);
  if (!preset) return 1;
  const std::string data = MakeTempDataDir();
  if (data.empty()) return 1;
  studio::WatermarkJobConfig job;
  job.TargetPx = preset->TargetPx;
  job.ResizeMode = preset->ResizeMode;
  job.MaxKb = preset->MaxKb;
  job.Enhancement = args.get("level", preset->Enhancement);
  job.Vignette = preset->Vignette;
  job.Watermark = preset->Watermark;
  if (args.has("text")) job.Watermark.Text = args.get("text");
  job.Metadata = preset->Metadata;
  job.OutputDir = args.get("out");
  job.SubfolderMode = args.has("subfolder");
  job.SubfolderName = args.get("subfolder");
  job.PreserveTree = args.has("tree");
  job.FilenameSuffix = args.get("suffix");
  job.OnlyTagged = args.has("only-tagged");
  job.Overwrite = args.has("overwrite");
  int status = 0;
  {
    auto state = studio::NewWatermarkAppState(data, "");
    state->AddPaths(args.positional, !args.has("flat"), "", false);
    const auto reply = state->StartBatchExport(job, false);
    if (!reply.value("ok", false)) {
      std::fprintf(stderr, "%s\n", base::WriteJson(reply).c_str());
      status = 1;
    } else {
      state->WaitForBatch();
      const base::Json progress = state->BuildProgressJSON();
      std::printf("%s\n", base::WriteJson(progress).c_str());
      std::shared_lock lock(state->mu);
      status = state->summary && state->summary->Failed == 0 ? 0 : 1;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return status;
}

}  // namespace

KORVANE_DEV_COMMAND("proof-preset",
                    "FILE --out X.jpg [--preset watermark_preset.json] [--tag T] [--data DIR] "
                    "(the proof maker with a preset file)",
                    ProofWithPreset);
KORVANE_DEV_COMMAND("studio-queue", "PATH... [--flat] [--out-dir DIR] (the studio's queue as JSON)",
                    StudioQueue);
KORVANE_DEV_COMMAND("studio-batch",
                    "PATH... (--out DIR | --subfolder NAME) [--tree] [--suffix S] [--overwrite] "
                    "[--only-tagged] [--flat] [--preset P.json] [--text T] [--level off|low] "
                    "(the studio's batch, waiting for its end; prints the progress record)",
                    StudioBatch);
KORVANE_DEV_COMMAND("export",
                    "MASTER --dest DIR [--kind 2000|provini] [--preset P.json] [--text T] "
                    "[--level off|low] [--author A] [--copyright C] (the session's export job "
                    "over the whole folder; author and copyright from Korvane's settings unless "
                    "given)",
                    ExportFolder);
