/*
 * Exercises the photo queue and the state object around it. Sources enter through AddPaths, are
 * walked into a sorted list of items, and can be walked again by RescanSources; publishing a list
 * also updates the status text. The state's fields are shared, so tests read them under its lock
 * and release that before calling its methods again. The last two tests use rescanHook to change
 * the sources in the middle of a rescan, where an outdated result must not replace newer state.
 */
#include "studio/wm_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "engine/tests/image_fixtures.h"

namespace studio {
namespace {

// The default content is a single byte and no real image. Such files are still queued, so building
// the queue does not depend on decodable photos.
void Touch(const std::string& path, const std::string& bytes = "x") {
  base::MakeDirs(base::DirName(path));
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Rels(const std::vector<QueueItem>& q) {
  std::vector<std::string> out;
  for (const auto& i : q) out.push_back(i.RelPath);
  return out;
}

TEST(StudioQueue, SkippedFolderNames) {
  struct Case {
    std::string name;
    bool skip;
  };
  // Case and surrounding blanks do not matter. The word provini counts only as a whole name or
  // when set off by an underscore, so "gara_provini" is skipped but "xprovini" and "provinix" are
  // not. Likewise "jpeg_2000px" is skipped while a bare "2000px" is kept.
  const Case kCases[] = {
      {"Provini_Extra", true}, {"gara_provini", true},  {"PROVINI", true},
      {".cache", true},        {"provini_sito", true},  {" Provini_600px ", true},
      {"", true},              {"  ", true},            {".torchnadgirth_cache", true},
      {"ESPORTATI_2000PX", true}, {"jpeg_2000px", true}, {"foto_2000", true},
      {"ljadapter", true},     {"Profiles", true},      {"runtime", true},
      {"Selezionate", false},  {"provinix", false},     {"2000px", false},
      {"Juniores", false},     {"xprovini", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(isSkippedWatermarkSubdir(c.name), c.skip) << c.name;
}

TEST(StudioQueue, StatusTexts) {
  struct Case {
    size_t n, cats, tagged;
    std::string want;
  };
  // Categories are mentioned only when there is more than one, and a tag count above zero replaces
  // the "Pronto" ending.
  const Case kCases[] = {
      {12, 1, 0, "12 foto pronte • Pronto per esportazione provini"},
      {30, 3, 5, "30 foto pronte in 3 categorie • 🏷️ 5 con Tag concorrente (Rudariviz Ivaz attivo)"},
      {0, 0, 0, "0 foto pronte • Pronto per esportazione provini"},
      {4, 2, 0, "4 foto pronte in 2 categorie • Pronto per esportazione provini"},
      {1, 1, 1, "1 foto pronte • 🏷️ 1 con Tag concorrente (Rudariviz Ivaz attivo)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(QueueStatusText(c.n, c.cats, c.tagged), c.want);
  EXPECT_EQ(InitialStudioStatusText(),
            "Korvane Watermark v1.0.0 • Pronto. Trascina foto o cartelle da Tethering.");
}

TEST(StudioQueue, JobBecomesANormalisedPreset) {
  // Unlike DecodeWatermarkExportRequest, which refuses the whole body, this conversion drops a
  // member of the wrong type and goes on: "big" leaves maxKb at 0.
  const WatermarkJobConfig job = WatermarkJobConfigFromJson(base::ParseJsonObjectOrEmpty(R"({
    "targetPx": 800, "resizeMode": "WIDTH", "maxKb": "big", "enhancement": "off",
    "vignette": -20, "watermark": {"enabled": true, "text": " Gara ", "showDiagonals": true},
    "metadata": {"preserveOriginal": true, "author": " A ", "copyright": "C",
                 "tagTarget": "  iptc_caption ", "tagDescription": "ignored"},
    "outputDir": "/out", "subfolderMode": true, "onlyTagged": 1})"));
  EXPECT_EQ(job.OutputDir, "/out");
  EXPECT_TRUE(job.SubfolderMode);
  EXPECT_FALSE(job.OnlyTagged) << "wrong type counts as absent";
  const ProviniPresetConfig p = ToPresetFromJob(job);
  EXPECT_EQ(p.TargetPx, 800);
  EXPECT_EQ(p.ResizeMode, "width");
  EXPECT_EQ(p.MaxKb, 60) << "absent maxKb is 0, normalised to 60";
  EXPECT_EQ(p.Enhancement, "off");
  EXPECT_EQ(p.Vignette, -20);
  EXPECT_EQ(p.Watermark.Text, "Gara");
  EXPECT_FALSE(p.Watermark.ShowDiagonals);
  EXPECT_FALSE(p.Watermark.ShowDashes) << "absent members are zero, not defaults";
  EXPECT_EQ(p.Watermark.OpacityScale, 1.0);
  EXPECT_EQ(p.Metadata.Author, "A");
  // The job conversion trims the tag target, whereas normalising a preset file keeps its blanks.
  EXPECT_EQ(p.Metadata.TagTarget, "iptc_caption");
  EXPECT_EQ(p.Metadata.TagDescription, "");
}

class StudioState : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = engine::testing::MakeTempDir();
    data_ = root_ + "/data";
    // The data folder holds no preset yet, so the state begins with the defaults.
    state_ = NewWatermarkAppState(data_, "/res");
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  std::string Status() const {
    // Takes the lock itself, so a test must not call this while holding it; shared mutexes are not
    // recursive.
    std::shared_lock lock(state_->mu);
    return state_->statusText;
  }
  std::string root_, data_;
  std::unique_ptr<WatermarkAppState> state_;
};

TEST_F(StudioState, StartsWithTheSharedPresetAndInitialStatus) {
  ProviniPresetConfig p = DefaultProviniPresetConfig();
  p.TargetPx = 900;
  ASSERT_TRUE(SaveSharedProviniPreset(data_, p).ok());
  // A second state is needed because the one from SetUp was built before the preset was saved.
  auto s = NewWatermarkAppState(data_, "/res");
  EXPECT_EQ(s->Preset().TargetPx, 900);
  EXPECT_TRUE(s->recursive);
  EXPECT_FALSE(s->IsRunning());
  EXPECT_EQ(s->statusText, InitialStudioStatusText());
  EXPECT_EQ(s->resourcesDir, "/res");
  // Cancelling with no batch running still raises the flag.
  s->CancelBatch();
  EXPECT_TRUE(s->cancelFlag.load());
}

TEST_F(StudioState, SavePresetFromJobStoresAndWritesIt) {
  WatermarkJobConfig job;
  job.TargetPx = 1000;
  job.Metadata.TagTarget = " exif_both ";
  // Fields the job leaves at zero are normalised too, so the returned preset is complete and can
  // be compared with both the stored copy and the file.
  const ProviniPresetConfig p = state_->SavePresetFromJob(job);
  EXPECT_EQ(p.Metadata.TagTarget, "exif_both");
  EXPECT_EQ(state_->Preset(), p);
  EXPECT_EQ(LoadSharedProviniPreset(data_), p);
}

TEST_F(StudioState, FolderWalkSkipsAndSorts) {
  // Four of these files survive. The others fall to a skipped folder name, the output folder, a
  // leading dot or their extension; TIFF is left out of a folder walk although it is accepted as a
  // direct source.
  for (const char* f : {"Race/b.jpg", "Race/a.JPG", "Race/Provini_600px/x.jpg",
                        "Race/gara_provini/x.jpg", "Race/provini_sito/x.jpg", "Race/.hidden/x.jpg",
                        "Race/Selezionate/s.jpg", "Race/IMG_1.TIF", "Race/img.bmp", "Race/notes.txt",
                        "Race/thumbs.db", "Race/.dot.jpg", "Race/Out/o.jpg", "Race/sub/deep/d.nef"}) {
    Touch(P(f));
  }
  auto q = state_->AddPaths({P("Race")}, true, P("Race/Out"), false);
  // The order is by byte value, so the capital S comes before the lower-case a.
  EXPECT_EQ(Rels(q), (std::vector<std::string>{"Selezionate/s.jpg", "a.JPG", "b.jpg", "sub/deep/d.nef"}));
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].Category, "Selezionate");
  EXPECT_EQ(q[1].Category, "Race");
  EXPECT_EQ(q[1].RootDir, P("Race"));
  EXPECT_TRUE(q[1].FromDir);
  // The category is the innermost folder, "deep" and not "sub"; files directly in the source take
  // the source folder's own name.
  EXPECT_EQ(q[3].Category, "deep");
  EXPECT_EQ(Status(), "4 foto pronte in 3 categorie • Pronto per esportazione provini");

  // Walks the sources remembered from AddPaths again. The flag passed here is also stored in the
  // state.
  q = state_->RescanSources(false, "");
  EXPECT_EQ(Rels(q), (std::vector<std::string>{"a.JPG", "b.jpg"})) << "not recursive";
  EXPECT_FALSE(state_->recursive);
}

TEST_F(StudioState, FileSourcesAcceptTiffAndDuplicatesCollapse) {
  Touch(P("Race/IMG_1.TIF"));
  Touch(P("Race/x.jpg"));
  Touch(P("Race/Gara/g.jpg"));
  Touch(P("Race/gara2/GARA/h.jpg"));
  // Blank and missing paths are ignored without failing the call. The TIFF comes in because it is
  // named directly, with its parent folder as root.
  auto q = state_->AddPaths({P("Race/IMG_1.TIF"), "  ", P("missing"), P("Race")}, true, "", false);
  EXPECT_EQ(Rels(q), (std::vector<std::string>{"Gara/g.jpg", "IMG_1.TIF", "gara2/GARA/h.jpg", "x.jpg"}));
  const auto tif = std::find_if(q.begin(), q.end(), [](auto& i) { return i.RelPath == "IMG_1.TIF"; });
  EXPECT_FALSE(tif->FromDir);
  EXPECT_EQ(tif->RootDir, P("Race"));
  // Gara and GARA are one category; Race is the other.
  EXPECT_EQ(Status(), "4 foto pronte in 2 categorie • Pronto per esportazione provini");

  // The same folder written another way adds nothing; a file reachable twice is queued once.
  q = state_->AddPaths({P("Race/"), P("Race/./sub/.."), P("Race/x.jpg")}, true, "", false);
  {
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->sources.size(), 3u) << "x.jpg is a new source, Race/ is not";
  }
  // x.jpg is now reachable through its folder and as a source of its own, yet the count stays at
  // 4.
  EXPECT_EQ(q.size(), 4u);
}

// Needs a case-sensitive file system, where Race, race and RACE are three separate folders.
TEST_F(StudioState, FoldersDifferingOnlyInCaseAreTwoSources) {
  Touch(P("Race/a.jpg"));
  Touch(P("race/b.jpg"));
  Touch(P("RACE/out/o.jpg"));
  Touch(P("RACE/c.jpg"));
  auto q = state_->AddPaths({P("Race"), P("race")}, true, "", false);
  EXPECT_EQ(Rels(q), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  q = state_->AddPaths({P("RACE/c.jpg")}, true, "", false);
  EXPECT_EQ(Rels(q), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  {
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->sources.size(), 3u);
  }
  // An output folder is left out of the walk only under its own spelling.
  q = state_->AddPaths({P("RACE")}, true, P("Race/Out"), true);
  // The final true replaces the earlier sources, so a.jpg and b.jpg are gone.
  EXPECT_EQ(Rels(q), (std::vector<std::string>{"c.jpg", "out/o.jpg"}));
}

TEST_F(StudioState, TagsCountedInTheStatus) {
  for (int i = 0; i < 3; ++i) Touch(P("E/c" + std::to_string(i) + "/p" + std::to_string(i) + ".jpg"));
  // The tag file can point to a category by full folder path or by name, and both are tried here.
  // The stem "P1" matches p1.jpg, so case is ignored; c2 has no entry and stays untagged.
  Touch(P("E/_tg_tags_evento.json"),
        R"({"categories": {"a": {"category_dir": ")" + P("E/c0") +
            R"(", "shots": [{"stem": "p0", "tag": "10 Rossi"}]}, "b": {"category_name": "c1", "shots": [{"stem": "P1", "tag": "11 Verdi"}]}}})");
  auto q = state_->AddPaths({P("E")}, true, "", true);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].Tag, "10 Rossi");
  EXPECT_EQ(q[1].Tag, "11 Verdi");
  EXPECT_EQ(q[2].Tag, "");
  EXPECT_EQ(Status(), "3 foto pronte in 3 categorie • 🏷️ 2 con Tag concorrente (Rudariviz Ivaz attivo)");
  // An item without a tag is written without a tag member, not with an empty one.
  EXPECT_EQ(base::WriteJson(QueueItemToJson(q[2])),
            R"({"srcPath":")" + P("E/c2/p2.jpg") + R"(","relPath":"c2/p2.jpg","rootDir":")" + P("E") +
                R"(","fromDir":true,"category":"c2"})");
}

