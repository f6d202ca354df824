/*
 * Checks how request bodies become structs. Decoding is strict about types: a wrong type, a
 * fraction or overflow in an integer, or invalid UTF-8 refuses the whole body with an empty
 * optional. It is lenient about presence: absent and null members become zero values and unknown
 * members are ignored. Decoders neither trim nor clamp; that is left to NormalizeProviniPreset,
 * which the preset tests call on the decoded result.
 */
#include "studio/wm_requests.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "studio/json_members.h"

namespace studio {
namespace {

TEST(StudioRequests, WholeIntsRefuseFractionsAndOverflow) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // What counts is the value, not the notation: 600.0 and 1e2 are whole. The limits need exact
  // integer handling, because a double cannot hold 9223372036854775807 and rounds it to
  // 9223372036854775808, which must be refused. 9.3e18 is whole but lies above that limit too.
  const Case kCases[] = {
      {"7", 7},
      {"-3", -3},
      {"600.0", 600},
      {"1e2", 100},
      {"-0.0", 0},
      {"7.5", std::nullopt},
      {"-0.001", std::nullopt},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"9.3e18", std::nullopt},
      {"-1e300", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto v = base::ParseJson(c.text);
    // Each text is valid JSON by itself, so a nullopt further down comes from JsonWholeInt and not
    // from the parser.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(JsonWholeInt(*v), c.want);
  }
}

TEST(StudioRequests, DecodeAFullExportBody) {
  // Nearly every member gets a value that differs from zero, so a field the decoder forgot would
  // show up. The members "someday" and "unknown" sit at different depths and must not cause a
  // refusal.
  const auto r = DecodeWatermarkExportRequest(R"({
    "job": {"targetPx": 800, "resizeMode": "width", "maxKb": 120, "enhancement": "low",
            "vignette": -20,
            "watermark": {"enabled": true, "text": "Gara", "showDashes": true,
                          "opacityScale": 0.8, "sizeScale": 1.25, "logoPngPath": "/l.png"},
            "metadata": {"preserveOriginal": true, "author": "A", "copyright": "C",
                         "tagTarget": "iptc_all"},
            "outputDir": "/tmp/o", "subfolderMode": true, "subfolderName": "P",
            "preserveTree": true, "filenameSuffix": "_p", "onlyTagged": true,
            "overwrite": true, "someday": [1, {"x": 2}]},
    "openWhenDone": true, "regenerate": true, "unknown": "ignored"})");
  ASSERT_TRUE(r.has_value());
  const WatermarkJobConfig& j = r->Job;
  EXPECT_EQ(j.TargetPx, 800);
  EXPECT_EQ(j.ResizeMode, "width");
  EXPECT_EQ(j.MaxKb, 120);
  EXPECT_EQ(j.Enhancement, "low");
  EXPECT_EQ(j.Vignette, -20);
  EXPECT_TRUE(j.Watermark.Enabled);
  EXPECT_EQ(j.Watermark.Text, "Gara");
  // showDiagonals is the watermark member left out of the body, so it reads as false.
  EXPECT_FALSE(j.Watermark.ShowDiagonals);
  EXPECT_TRUE(j.Watermark.ShowDashes);
  EXPECT_EQ(j.Watermark.OpacityScale, 0.8);
  EXPECT_EQ(j.Watermark.SizeScale, 1.25);
  EXPECT_EQ(j.Watermark.LogoPngPath, "/l.png");
  EXPECT_TRUE(j.Metadata.PreserveOriginal);
  EXPECT_EQ(j.Metadata.Author, "A");
  EXPECT_EQ(j.Metadata.Copyright, "C");
  EXPECT_EQ(j.Metadata.TagTarget, "iptc_all");
  EXPECT_EQ(j.OutputDir, "/tmp/o");
  EXPECT_TRUE(j.SubfolderMode);
  EXPECT_EQ(j.SubfolderName, "P");
  EXPECT_TRUE(j.PreserveTree);
  EXPECT_EQ(j.FilenameSuffix, "_p");
  EXPECT_TRUE(j.OnlyTagged);
  EXPECT_TRUE(j.Overwrite);
  EXPECT_TRUE(r->OpenWhenDone);
  EXPECT_TRUE(r->Regenerate);
}

TEST(StudioRequests, AbsentAndNullMembersAreZero) {
  // A body of bare null counts as an empty object, and a null job or watermark as one with nothing
  // set.
  for (const char* body : {"{}", "null", R"({"job": null, "openWhenDone": null})",
                           R"({"job": {"watermark": null, "metadata": null, "targetPx": null}})"}) {
    SCOPED_TRACE(body);
    const auto r = DecodeWatermarkExportRequest(body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Job.TargetPx, 0);
    EXPECT_FALSE(r->Job.Watermark.Enabled);
    // Zero rather than the preset default of 1: decoding alone does not apply defaults.
    EXPECT_EQ(r->Job.Watermark.OpacityScale, 0);
    EXPECT_FALSE(r->Job.Metadata.PreserveOriginal);
    EXPECT_FALSE(r->OpenWhenDone);
    EXPECT_FALSE(r->Regenerate);
  }
  const auto add = DecodeWatermarkAddPathsRequest(R"({"paths": null, "recursive": null})");
  ASSERT_TRUE(add.has_value());
  EXPECT_TRUE(add->Paths.empty());
  // Being optional, Recursive keeps "not given" apart from an explicit false, which the plain bool
  // members cannot do.
  EXPECT_FALSE(add->Recursive.has_value()) << "the route reads this as true";
}

