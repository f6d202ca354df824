#pragma once
// Watermarks drawn across the middle of a picture: the photographer's logo, or a line of text
// in the program's own lettering (the house mark in its two weights), optional dashes and
// corner-to-corner diagonals. Light grey with a soft dark shadow, scaled to the picture.

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/image.h"

namespace engine {

struct WatermarkSettings {
  bool Enabled = false;
  std::string Text;
  bool ShowDiagonals = false;
  bool ShowDashes = false;
  double OpacityScale = 1;  // clamped to 0..1.6 when drawing
  double SizeScale = 1;     // clamped to 0.4..1.8 when drawing
  std::string LogoPngPath;  // a loadable logo replaces the text
};

// Settings built from a text alone: enabled, dashes, no diagonals, opacity and size 1, no logo.
WatermarkSettings DefaultWatermarkSettings(std::string_view text);

// JSON form ("logoPngPath" left out when empty) and back; a member that is absent or of
// another type keeps the value of `fallback`.
base::Json WatermarkSettingsToJson(const WatermarkSettings& cfg);
WatermarkSettings WatermarkSettingsFromJson(const base::Json& obj,
                                            const WatermarkSettings& fallback);

// A new image with the watermark drawn; an unchanged copy when cfg.Enabled is false. Never
// fails: an unreadable logo falls back to the text. Safe to call from many threads.
Image ApplyWatermark(const Image& src, const WatermarkSettings& cfg);

// The decoded logo (non-premultiplied RGBA, alpha kept) from a one-entry process-wide cache
// keyed by path and modification time; null when the path is blank or the file is missing,
// empty, a folder, not an image, or 1 pixel wide or high. The image is shared read-only.
std::shared_ptr<const Image> loadCachedWatermarkLogo(std::string_view path);

}  // namespace engine
