// Photo metadata: what the reader extracts from a file.

#include <cstdio>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"
#include "engine/photo_info.h"
#include "engine/tag_store.h"
#include "tools/korvane_dev/command.h"

namespace {

// JSON keys must be strings, so numeric tags are written in decimal: tag 0x9003 becomes the key
// "36867". The caller's value function converts each entry, which lets one template serve strings,
// shorts and rationals. An empty map gives an empty object.
template <class Map, class Fn>
base::Json MapJson(const Map& m, Fn value) {
  base::Json out = base::Json::object();
  for (const auto& [tag, v] : m) out[std::to_string(tag)] = value(v);
  return out;
}

// Writes two lowercase digits per byte, high half first: 0xA7 gives 10 and 7, so "a7". The shifts
// index the digit table directly, which needs unsigned bytes.
std::string Hex(const engine::Bytes& b) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

base::Json MetadataJson(const engine::ExtractedMetadata& md) {
  base::Json j = base::Json::object();
  auto same = [](const auto& v) { return v; };
  j["Orientation"] = md.Orientation;
  j["IFD0Strings"] = MapJson(md.IFD0Strings, same);
  j["ExifStrings"] = MapJson(md.ExifStrings, same);
  j["ExifShorts"] = MapJson(md.ExifShorts, same);
  // Rationals stay as a numerator and denominator pair instead of being divided: 1/250 prints as
  // [1, 250]. That keeps the stored form exact, and a zero denominator can be shown too.
  j["ExifURationals"] = MapJson(md.ExifURationals, [](const engine::RationalU& r) {
    return base::Json::array({r.Num, r.Den});
  });
  j["ExifSRationals"] = MapJson(md.ExifSRationals, [](const engine::RationalS& r) {
    return base::Json::array({r.Num, r.Den});
  });
  // This payload is binary and need not be valid text, so it goes into the JSON as hex; the XMP
  // packet below is printed as text.
  j["IptcApp13Payload"] = Hex(md.IptcApp13Payload);
  j["XmpXML"] = std::string(engine::AsText(md.XmpXML));
  j["SensorWidth"] = md.SensorWidth;
  j["SensorHeight"] = md.SensorHeight;
  j["ExifWidth"] = md.ExifWidth;
  j["ExifHeight"] = md.ExifHeight;
  j["SonyRawType"] = md.SonyRawType;
  base::Json cands = base::Json::array();
  for (const auto& c : md.JpegCandidates) {
    cands.push_back({{"Offset", c.Offset}, {"Length", c.Length}, {"Source", c.Source}});
  }
  j["JpegCandidates"] = cands;
  return j;
}

// Runs two separate readers on the same file, so the raw tags can be compared with the texts made
// for display. Neither call hands back an error to test, so the exit code is 0 once the argument
// count is right.
int Meta(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  const std::string& path = args.positional[0];
  base::Json out = base::Json::object();
  out["ExtractedMetadata"] = MetadataJson(engine::AnalyzeTIFFFile(path));
  out["ExifUIDict"] = engine::ExifUIDictJson(engine::ExtractExifUIDict(path));
  std::printf("%s\n", base::WriteJson(out, base::JsonStyle::kIndented).c_str());
  return 0;
}

}  // namespace

KORVANE_DEV_COMMAND("meta", "FILE (source metadata and the information texts as JSON)", Meta);

namespace {

int ReadTag(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  std::printf("%s\n", engine::ReadExistingTag(args.positional[0]).c_str());
  return 0;
}

int WriteTag(const std::string& path, const std::string& text, const devtool::Args& args) {
  auto st = engine::WriteRaceTagForMediaWithMeta(
      path, text, args.get("target", std::string(engine::kDefaultTagTarget)), args.get("author"),
      args.get("copyright"));
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  // A non-empty sidecarLeft is passed on to stderr as a notice while the command still succeeds,
  // so scripts that care must look at stderr as well as the exit code.
  if (!st->sidecarLeft.empty()) std::fprintf(stderr, "%s\n", st->sidecarLeft.c_str());
  return 0;
}

// The text must be one argument, so a tag with spaces needs quoting in the shell. An empty quoted
// text does the same as clear-tag.
int Tag(const devtool::Args& args) {
  if (args.positional.size() != 2) return 2;
  return WriteTag(args.positional[0], args.positional[1], args);
}

int ClearTag(const devtool::Args& args) {
  if (args.positional.size() != 1) return 2;
  return WriteTag(args.positional[0], "", args);
}

}  // namespace

KORVANE_DEV_COMMAND("read-tag",
                    "FILE (the race tag of its shot: of a JPEG and its sidecar, the one written "
                    "last)",
                    ReadTag);
KORVANE_DEV_COMMAND("tag", "FILE TEXT [--target T] [--author A] [--copyright C]", Tag);
KORVANE_DEV_COMMAND("clear-tag", "FILE [--target T] [--author A] [--copyright C]", ClearTag);