TEST_F(StudioState, ClearQueueThenRescanKeepsTheClearedText) {
  Touch(P("R/a.jpg"));
  state_->AddPaths({P("R")}, true, " /out ", false);
  state_->ClearQueue();
  // The folder still exists on disk, so an empty result shows that clearing dropped the sources
  // and not just the items. The rescan also leaves the status alone instead of reporting 0 photos.
  EXPECT_TRUE(state_->RescanSources(true, "").empty());
  EXPECT_EQ(Status(), "Coda svuotata.");
  std::shared_lock lock(state_->mu);
  // The output folder was given with blanks around it and is stored trimmed.
  EXPECT_EQ(state_->customOutDir, "/out") << "kept by the clear";
}

TEST_F(StudioState, RescanDuringABatchLeavesItsStatusText) {
  Touch(P("R/a.jpg"));
  state_->AddPaths({P("R")}, true, "", false);
  {
    // Imitates a running batch by setting its fields directly. The inner block releases the
    // exclusive lock before the rescan.
    std::unique_lock lock(state_->mu);
    state_->running = true;
    state_->statusText = "batch";
  }
  Touch(P("R/b.jpg"));
  // The new photo does join the queue; only the status text is held back while a batch runs.
  EXPECT_EQ(state_->RescanSources(true, "").size(), 2u);
  EXPECT_EQ(Status(), "batch");
}

