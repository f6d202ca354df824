/*
 * Collects what the interface shows about a photo: camera, lens, exposure, date, pixel size, file
 * size and a one-line summary. ExtractExifUIDict reads the metadata once, turns the raw ratios
 * into display text with the format functions, and asks the headerSize callback for dimensions
 * only when the metadata has none. Missing values travel as empty strings, which are then left out
 * of both the fields and the summary. ExifUIDictJson turns the result into JSON.
 */
#include "engine/photo_info.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "engine/decode.h"
#include "engine/files.h"

namespace engine {

namespace {

namespace tt = tiff_tag;

std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string FormatInt(const char* fmt, long long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// A zero numerator counts as missing too, which also keeps the 1 / *v in formatShutterRatio from
// dividing by zero.
std::optional<double> Ratio(RationalU r) {
  if (r.Num == 0 || r.Den == 0) return std::nullopt;
  return static_cast<double>(r.Num) / static_cast<double>(r.Den);
}

long long Round(double v) {
  return static_cast<long long>(std::round(v));
}

}  // namespace

// From one second up, the time is shown in seconds, without decimals when within 0.05 of a whole
// number: 25/10 gives "2.5s", 2/1 gives "2s". Shorter times become a rounded reciprocal, so 1/250
// gives "1/250s".
std::string formatShutterRatio(RationalU r) {
  auto v = Ratio(r);
  if (!v) return "";
  if (*v >= 1) {
    if (std::fabs(*v - std::round(*v)) < 0.05) return FormatInt("%llds", Round(*v));
    return Format("%.1fs", *v);
  }
  return FormatInt("1/%llds", std::max(1LL, Round(1 / *v)));
}

std::string formatApertureRatio(RationalU r) {
  auto v = Ratio(r);
  if (!v || *v <= 0) return "";
  // Near-whole values drop the decimal: 8/1 gives "f/8", 28/10 gives "f/2.8".
  if (std::fabs(*v - std::round(*v)) < 0.05) return FormatInt("f/%lld", Round(*v));
  return Format("f/%.1f", *v);
}

std::string formatFocalRatio(RationalU r) {
  auto v = Ratio(r);
  if (!v) return "";
  return FormatInt("%lldmm", Round(*v));
}

ExifUIDict ExtractExifUIDict(const std::string& path, const ImageHeaderSizeFn& headerSize) {
  ExifUIDict d;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return d;
  // Units of 1048576 bytes, rounded to two decimals: 5000000 bytes give 4.77.
  d.SizeMB = std::round(static_cast<double>(st.st_size) / 1048576.0 * 100) / 100;

  ExtractedMetadata md = AnalyzeTIFFFile(path);
  auto text = [](const std::map<std::uint16_t, std::string>& m, std::uint16_t tag) {
    auto it = m.find(tag);
    return it == m.end() ? std::string() : it->second;
  };
  auto rational = [&](std::uint16_t tag) {
    auto it = md.ExifURationals.find(tag);
    return it == md.ExifURationals.end() ? RationalU{} : it->second;
  };
  const std::string model = text(md.IFD0Strings, tt::kModel);
  const std::string lens = text(md.ExifStrings, tt::kLensModel);
  const std::string focal = formatFocalRatio(rational(tt::kFocalLength));
  const std::string aperture = formatApertureRatio(rational(tt::kFNumber));
  const std::string shutter = formatShutterRatio(rational(tt::kExposureTime));
  std::string iso;
  if (auto it = md.ExifShorts.find(tt::kISO); it != md.ExifShorts.end() && it->second != 0) {
    iso = FormatInt("ISO %lld", it->second);
  }
  std::string date = text(md.ExifStrings, tt::kDateTimeOriginal);
  if (date.empty()) date = text(md.IFD0Strings, tt::kDateTime);

  // Widened before multiplying so that large dimensions can't overflow int. The pair with the
  // larger area wins, and a tie goes to the sensor size.
  long long exifArea = static_cast<long long>(md.ExifWidth) * md.ExifHeight;
  long long sensorArea = static_cast<long long>(md.SensorWidth) * md.SensorHeight;
  int w = exifArea > sensorArea ? md.ExifWidth : md.SensorWidth;
  int h = exifArea > sensorArea ? md.ExifHeight : md.SensorHeight;
  // Raw files never reach the callback, whatever their metadata lacks. If it finds no size either,
  // w and h stay as they were and Dimensions is not set.
  if ((w == 0 || h == 0) && headerSize &&
      !rawExtensions().count(base::AsciiLower(base::Extension(path)))) {
    if (auto size = headerSize(path)) std::tie(w, h) = *size;
  }

  // An empty value leaves the field as ExifUIDict initialises it.
  auto set = [](std::string& field, const std::string& v) {
    if (!v.empty()) field = v;
  };
  set(d.Model, model);
  set(d.Lens, lens);
  set(d.Focal, focal);
  set(d.Aperture, aperture);
  set(d.Shutter, shutter);
  set(d.ISO, iso);
  set(d.DateTime, date);
  if (w > 0 && h > 0) d.Dimensions = FormatInt("%lld", w) + " x " + FormatInt("%lld", h);
  d.RawFormat = md.SonyRawType;

  std::vector<std::string> parts;
  // Built from the local strings rather than the fields of d, so a field's initial value can't
  // slip into the summary. The cast gives the list a single element type, since iso, unlike the
  // others, is not const.
  for (const std::string* p :
       {&model, &focal, &aperture, &shutter, static_cast<const std::string*>(&iso)}) {
    if (!p->empty()) parts.push_back(*p);
  }
  if (md.SonyRawType == "Compressed HQ") parts.push_back("[Compressed HQ]");
  for (size_t i = 0; i < parts.size(); ++i) d.Summary += (i ? " | " : "") + parts[i];
  return d;
}

ExifUIDict ExtractExifUIDict(const std::string& path) {
  return ExtractExifUIDict(path, [](const std::string& p) -> std::optional<std::pair<int, int>> {
    auto config = decodeImageConfigFile(p);
    if (!config.ok()) return std::nullopt;
    return std::pair{config->width, config->height};
  });
}

base::Json ExifUIDictJson(const ExifUIDict& d) {
  base::Json j = base::Json::object();
  j["model"] = d.Model;
  j["lens"] = d.Lens;
  j["focal"] = d.Focal;
  j["aperture"] = d.Aperture;
  j["shutter"] = d.Shutter;
  j["iso"] = d.ISO;
  j["datetime"] = d.DateTime;
  j["dimensions"] = d.Dimensions;
  j["size_mb"] = d.SizeMB;
  j["summary"] = d.Summary;
  // The one optional key; the others are written even when their value is empty.
  if (!d.RawFormat.empty()) j["raw_format"] = d.RawFormat;
  return j;
}

}  // namespace engine