TEST(StudioRequests, MalformedBodiesAreRefused) {
  // Names the decoder that a case is sent to, so that one table can cover all four.
  enum Which { kExport, kPreview, kAddPaths, kPreset };
  struct Case {
    Which which;
    std::string body;
  };
  // The last group breaks UTF-8 in different ways: FF and FE never occur in it, C3 needs a
  // following byte that is missing, and ED A0 80 spells a surrogate. The FE case sits in the name
  // of an unknown member, so names are checked even where the member itself would be ignored.
  const Case kCases[] = {
      // Not one JSON object.
      {kExport, ""},
      {kExport, "   "},
      {kPreview, "{"},
      {kAddPaths, "[1, 2]"},
      {kPreset, "5"},
      {kPreset, "\"text\""},
      {kExport, R"({"job": {}} trailing)"},
      // A member of the wrong type, at any depth.
      {kExport, R"({"job": 5})"},
      {kExport, R"({"job": {"targetPx": "600"}})"},
      {kExport, R"({"openWhenDone": "yes"})"},
      {kExport, R"({"regenerate": 1})"},
      {kExport, R"({"job": {"watermark": {"enabled": 1}}})"},
      {kExport, R"({"job": {"watermark": []}})"},
      {kPreview, R"({"job": {"metadata": {"author": false}}})"},
      {kPreview, R"({"index": "2"})"},
      {kAddPaths, R"({"paths": "/a"})"},
      {kAddPaths, R"({"paths": ["/a", 7]})"},
      {kAddPaths, R"({"recursive": "true"})"},
      {kAddPaths, R"({"customOutDir": []})"},
      {kPreset, R"({"maxKb": "60"})"},
      {kPreset, R"({"metadata": {"preserveOriginal": "true"}})"},
      // A fraction or an out-of-range number where an integer is wanted.
      {kExport, R"({"job": {"targetPx": 600.5}})"},
      {kPreview, R"({"index": 1.5})"},
      {kPreview, R"({"index": 9223372036854775808})"},
      {kPreset, R"({"vignette": -0.5})"},
      {kPreset, R"({"maxKb": 1e300})"},
      // Text that is not UTF-8.
      {kExport, "{\"job\": {\"resizeMode\": \"w\xFF\"}}"},
      {kAddPaths, "{\"paths\": [\"/a\xC3\"]}"},
      {kPreset, "{\"watermark\": {\"text\": \"\xED\xA0\x80\"}}"},
      {kPreview, "{\"\xFE\": 1}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    switch (c.which) {
      case kExport: EXPECT_FALSE(DecodeWatermarkExportRequest(c.body).has_value()); break;
      case kPreview: EXPECT_FALSE(DecodeWatermarkPreviewRequest(c.body).has_value()); break;
      case kAddPaths: EXPECT_FALSE(DecodeWatermarkAddPathsRequest(c.body).has_value()); break;
      case kPreset: EXPECT_FALSE(DecodeProviniPresetRequest(c.body).has_value()); break;
    }
  }
}

TEST(StudioRequests, PreviewAndAddPathsBodies) {
  auto p = DecodeWatermarkPreviewRequest(R"({"index": 3.0, "job": {"targetPx": 1e3}})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Index, 3) << "a whole number written as a float is still whole";
  EXPECT_EQ(p->Job.TargetPx, 1000);
  p = DecodeWatermarkPreviewRequest(R"({"index": -1})");
  ASSERT_TRUE(p.has_value());
  // A negative index is a valid integer and passes; decoding does not check it against any queue.
  EXPECT_EQ(p->Index, -1);

  const auto a = DecodeWatermarkAddPathsRequest(
      R"({"paths": ["/a b/c", null, "", "/é"], "recursive": false, "customOutDir": " /o ",
          "replace": true})");
  ASSERT_TRUE(a.has_value());
  // A null entry becomes an empty string instead of being dropped, so positions match the request.
  // The é arrives as its two UTF-8 bytes.
  EXPECT_EQ(a->Paths, (std::vector<std::string>{"/a b/c", "", "", "/\xC3\xA9"}));
  // Comparing an optional with false holds only if a value is present, so this also proves that
  // the member was read.
  EXPECT_EQ(a->Recursive, false);
  EXPECT_EQ(a->CustomOutDir, " /o ");
  EXPECT_TRUE(a->Replace);
}

TEST(StudioRequests, AnEmptyPresetBodyNormalisesFromZero) {
  const auto p = DecodeProviniPresetRequest("{}");
  ASSERT_TRUE(p.has_value());
  // Normalising can repair a zero number or an empty mode, since those are not valid settings. It
  // cannot tell a missing flag or author from one deliberately left off or blank, so these stay
  // false and empty.
  const ProviniPresetConfig n = NormalizeProviniPreset(*p);
  EXPECT_EQ(n.TargetPx, 600);
  EXPECT_EQ(n.MaxKb, 60);
  EXPECT_EQ(n.Enhancement, "low");
  EXPECT_EQ(n.ResizeMode, "long_edge");
  EXPECT_FALSE(n.Watermark.Enabled);
  EXPECT_FALSE(n.Watermark.ShowDashes);
  EXPECT_EQ(n.Watermark.OpacityScale, 1.0);
  EXPECT_FALSE(n.Metadata.PreserveOriginal);
  EXPECT_EQ(n.Metadata.Author, "");

  const auto q = DecodeProviniPresetRequest(
      R"({"targetPx": 900, "watermark": {"text": " Gara "}, "metadata": {"author": "Me"}})");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->TargetPx, 900);
  // The blanks survive because this result has not been normalised.
  EXPECT_EQ(q->Watermark.Text, " Gara ");
  EXPECT_FALSE(q->Watermark.Enabled) << "members not given are zero, not the defaults";
  EXPECT_EQ(q->Metadata.Author, "Me");
  EXPECT_EQ(q->Metadata.Copyright, "");
}

}  // namespace
}  // namespace studio
