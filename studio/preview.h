#pragma once
// The studio's live preview: a proof of one queued photo (or of a built-in demo picture) made
// by the one proof maker, with a small cache of decoded photos so repeated previews of the same
// photo skip the slow decode.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/image.h"
#include "engine/loader.h"

namespace studio {

inline constexpr std::string_view kDemoPreviewName = "Anteprima Demo";
inline constexpr std::string_view kDemoPreviewTag = "104 | Nome Cognome | Cavallo";
inline constexpr std::string_view kDemoWatermarkText = "INSERIRE TESTO";
inline constexpr std::string_view kErrPreviewRead = "Impossibile leggere ";
inline constexpr std::string_view kErrPreviewProof = "Errore generazione anteprima provino";
inline constexpr int kPreviewMinDecodePx = 1200;
inline constexpr std::size_t kPreviewCacheEntries = 3;
// The preview writes the preset file at most this often.
inline constexpr std::int64_t kPresetAutosaveNs = 1'200'000'000;

// One decoded photo of the preview cache; the photo is shared read-only.
struct PreviewCacheEntry {
  std::string path;  // as queued
  std::int64_t mtimeNs = 0;
  std::int64_t size = 0;
  std::int64_t minPx = 0;  // the size it was decoded for
  std::shared_ptr<const engine::LoadedPhoto> photo;
};

// The synthetic 1200 x 800 demo picture: a graded background with a few bars and a block.
engine::Image makeDemoPreviewImage();

// "12.3": bytes / 1024 with one decimal.
std::string PreviewSizeKbText(std::size_t bytes);

}  // namespace studio
