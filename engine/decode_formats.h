#pragma once
// The per-format decoders behind the registry of decode.h (internal to the engine).

#include <cstdint>
#include <span>

#include "base/result.h"
#include "engine/decode.h"
#include "engine/image.h"

namespace engine {

using ByteSpan = std::span<const std::uint8_t>;

base::Result<ImageConfig> jpegConfig(ByteSpan bytes);
base::Result<Image> decodeJpeg(ByteSpan bytes, int minSide);

base::Result<ImageConfig> pngConfig(ByteSpan bytes);
base::Result<Image> decodePng(ByteSpan bytes);

base::Result<ImageConfig> gifConfig(ByteSpan bytes);
base::Result<Image> decodeGif(ByteSpan bytes);

base::Result<ImageConfig> bmpConfig(ByteSpan bytes);
base::Result<Image> decodeBmp(ByteSpan bytes);

base::Result<ImageConfig> tiffConfig(ByteSpan bytes);
base::Result<Image> decodeTiff(ByteSpan bytes);

base::Result<ImageConfig> webpConfig(ByteSpan bytes);
base::Result<Image> decodeWebp(ByteSpan bytes);

// Allocates a w x h image, or returns false when memory runs out.
bool TryAllocImage(Image& img, int width, int height);

// The reduction (1, 2, 4 or 8) at which a width x height JPEG may be decoded when the caller
// scales the result with ResizeMaxSide(minSide): the largest whose image still covers that
// result on both sides and yields exactly the same result size.
int chooseJpegScaleDenom(int width, int height, int minSide);

}  // namespace engine
