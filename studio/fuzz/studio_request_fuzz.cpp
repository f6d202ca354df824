// The studio's typed request bodies: the first byte picks the decoder, the rest is the body.
// A decoded record must write back as JSON that decodes to the same values.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "studio/wm_requests.h"

namespace {

void checkPreset(std::string_view body) {
  const auto p = studio::DecodeProviniPresetRequest(body);
  if (!p) return;
  const studio::ProviniPresetConfig n = studio::NormalizeProviniPreset(*p);
  if (!(studio::NormalizeProviniPreset(n) == n)) __builtin_trap();
  const std::string text = base::WriteJson(studio::ProviniPresetToJson(n));
  const auto again = studio::DecodeProviniPresetRequest(text);
  if (!again || !(studio::NormalizeProviniPreset(*again) == n)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto r = studio::DecodeWatermarkExportRequest(body)) (void)studio::ToPresetFromJob(r->Job);
      break;
    case 1:
      if (auto r = studio::DecodeWatermarkPreviewRequest(body)) (void)studio::ToPresetFromJob(r->Job);
      break;
    case 2:
      if (auto r = studio::DecodeWatermarkAddPathsRequest(body)) {
        for (const auto& p : r->Paths) (void)base::WriteJson(base::Json(p));
      }
      break;
    default:
      checkPreset(body);
      break;
  }
  return 0;
}