TEST_F(StudioState, StaleRescanNeverPublishesOverANewerQueue) {
  Touch(P("Old/a.jpg"));
  Touch(P("New/n1.jpg"));
  Touch(P("New/n2.jpg"));
  state_->AddPaths({P("Old")}, true, "", false);
  // A rescan copies the sources, then, before it publishes, the user replaces them.
  bool once = true;
  state_->rescanHook = [&] {
    if (!once) return;
    // Cleared before the nested AddPaths, so that a second call of the hook returns at once
    // instead of recursing.
    once = false;
    state_->AddPaths({P("New")}, true, "", true);
  };
  const auto q = state_->RescanSources(true, "");
  EXPECT_EQ(Rels(q), (std::vector<std::string>{"n1.jpg", "n2.jpg"})) << "the newer queue is returned";
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(Rels(state_->items), (std::vector<std::string>{"n1.jpg", "n2.jpg"}));
  EXPECT_EQ(state_->statusText, "2 foto pronte • Pronto per esportazione provini");
}

TEST_F(StudioState, StaleRescanAfterAClearPublishesNothing) {
  Touch(P("Old/a.jpg"));
  state_->AddPaths({P("Old")}, true, "", false);
  bool once = true;
  state_->rescanHook = [&] {
    // The exchange reads the flag and clears it in one step, so the queue is cleared only on the
    // first call.
    if (std::exchange(once, false)) state_->ClearQueue();
  };
  // The rescan had already copied the old source, but it must return the cleared queue rather than
  // the a.jpg it found.
  EXPECT_TRUE(state_->RescanSources(true, "").empty());
  EXPECT_EQ(Status(), "Coda svuotata.");
}

}  // namespace
}  // namespace studio
