// The real program against hostile input: JSON nested far deeper than any of ours, in request
// bodies and in the files it reads, never crashes it (such a body is invalid, such a file
// damaged).

#include <gtest/gtest.h>

#include "tests/api_support.h"

namespace {

using api::KorvaneApp;
using api::WriteFile;

// `levels` nested arrays around 1: far past the stack of any recursive walk.
std::string DeepArrays(int levels = 100000) {
  return std::string(static_cast<size_t>(levels), '[') + "1" +
         std::string(static_cast<size_t>(levels), ']');
}

bool Alive(const KorvaneApp& app) {
  const base::Json r = app.Get("/api/ping");
  return r.is_object() && r["ok"] == true;
}

int PostStatus(const KorvaneApp& app, const std::string& path, const std::string& body) {
  auto r = app.Client().Post(path, body, "application/json");
  return r ? r->status : 0;
}

TEST(DeepJson, BodiesNestedTooDeepAreInvalidAndTheProgramLives) {
  KorvaneApp app;
  const std::string photos = app.root + "/Gara/Studio";
  base::MakeDirs(photos);
  WriteFile(photos + "/a.jpg", api::PhotoJpeg(32, 24));
  // A 2 MB event manifest of nested arrays next to the photos.
  WriteFile(photos + "/_tg_tags_evento.json", R"({"a.jpg":)" + DeepArrays(1000000) + "}");
  app.config["ordine_discendente"] = false;
  ASSERT_TRUE(app.Start());

  // Actions read an invalid body as {}.
  const std::string actions[] = {
      R"({"a":)" + DeepArrays() + R"(,"b":1})",
      R"({"ordine_discendente":true,"tether_sort_by":)" + DeepArrays() + "}",
  };
  for (const auto& body : actions) {
    EXPECT_EQ(PostStatus(app, "/api/set-sort", body), 200);
    EXPECT_TRUE(Alive(app));
  }
  EXPECT_EQ(app.SavedConfig()["ordine_discendente"], false) << "the body was read as {}";
  // A member that is not a string is written back as text by the JSON writer.
  EXPECT_EQ(PostStatus(app, "/api/open-folder", R"({"path":)" + DeepArrays() + "}"), 200);
  EXPECT_TRUE(app.Opened().empty());
  EXPECT_TRUE(Alive(app));

  // Typed studio bodies are a 400.
  EXPECT_EQ(PostStatus(app, "/api/wm/preset", R"({"preset":)" + DeepArrays() + "}"), 400);
  EXPECT_EQ(PostStatus(app, "/api/wm/add-paths", R"({"paths":)" + DeepArrays() + "}"), 400);
  EXPECT_TRUE(Alive(app));

  // The damaged manifest adds no tag; the photo is queued.
  const base::Json queue = app.Post("/api/wm/add-paths", {{"paths", {photos}}});
  ASSERT_TRUE(queue["items"].is_array()) << queue;
  EXPECT_EQ(queue["items"].size(), 1u);
  EXPECT_TRUE(Alive(app));
  EXPECT_TRUE(app.Running());
}

TEST(DeepJson, DataFilesNestedTooDeepAreDamagedAndTheProgramStarts) {
  KorvaneApp app;
  const std::string deepMember = R"({"a":)" + DeepArrays() + "}";
  app.configText = R"({"watermark_text":"Gara","x":)" + DeepArrays() + "}";
  for (const char* name : {"watermark_preset.json", "viewer_marks.json",
                           "viewer_meta_cache.json", "favorites.json"}) {
    WriteFile(app.data + "/" + name, deepMember);
  }
  ASSERT_TRUE(app.Start());
  EXPECT_TRUE(Alive(app));
  // Each file reads as the damaged file it is: default settings and preset, empty catalogue.
  const base::Json state = app.Get("/api/state");
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["config"]["watermark_text"], "");
  const base::Json preset = app.Get("/api/wm/preset");
  EXPECT_EQ(preset["ok"], true);
  const base::Json scan = app.Post("/api/viewer/scan", {{"folder", app.master}});
  EXPECT_EQ(scan["ok"], true) << scan;
  EXPECT_TRUE(app.Running());
}

}  // namespace
