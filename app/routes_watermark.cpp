// The session's one-off watermark tools: a watermarked preview of any photo.

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "app/http.h"
#include "app/photo_files.h"
#include "app/routes.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/enhancement_level.h"
#include "engine/loader.h"
#include "engine/metadata_writer.h"
#include "engine/renderings.h"
#include "engine/watermark.h"

namespace app {
namespace {

constexpr int kDefaultPreviewSide = 800;
constexpr std::int64_t kPreviewBudget = 358400;

// A whole decimal query number, else nullopt.
std::optional<long long> QueryInt(const httplib::Request& req, const char* name) {
  const std::string text = queryParam(req, name);
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// A finite decimal query number, else nullopt.
std::optional<double> QueryNumber(const httplib::Request& req, const char* name) {
  const std::string text = queryParam(req, name);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double PositiveScale(const httplib::Request& req, const char* name) {
  const auto v = QueryNumber(req, name);
  return v && *v > 0 ? *v : 1.0;
}

}  // namespace

void WatermarkPreviewRoute(RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res) {
  const auto file = ResolveFolderPhotoQuery(req);
  if (!file) {
    sendNotFound(res);
    return;
  }
  int side = kDefaultPreviewSide;
  if (auto v = QueryInt(req, "max_side"); v && *v >= 400 && *v <= 2000) {
    side = static_cast<int>(*v);
  }
  auto photo = engine::LoadRGBImageAndMeta(*file, side, ctx.state.userDataDir);
  if (!photo.ok()) {
    sendNotFound(res);
    return;
  }

  engine::WatermarkSettings wm;
  wm.Text = base::Trim(queryParam(req, "text"));
  wm.Enabled = queryParam(req, "enabled") != "0";
  wm.ShowDashes = queryParam(req, "dashes") != "0";
  wm.ShowDiagonals = false;
  wm.OpacityScale = PositiveScale(req, "opacity");
  wm.SizeScale = PositiveScale(req, "size");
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
  sendBytes(res, 200, "image/jpeg", "no-store", {},
            std::string_view(reinterpret_cast<const char*>(out.Bytes.data()), out.Bytes.size()));
}

}  // namespace app
