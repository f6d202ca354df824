// The last-resort decoders of the loader: HEIF/HEIC through libheif and camera RAW through
// LibRaw, both in process. Neither turns the picture itself; the orientation they report is
// applied once, here.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>
#include <libraw/libraw.h>

#include "base/read_file.h"
#include "engine/decode_formats.h"
#include "engine/loader.h"
#include "engine/orientation.h"
#include "engine/resize.h"

namespace engine {
namespace {

base::Error ToolError(std::string_view what, std::string_view detail) {
  return base::Error{"errore libheif/LibRaw: " + std::string(what) + " (" + std::string(detail) + ")"};
}

// ISO base media files whose brand names a HEIF still image.
bool LooksLikeHeif(const std::string& path) {
  auto head = base::ReadFileHead(path, 12);
  return head.ok() && head->size() == 12 &&
         heif_check_filetype(reinterpret_cast<const std::uint8_t*>(head->data()), 12) !=
             heif_filetype_no;
}

struct HeifContext {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  ~HeifContext() {
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    if (options) heif_decoding_options_free(options);
    if (ctx) heif_context_free(ctx);
  }
};

// The EXIF block of a HEIF item: a 32-bit offset to the TIFF header, then the TIFF data.
ExtractedMetadata HeifExif(heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) {
    return NewExtractedMetadata();
  }
  const size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > 64 * 1024 * 1024) return NewExtractedMetadata();
  std::vector<std::uint8_t> block(size);
  if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) {
    return NewExtractedMetadata();
  }
  const std::uint64_t skip = 4 + (std::uint64_t(block[0]) << 24 | std::uint64_t(block[1]) << 16 |
                                  std::uint64_t(block[2]) << 8 | block[3]);
  if (skip >= block.size()) return NewExtractedMetadata();
  return ExtractSourceMetadataFromBytes(std::span<const std::uint8_t>(block).subspan(skip));
}

base::Result<LoadedPhoto> DecodeHeif(const std::string& path) {
  HeifContext h;
  if (!h.ctx || !h.options) return ToolError("libheif", "memoria insufficiente");
  heif_error err = heif_context_read_from_file(h.ctx, path.c_str(), nullptr);
  if (err.code != heif_error_Ok) return ToolError("libheif", err.message);
  err = heif_context_get_primary_image_handle(h.ctx, &h.handle);
  if (err.code != heif_error_Ok) return ToolError("libheif", err.message);
  const int w = heif_image_handle_get_ispe_width(h.handle);
  const int hh = heif_image_handle_get_ispe_height(h.handle);
  if (std::string msg = CheckDecodeSize(w, hh); !msg.empty()) return base::Error{msg};
  // Rotation boxes are ignored: the EXIF orientation is applied below, once.
  h.options->ignore_transformations = 1;
  err = heif_decode_image(h.handle, &h.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          h.options);
  if (err.code != heif_error_Ok) return ToolError("libheif", err.message);
  int stride = 0;
  const std::uint8_t* data =
      heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
  const int iw = heif_image_get_width(h.image, heif_channel_interleaved);
  const int ih = heif_image_get_height(h.image, heif_channel_interleaved);
  if (!data || iw <= 0 || ih <= 0) return ToolError("libheif", "immagine vuota");
  Image img;
  if (!TryAllocImage(img, iw, ih)) return base::Error{std::string(kErrOutOfMemory)};
  for (int y = 0; y < ih; ++y) {
    std::memcpy(img.row(y), data + static_cast<std::ptrdiff_t>(y) * stride, img.stride());
  }
  return LoadedPhoto{std::move(img), HeifExif(h.handle)};
}

// LibRaw's flip code as an EXIF orientation.
int OrientationOfFlip(int flip) {
  switch (flip) {
    case 3:
      return 3;
    case 5:
      return 8;
    case 6:
      return 6;
    default:
      return 1;
  }
}

// LibRaw reports damaged data (a short read, corrupt compressed data) through this callback and
// goes on decoding; its count is read back after unpacking. Printing is left to our caller.
void IgnoreDataError(void*, const char*, const int) {}

base::Result<LoadedPhoto> DecodeRaw(const std::string& path, int size) {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->set_dataerror_handler(IgnoreDataError, nullptr);
  auto& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.output_bps = 8;
  p.user_flip = 0;  // rows as stored; turned once below
  int rc = raw->open_file(path.c_str());
  if (rc != LIBRAW_SUCCESS) return ToolError("libraw", libraw_strerror(rc));
  const auto& s = raw->imgdata.sizes;
  if (std::string msg = CheckDecodeSize(s.width, s.height); !msg.empty()) return base::Error{msg};
  // Half size is plenty when the result is scaled down to `size` anyway.
  if (std::max(s.width, s.height) / 2 >= size) p.half_size = 1;
  const int orientation = OrientationOfFlip(s.flip);
  if ((rc = raw->unpack()) != LIBRAW_SUCCESS) return ToolError("libraw", libraw_strerror(rc));
  // A picture decoded from damaged data is meaningless (flat black or white, or memory the
  // decoder never filled): the file is not decodable.
  if (raw->error_count() > 0) return ToolError("libraw", "dati RAW danneggiati");
  if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS)
    return ToolError("libraw", libraw_strerror(rc));
  libraw_processed_image_t* out = raw->dcraw_make_mem_image(&rc);
  if (!out) return ToolError("libraw", libraw_strerror(rc));
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(
      out, [](libraw_processed_image_t* o) { LibRaw::dcraw_clear_mem(o); });
  if (out->type != LIBRAW_IMAGE_BITMAP || out->bits != 8 ||
      (out->colors != 3 && out->colors != 1)) {
    return ToolError("libraw", "formato di uscita inatteso");
  }
  Image img;
  if (!TryAllocImage(img, out->width, out->height))
    return base::Error{std::string(kErrOutOfMemory)};
  const std::uint8_t* src = out->data;
  const int colors = out->colors;
  for (size_t i = 0, n = static_cast<size_t>(out->width) * out->height; i < n; ++i) {
    for (int c = 0; c < 3; ++c) img.pixels[4 * i + c] = src[i * colors + (colors == 3 ? c : 0)];
  }
  ExtractedMetadata meta = NewExtractedMetadata();
  meta.Orientation = orientation;
  return LoadedPhoto{std::move(img), std::move(meta)};
}

}  // namespace

base::Result<LoadedPhoto> decodeViaHeifOrLibRaw(const std::string& path, int minPx) {
  const int size = std::max(minPx, 1200);
  // Both libraries open the path themselves: only a regular file gets that far.
  if (auto f = base::OpenForReading(path, UINT64_MAX); !f.ok()) return base::Error{f.error()};
  base::Result<LoadedPhoto> r = LooksLikeHeif(path) ? DecodeHeif(path) : DecodeRaw(path, size);
  if (!r.ok()) return r;
  Image img = ResizeMaxSide(flattenWhiteRGBA(std::move(r->image)), size);
  r->image = applyOrientationRGBA(std::move(img), r->meta.Orientation);
  return r;
}

}  // namespace engine
