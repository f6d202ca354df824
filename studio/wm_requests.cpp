/*
 * Decodes the request bodies of the studio into typed records. Each decoder first gets the body as
 * one JSON object from bodyObject, then reads the members into a fresh record and returns it only
 * if every read succeeded. The export and preview decoders share readJob for their nested job.
 * Values are checked for type, not range, so a zero or negative size passes through here and is
 * left to the preset normalisation.
 */
#include "studio/wm_requests.h"

#include "base/json.h"
#include "studio/json_members.h"

namespace studio {
namespace {

// The body as one JSON object; a top-level null reads as {}.
std::optional<base::Json> bodyObject(std::string_view body) {
  auto v = base::ParseJson(body);
  if (!v) return std::nullopt;
  if (v->is_null()) return base::Json::object();
  if (!v->is_object()) return std::nullopt;
  return v;
}

// A missing or null job is accepted and leaves the record at its zero values.
bool readJob(const base::Json& obj, std::string_view key, WatermarkJobConfig& out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  return ReadWatermarkJobConfig(v, out);
}

}  // namespace

// Fills the record in place, so after a false return it may be half written; the decoders here
// then drop the whole request.
bool ReadWatermarkJobConfig(const base::Json& j, WatermarkJobConfig& c) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  // Unlike the stored preset, which is read with kCut, a request with a fraction such as 600.5 is
  // refused.
  constexpr IntRule kWhole = IntRule::kWhole;
  return ReadIntMember(j, "targetPx", c.TargetPx, kWhole) &&
         ReadStringMember(j, "resizeMode", c.ResizeMode) &&
         ReadIntMember(j, "maxKb", c.MaxKb, kWhole) &&
         ReadStringMember(j, "enhancement", c.Enhancement) &&
         ReadIntMember(j, "vignette", c.Vignette, kWhole) &&
         ReadWatermarkMembers(base::JsonMember(j, "watermark"), c.Watermark) &&
         ReadMetadataMembers(base::JsonMember(j, "metadata"), c.Metadata) &&
         ReadStringMember(j, "outputDir", c.OutputDir) &&
         ReadBoolMember(j, "subfolderMode", c.SubfolderMode) &&
         ReadStringMember(j, "subfolderName", c.SubfolderName) &&
         ReadBoolMember(j, "preserveTree", c.PreserveTree) &&
         ReadStringMember(j, "filenameSuffix", c.FilenameSuffix) &&
         ReadBoolMember(j, "onlyTagged", c.OnlyTagged) &&
         ReadBoolMember(j, "overwrite", c.Overwrite);
}

std::optional<WatermarkExportRequest> DecodeWatermarkExportRequest(std::string_view body) {
  const auto obj = bodyObject(body);
  if (!obj) return std::nullopt;
  WatermarkExportRequest r;
  if (!readJob(*obj, "job", r.Job) || !ReadBoolMember(*obj, "openWhenDone", r.OpenWhenDone) ||
      !ReadBoolMember(*obj, "regenerate", r.Regenerate)) {
    return std::nullopt;
  }
  return r;
}

std::optional<WatermarkPreviewRequest> DecodeWatermarkPreviewRequest(std::string_view body) {
  const auto obj = bodyObject(body);
  if (!obj) return std::nullopt;
  WatermarkPreviewRequest r;
  if (!ReadIntMember(*obj, "index", r.Index, IntRule::kWhole) || !readJob(*obj, "job", r.Job)) {
    return std::nullopt;
  }
  return r;
}

std::optional<WatermarkAddPathsRequest> DecodeWatermarkAddPathsRequest(std::string_view body) {
  const auto obj = bodyObject(body);
  if (!obj) return std::nullopt;
  WatermarkAddPathsRequest r;
  if (!ReadStringListMember(*obj, "paths", r.Paths) ||
      !ReadOptBoolMember(*obj, "recursive", r.Recursive) ||
      !ReadStringMember(*obj, "customOutDir", r.CustomOutDir) ||
      !ReadBoolMember(*obj, "replace", r.Replace)) {
    return std::nullopt;
  }
  return r;
}

std::optional<ProviniPresetConfig> DecodeProviniPresetRequest(std::string_view body) {
  const auto obj = bodyObject(body);
  if (!obj) return std::nullopt;
  // The struct's initialisers are real defaults (600 px, long_edge), so each has to be zeroed to
  // make absent members read as zero. A body of {"targetPx": 800} then gives MaxKb 0, which
  // normalising turns into 60.
  ProviniPresetConfig zero;
  zero.Version = 0;
  zero.TargetPx = 0;
  zero.ResizeMode.clear();
  zero.MaxKb = 0;
  zero.Enhancement.clear();
  zero.Vignette = 0;
  // Positional initialiser, the same as the one in WatermarkJobConfig; it depends on the member
  // order of the engine's struct.
  zero.Watermark = engine::WatermarkSettings{false, "", false, false, 0, 0, ""};
  zero.Metadata = engine::MetadataSettings{};
  return ReadProviniPreset(*obj, zero, IntRule::kWhole);
}

}  // namespace studio
