// The documents the real korvane program keeps inside itself: the web manifest, the logo, the
// browser icon and the user manual, each on its fixed path with any method.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "tests/api_support.h"

namespace {

using api::KorvaneApp;

// What ImageMagick's identify says of an image file, one line per frame: "format WxH depth".
std::vector<std::string> Identify(const std::string& path) {
  // The doubled backslash leaves a literal \n in the argument, which identify itself turns into a
  // line break after each frame. An icon with seven images therefore gives seven lines. The
  // channel names follow the depth, as in "PNG 1024x1024 8 srgba".
  auto out = base::RunAndCapture({"identify", "-format", "%m %wx%h %z %[channels]\\n", path}, true);
  std::vector<std::string> lines;
  // A failed run gives an empty list, so callers check the size before they index a line.
  if (!out.ok()) return lines;
  std::istringstream in(out->out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Googletest builds a new fixture for each test, so each one starts its own program. A fatal
// failure in SetUp skips the test body, which may therefore assume a running server.
class ApiDocuments : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app.Start()) << "korvane never served"; }
  KorvaneApp app;
};

// Fetches each path with GET and again with POST, then compares the two bodies. The table holds
// path and type only, because the caching rule and the length check are the same for all five
// documents.
TEST_F(ApiDocuments, EachPathServesItsFixedDocumentWithItsType) {
  struct Case {
    const char* path;
    const char* type;
  };
  constexpr Case kCases[] = {
      {"/manifest.webmanifest", "application/manifest+json; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/logo-192.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/api/manual", "application/json; charset=utf-8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto get = app.Client().Get(c.path);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(get->get_header_value("Cache-Control"), "no-store");
    // The announced length is compared with the bytes that arrived, so neither a cut body nor a
    // wrong count passes.
    EXPECT_EQ(get->get_header_value("Content-Length"), std::to_string(get->body.size()));
    // Any method gets the same bytes.
    auto post = app.Client().Post(c.path, "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    EXPECT_EQ(post->body, get->body);
  }
  EXPECT_EQ(app.Client().Get("/logo-192.png")->body, app.Client().Get("/logo.png")->body)
      << "the small logo path serves the same 1024-pixel image";
}

// The comparison is byte for byte, so key order and the absence of spaces count too. A change of
// the version in the logo's query string also has to be made here.
TEST_F(ApiDocuments, TheManifestIsExactlyTheWrittenText) {
  auto r = app.Client().Get("/manifest.webmanifest");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body,
            R"({"background_color":"#121519","display":"standalone","icons":[{"sizes":"512x512",)"
            R"("src":"/logo.png?v=1.0.0","type":"image/png"}],"id":"/","name":"Korvane by Ostrana",)"
            R"("scope":"/","short_name":"Korvane","start_url":"/","theme_color":"#10b981"})");
}

// Saves both bodies as files because identify reads from a path. The frames are checked through
// that tool first, then the icon's directory is read by hand for what the tool's lines do not
// tell.
TEST_F(ApiDocuments, LogoAndIconAreTheSizesABrowserAsksFor) {
  const std::string logo = app.root + "/logo.png";
  const std::string icon = app.root + "/favicon.ico";
  api::WriteFile(logo, app.Client().Get("/logo.png")->body);
  api::WriteFile(icon, app.Client().Get("/favicon.ico")->body);
  EXPECT_GT(api::Slurp(logo).size(), 1000u);
  EXPECT_GT(api::Slurp(icon).size(), 1000u);

  const auto logoInfo = Identify(logo);
  // Fatal, because the next check indexes the first line, which is absent when identify fails.
  ASSERT_EQ(logoInfo.size(), 1u);
  EXPECT_EQ(logoInfo[0], "PNG 1024x1024 8 srgba");

  const auto iconInfo = Identify(icon);
  std::vector<std::string> want;
  // The order is part of the expectation: the vectors are compared whole, so the frames must run
  // from 16 up to 256 pixels.
  for (int s : {16, 24, 32, 48, 64, 128, 256}) {
    want.push_back("PNG " + std::to_string(s) + "x" + std::to_string(s) + " 8 srgba");
  }
  EXPECT_EQ(iconInfo, want);

  // Every image inside the icon is PNG-compressed at 32 bits per pixel.
  const std::string ico = api::Slurp(icon);
  // An icon file starts with a 6-byte header and one 16-byte entry per image, here 6 + 7 * 16 =
  // 118 bytes. Once this holds, the directory reads below stay inside the string.
  ASSERT_GE(ico.size(), 6u + 7 * 16);
  // Icon fields are little-endian: the bytes 20 00 in hex read as 32. The cast to unsigned char
  // keeps a byte of 0x80 or more from being sign-extended into the higher bits.
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(ico[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(ico[at + 1])) << 8;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // Offset 2 holds the file's type, where 1 means icon, and offset 4 the number of images.
  EXPECT_EQ(u16(2), 1u);
  ASSERT_EQ(u16(4), 7u);
  for (size_t i = 0; i < 7; ++i) {
    // Within an entry, the bits per pixel are at byte 6 and the position of the image data at byte
    // 12. For i = 2 the entry starts at 38, so its data position is read at 50.
    const size_t entry = 6 + 16 * i;
    EXPECT_EQ(u16(entry + 6), 32u) << i;
    const size_t offset = u32(entry + 12);
    // Fatal, because substr throws when it starts past the end of the string.
    ASSERT_LT(offset + 8, ico.size());
    EXPECT_EQ(ico.substr(offset, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << i;
  }
}

// Walks both languages with one list of section ids, so a section that is missing, added or moved
// in one language fails there.
TEST_F(ApiDocuments, TheManualHasBothLanguagesWithEverySection) {
  const base::Json manual = app.Get("/api/manual");
  const std::vector<std::string> ids = {"start", "tether", "tagging", "catalog", "watermark", "shortcuts"};
  for (const char* lang : {"it", "en"}) {
    SCOPED_TRACE(lang);
    const base::Json& m = manual[lang];
    ASSERT_TRUE(m.is_object());
    EXPECT_TRUE(m["subtitle"].is_string() && !m["subtitle"].get<std::string>().empty());
    const base::Json& sections = m["sections"];
    ASSERT_TRUE(sections.is_array());
    // Fatal, since the loop and the later use of section 5 index the array by the six expected
    // ids.
    ASSERT_EQ(sections.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      const base::Json& s = sections[i];
      SCOPED_TRACE(ids[i]);
      EXPECT_EQ(s["id"], ids[i]);
      // The number is text with a leading zero, "01" to "06". Building it as "0" plus the index
      // works for fewer than ten sections.
      EXPECT_EQ(s["num"], "0" + std::to_string(i + 1));
      for (const char* text : {"title", "lead"}) {
        EXPECT_TRUE(s[text].is_string() && !s[text].get<std::string>().empty()) << text;
      }
      ASSERT_TRUE(s["blocks"].is_array());
      EXPECT_FALSE(s["blocks"].empty());
      for (const base::Json& b : s["blocks"]) {
        EXPECT_TRUE(b["heading"].is_string());
        ASSERT_TRUE(b["items"].is_array());
        EXPECT_FALSE(b["items"].empty());
        for (const base::Json& item : b["items"]) EXPECT_TRUE(item.is_string());
        // A tip is optional, but one that is present must be text.
        if (b.contains("tip")) {
          EXPECT_TRUE(b["tip"].is_string());
        }
      }
    }
    // The shortcut rows of the last section, keys as the key caps show them.
    std::vector<std::string> keys;
    for (const base::Json& row : sections[5]["shortcuts"]) {
      EXPECT_TRUE(row["desc"].is_string() && !row["desc"].get<std::string>().empty());
      keys.push_back(row["keys"].get<std::string>());
    }
    // The same key list is expected in both languages; the descriptions need only be non-empty
    // text.
    EXPECT_EQ(keys, (std::vector<std::string>{"T / C / W", "← / →", "↑ / ↓ · ↵", "1–5 / 0", "6–9 / Q",
                                              "H / X / ⌫", "Z / P / B / O", "⌘N / ⌘O / ⌘L / ⌘P",
                                              "⌘, / ? / ⌘/"}));
  }
}

}  // namespace
