// The session's one-off watermark tools: a watermarked preview of any photo and the folder batch.

#include <cmath>
#include <cstdlib>

#include "app/http.h"
#include "app/members.h"
#include "app/photo_files.h"
#include "app/routes.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/enhancement_level.h"
#include "engine/loader.h"
#include "engine/metadata_writer.h"
#include "engine/renderings.h"
#include "engine/watermark.h"
#include "session/wm_batch.h"

namespace app {
namespace {

constexpr int kDefaultPreviewSide = 800;
constexpr std::int64_t kPreviewBudget = 358400;

// A finite decimal query number, else nullopt.
std::optional<double> QueryNumber(const httplib::Request& req, const char* name) {
  const std::string text = queryParam(req, name);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot read, so the end test refuses "1.5x", where a
  // prefix alone would have passed as 1.5. The finite test refuses "nan", "inf" and overflowing
  // input such as "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// An absent, zero or negative scale falls back to 1.0, so a scale of 0 does not hide the
// watermark; only the enabled flag is meant to switch it.
double PositiveScale(std::optional<double> v) {
  return v && *v > 0 ? *v : 1.0;
}

// The watermark both tools draw: the given text, diagonals off, no logo.
engine::WatermarkSettings ToolWatermark(std::string text, bool enabled, bool dashes,
                                        std::optional<double> opacity, std::optional<double> size) {
  engine::WatermarkSettings wm;
  wm.Text = base::Trim(text);
  wm.Enabled = enabled;
  wm.ShowDashes = dashes;
  wm.ShowDiagonals = false;
  wm.OpacityScale = PositiveScale(opacity);
  wm.SizeScale = PositiveScale(size);
  return wm;
}

}  // namespace

// Loads the photo at the preview's size, draws the tool's watermark and sends the JPEG from
// memory. A photo that cannot be resolved or loaded is answered as not found; a rendering error
// gives status 500 with plain text.
void WatermarkPreviewRoute(RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res) {
  const auto file = ResolveFolderPhotoQuery(req);
  if (!file) {
    sendNotFound(res);
    return;
  }
  int side = kDefaultPreviewSide;
  // A size outside 400 to 2000 is ignored, not clamped: 2400 gives the default 800, while 400 and
  // 2000 themselves are accepted. The range check also keeps the narrowing to int from losing
  // anything.
  if (auto v = QueryInt(req, "max_side"); v && *v >= 400 && *v <= 2000) {
    side = static_cast<int>(*v);
  }
  auto photo = engine::LoadRGBImageAndMeta(*file, side, ctx.state.userDataDir);
  if (!photo.ok()) {
    sendNotFound(res);
    return;
  }

  // The query flags are off only for exactly "0"; an absent parameter, or even "false", leaves
  // them on.
  const engine::WatermarkSettings wm =
      ToolWatermark(queryParam(req, "text"), queryParam(req, "enabled") != "0",
                    queryParam(req, "dashes") != "0", QueryNumber(req, "opacity"),
                    QueryNumber(req, "size"));
  const std::string level = engine::ParseEnhancementLevel(queryParam(req, "preset"));
  const bool vignetteAuto = queryParam(req, "vignette_auto") != "0";
  const double vignette = QueryNumber(req, "vignette").value_or(0);

  const engine::RenderedJpeg out = engine::ExportWatermarkedCustomBytes(
      photo->image, nullptr, engine::MetadataSettings{}, wm, level, ctx.state.userDataDir, side,
      kPreviewBudget, vignette, vignetteAuto);
  if (!out.Error.empty()) {
    res.status = 500;
    res.set_content(out.Error, "text/plain; charset=utf-8");
    return;
  }
  // The view borrows out.Bytes, so out has to stay alive until the call returns.
  sendBytes(res, 200, "image/jpeg", "no-store", {},
            std::string_view(reinterpret_cast<const char*>(out.Bytes.data()), out.Bytes.size()));
}

// Goes through ToolWatermark like the preview, so the same text, flags and scales give the same
// settings in both tools. Unlike the preview's, the size limits are not checked here: an absent
// "max_side" or "max_kb" goes on as 0.
void WatermarkBatchRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  auto number = [&](std::string_view key) { return base::JsonNumber(base::JsonMember(body, key)); };
  const engine::WatermarkSettings wm =
      ToolWatermark(TextMember(body, "text"), BoolMember(body, "enabled", true),
                    BoolMember(body, "dashes", true), number("opacity"), number("size"));
  sendJSON(res, 200,
           session::StartWatermarkBatch(
               ctx.state, TextMember(body, "src_dir"), TextMember(body, "dst_dir"),
               engine::ParseEnhancementLevel(TextMember(body, "preset")),
               IntMember(body, "max_side", 0), IntMember(body, "max_kb", 0), wm,
               number("vignette").value_or(0), BoolMember(body, "vignette_auto", true),
               BoolMember(body, "recursive", true)));
}

}  // namespace app
