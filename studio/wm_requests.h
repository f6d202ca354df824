#pragma once
// The typed bodies of the studio's requests. Each body is one JSON object decoded into its
// record: absent and null members take zero values, unknown members are ignored, and a member
// of the wrong type, a fraction where an integer is wanted or text that is not UTF-8 refuses
// the whole body (nullopt). The callers refuse a body over its size limit before decoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/wm_preset.h"
#include "studio/wm_state.h"

namespace studio {

inline constexpr std::size_t kExportRequestLimit = 1048576;
inline constexpr std::size_t kPreviewRequestLimit = 1048576;
inline constexpr std::size_t kAddPathsRequestLimit = 2097152;
inline constexpr std::size_t kPresetRequestLimit = 524288;

struct WatermarkExportRequest {
  WatermarkJobConfig Job;
  bool OpenWhenDone = false;
  bool Regenerate = false;
};

struct WatermarkPreviewRequest {
  std::int64_t Index = 0;
  WatermarkJobConfig Job;
};

struct WatermarkAddPathsRequest {
  std::vector<std::string> Paths;
  std::optional<bool> Recursive;  // absent or null: walk subfolders
  std::string CustomOutDir;
  bool Replace = false;
};

std::optional<WatermarkExportRequest> DecodeWatermarkExportRequest(std::string_view body);
std::optional<WatermarkPreviewRequest> DecodeWatermarkPreviewRequest(std::string_view body);
std::optional<WatermarkAddPathsRequest> DecodeWatermarkAddPathsRequest(std::string_view body);
// A fresh record: absent members are zero (an absent "watermark"."enabled" means false); the
// caller normalises it.
std::optional<ProviniPresetConfig> DecodeProviniPresetRequest(std::string_view body);

// The job record alone (the "job" member of the export and preview bodies).
bool ReadWatermarkJobConfig(const base::Json& obj, WatermarkJobConfig& out);

}  // namespace studio
