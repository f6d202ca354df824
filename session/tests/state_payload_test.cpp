/*
 * Checks the two JSON documents built from an AppState: the full state payload and the smaller
 * heartbeat. Most tests put a photo list straight into the state's members under its exclusive
 * lock, raise stateVersion before letting go, then build a document. They compare parsed values,
 * or the raw text where the exact written form matters. Catalogue marks take another way in,
 * through the state's viewer, and are joined to the photos when the payload is built.
 */
#include "session/state_payload.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "base/carried_name.h"
#include "base/json.h"
#include "base/paths.h"
#include "session/app_state.h"
#include "session/photo_path.h"
#include "session/tests/state_fixtures.h"

namespace session {
namespace {

// One listed photo as a test describes it. The defaults stand for an untagged 1 MB file without
// copy or proof, so a case spells out only what it is about. Initialisers go by position:
// {"1.jpg", "101"} fills rel and then tag, so a new member belongs at the end.
struct Photo {
  std::string rel;
  std::string tag{};
  double sizeMB = 1;
  std::int64_t mtimeNs = 0;
  bool has2000 = false;
  bool hasProvino = false;
};

// Collects the names of an object's members so that a test can compare the whole set: an extra
// member fails the comparison just as a lost one does.
std::vector<std::string> Keys(const base::Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class StatePayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in this buffer and creates the folder, which gives each test a
    // root of its own.
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/payload.XXXXXX";
    root_ = mkdtemp(tmpl.data());
    master_ = root_ + "/Master";
    state_ = testing::NewStateOnMaster(root_ + "/data", master_);
  }

  // Publishes a photo list as a scan would, and increments the state version.
  void SetPhotos(const std::vector<Photo>& photos) {
    // The list and its four maps change under one exclusive hold, so a reader taking the lock
    // cannot see the new photos with the old tags.
    std::unique_lock lock(state_->mu);
    state_->immagini.clear();
    state_->fileMeta.clear();
    state_->tagsSalvati.clear();
    state_->foto2000Salvate.clear();
    state_->fotoProvSalvate.clear();
    for (const auto& p : photos) {
      state_->immagini.push_back(p.rel);
      FileMetaInfo info;
      info.sizeMB = p.sizeMB;
      info.mtimeNs = p.mtimeNs;
      state_->fileMeta[p.rel] = info;
      // Nothing set means no entry: an untagged photo is absent from the map and not stored with
      // an empty tag, and the two flags below work the same way.
      if (!p.tag.empty()) state_->tagsSalvati[p.rel] = p.tag;
      if (p.has2000) state_->foto2000Salvate[p.rel] = true;
      if (p.hasProvino) state_->fotoProvSalvate[p.rel] = true;
    }
    // Raised while the lock is still held, so whoever sees the new version also sees the new list.
    ++state_->stateVersion;
  }
  // Leaves stateVersion alone. The order tests call this between payloads, so the payload has to
  // follow the sort settings even when the version has not moved.
  void SetSort(const std::string& by, bool descending) {
    std::unique_lock lock(state_->mu);
    state_->config.tetherSortBy = by;
    state_->config.ordineDiscendente = descending;
  }

  base::Json State() {
    const std::string text = BuildStatePayload(*state_);
    // A function that returns a value cannot use ASSERT, so a text that does not parse is recorded
    // as a failure and an empty object is returned in its place.
    auto doc = base::ParseJson(text);
    EXPECT_TRUE(doc.has_value()) << text;
    return doc.value_or(base::Json::object());
  }
  base::Json Heartbeat() {
    const std::string text = BuildHeartbeatPayload(*state_);
    auto doc = base::ParseJson(text);
    EXPECT_TRUE(doc.has_value()) << text;
    return doc.value_or(base::Json::object());
  }
  std::vector<std::string> RelPaths(const base::Json& doc) {
    std::vector<std::string> out;
    for (const auto& p : doc["photos"]) out.push_back(p["rel_path"].get<std::string>());
    return out;
  }

  std::string root_, master_;
  std::unique_ptr<AppState> state_;
};

TEST_F(StatePayloadTest, AnEmptyMasterFolderGivesEmptyListsZeroCountersAndSortedKeys) {
  // Kept beside the parsed document to check the written form itself, such as an empty photo list
  // sent as [] and not as null.
  const std::string text = BuildStatePayload(*state_);
  const base::Json doc = State();
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{
                           "app_version", "config", "enhancement_presets", "excel",
                           "excel_version", "job_2000", "job_provini", "kpi", "newest_file", "ok", "photos", "platform",
                           "raw_engine_label", "rawpy_available", "sony_online", "sony_status",
                           "state_version", "tag_counts", "talvex_lut_ready", "update", "version",
                           "wm_batch"}));
  // With no photos the percentages are 0, although the total they are divided by is 0 too.
  EXPECT_NE(text.find(R"("kpi":{"percent_2000":0,"percent_provini":0,"percent_taggate":0,)"
                      R"("totale_2000":0,"totale_foto":0,"totale_mb":0,"totale_provini":0,)"
                      R"("totale_taggate":0})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("photos":[],)"), std::string::npos);
  EXPECT_NE(text.find(R"("tag_counts":{},)"), std::string::npos);
  // Unlike the photo list, the columns and rows of a competitor list that was never loaded are
  // null.
  EXPECT_NE(text.find(R"("excel":{"filename":"","columns":null,"rows":null,"error":""},)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("excel_tag_cols":[],)"), std::string::npos);
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["platform"], "linux");
  EXPECT_EQ(doc["version"], "1.0.0");
  EXPECT_EQ(doc["app_version"], "1.0.0");
  EXPECT_EQ(doc["rawpy_available"], true);
  EXPECT_EQ(doc["raw_engine_label"], std::string(kRawEngineLabel));
  EXPECT_EQ(doc["talvex_lut_ready"], true);
  EXPECT_EQ(doc["enhancement_presets"].size(), 4u);
  EXPECT_EQ(doc["enhancement_presets"][0]["key"], "off");
  EXPECT_EQ(doc["state_version"], 1);
  EXPECT_EQ(doc["newest_file"], "");
  EXPECT_EQ(doc["config"]["cartella_remote"], master_);
  EXPECT_EQ(doc["job_2000"]["status"], "idle");
  EXPECT_TRUE(doc["update"].is_object());
  EXPECT_EQ(text.back(), '}');

  const base::Json beat = Heartbeat();
  EXPECT_EQ(Keys(beat), (std::vector<std::string>{"app_version", "job_2000", "job_provini", "kpi",
                                                  "newest_file", "ok", "platform", "sony_online",
                                                  "sony_status", "state_version", "update"}));
  // The heartbeat's counters leave out totale_mb, which only the full payload carries.
  EXPECT_EQ(Keys(beat["kpi"]),
            (std::vector<std::string>{"percent_2000", "percent_provini", "percent_taggate",
                                      "totale_2000", "totale_foto", "totale_provini",
                                      "totale_taggate"}));
  EXPECT_EQ(beat["sony_status"], doc["sony_status"]);
  EXPECT_EQ(beat["update"], doc["update"]);
}

TEST_F(StatePayloadTest, CountersArePercentagesRoundedHalfAwayFromZero) {
  struct Case {
    int photos, tagged, with2000, withProvini;
    std::vector<double> sizes;  // the first photos' sizes, the rest 0
    int wantTagged, want2000, wantProvini;
    double wantMB;
  };
  // Sizes are added first and the sum is rounded to one decimal. In the second row 1.24 + 1.32 =
  // 2.56 gives 2.6, while rounding each size first would give 1.2 + 1.3 = 2.5. In the last row
  // three times 0.05 gives 0.2 and not 0.3.
  const Case kCases[] = {
      {3, 1, 0, 3, {}, 33, 0, 100, 0},
      {3, 2, 1, 0, {1.24, 1.32}, 67, 33, 0, 2.6},
      {8, 1, 3, 5, {0.04}, 13, 38, 63, 0},  // 12.5, 37.5 and 62.5 go up
      {1, 1, 1, 1, {24.46}, 100, 100, 100, 24.5},
      {6, 0, 0, 0, {0.05, 0.05, 0.05}, 0, 0, 0, 0.2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.photos << " photos, " << c.tagged << " tagged");
    std::vector<Photo> photos;
    for (int i = 0; i < c.photos; ++i) {
      Photo p;
      p.rel = "P" + std::to_string(i) + ".JPG";
      // Flags are handed out from index 0 on, so the tagged, copied and proofed photos overlap.
      // Every tagged photo has its own tag text.
      p.tag = i < c.tagged ? "T" + std::to_string(i) : "";
      p.sizeMB = i < static_cast<int>(c.sizes.size()) ? c.sizes[i] : 0;
      p.has2000 = i < c.with2000;
      p.hasProvino = i < c.withProvini;
      photos.push_back(p);
    }
    SetPhotos(photos);
    // Both documents have to give the same counters for the same list.
    for (const base::Json& doc : {State(), Heartbeat()}) {
      const base::Json& kpi = doc["kpi"];
      EXPECT_EQ(kpi["totale_foto"], c.photos);
      EXPECT_EQ(kpi["totale_taggate"], c.tagged);
      EXPECT_EQ(kpi["totale_2000"], c.with2000);
      EXPECT_EQ(kpi["totale_provini"], c.withProvini);
      EXPECT_EQ(kpi["percent_taggate"], c.wantTagged);
      EXPECT_EQ(kpi["percent_2000"], c.want2000);
      EXPECT_EQ(kpi["percent_provini"], c.wantProvini);
    }
    EXPECT_DOUBLE_EQ(State()["kpi"]["totale_mb"].get<double>(), c.wantMB);
  }
  // A total of 0 gives 0 percent; half a percent goes up and anything below it goes down.
  EXPECT_EQ(PercentOf(0, 0), 0);
  EXPECT_EQ(PercentOf(1, 200), 1);   // 0.5
  EXPECT_EQ(PercentOf(1, 201), 0);   // 0.497...
  EXPECT_EQ(PercentOf(2, 3), 67);
}

// Every counter counts shots, as the export job does: a RAW+JPEG pair is one shot with one tag,
// one copy and one proof; one name in two folders, or a PNG beside a JPEG of its stem, are two.
TEST_F(StatePayloadTest, CountersCountShots) {
  // Ten files make eight shots: the DSC_1 pair, DSC_2, the DSC_3 pair, the two DSC_4 in their
  // folders, A.jpg, A.png and sub/DSC_1. Two of the eight are tagged, the DSC_1 pair and A.jpg,
  // which gives 25 percent. Proofs are DSC_1 and DSC_2, copies are the two DSC_4.
  SetPhotos({{"DSC_1.NEF", "7", 1, 1, false, true},
             {"DSC_1.JPG", "7", 1, 1, false, true},
             {"DSC_2.JPG", "", 1, 1, false, true},
             {"DSC_3.NEF", "", 1, 1, false, false},
             {"DSC_3.JPG", "", 1, 1, false, false},
             {"a/DSC_4.JPG", "", 1, 1, true, false},
             {"b/DSC_4.JPG", "", 1, 1, true, false},
             {"A.jpg", "7", 1, 1, false, false},
             {"A.png", "", 1, 1, false, false},
             {"sub/DSC_1.JPG", "", 1, 1, false, false}});
  for (const base::Json& doc : {State(), Heartbeat()}) {
    const base::Json& kpi = doc["kpi"];
    EXPECT_EQ(kpi["totale_foto"], 8);
    EXPECT_EQ(kpi["totale_taggate"], 2);
    EXPECT_EQ(kpi["percent_taggate"], 25);
    EXPECT_EQ(kpi["totale_provini"], 2);
    EXPECT_EQ(kpi["percent_provini"], 25);
    EXPECT_EQ(kpi["totale_2000"], 2);
    EXPECT_EQ(kpi["percent_2000"], 25);
  }
  // Three files carry the tag "7", but two of them are one pair, so the tag counts two shots.
  EXPECT_EQ(State()["tag_counts"], (base::Json{{"7", 2}}));
}

TEST_F(StatePayloadTest, APhotoRecordHasItsMembersInOrder) {
  SetPhotos({{"sub/DSC01.ARW", "12 <Rossi & Co>", 24.5, 1700000000123456789, true, false},
             {"a.b/README", "", 0.01, 5, false, true}});
  const std::string text = BuildStatePayload(*state_);
  EXPECT_NE(text.find(R"({"index":0,"rel_path":"sub/DSC01.ARW","name":"DSC01.ARW","ext":"ARW",)"
                      R"("tag":"12 \u003cRossi \u0026 Co\u003e","has_2000":true,)"
                      R"("has_provino":false,"size_mb":24.5,"mtime_ns":1700000000123456789,)"
                      R"("favorite":false,"rating":0,"color_label":"","rejected":false})"),
            std::string::npos)
      << text;
  // No extension in the base name: "" even when a folder name has a point.
  EXPECT_NE(text.find(R"({"index":1,"rel_path":"a.b/README","name":"README","ext":"",)"),
            std::string::npos)
      << text;
}

TEST_F(StatePayloadTest, TagCountsCountListedPhotosPerDistinctTag) {
  SetPhotos({{"1.jpg", "101"}, {"2.jpg", "101"}, {"3.jpg", "7"}, {"4.jpg", ""}});
  {
    // A tag left for a photo that is no longer listed counts nowhere.
    std::unique_lock lock(state_->mu);
    state_->tagsSalvati["gone.jpg"] = "101";
    state_->foto2000Salvate["gone.jpg"] = true;
    ++state_->stateVersion;
  }
  const base::Json doc = State();
  EXPECT_EQ(base::WriteJson(doc["tag_counts"]), R"({"101":2,"7":1})");
  // The tag map now has four entries and the copy map one, yet the counts are 3 and 0: a counter
  // taken from the size of a map would be wrong here.
  EXPECT_EQ(doc["kpi"]["totale_taggate"], 3);
  EXPECT_EQ(doc["kpi"]["totale_2000"], 0);
  EXPECT_EQ(Heartbeat()["kpi"]["totale_taggate"], 3);
  EXPECT_EQ(Heartbeat()["kpi"]["totale_2000"], 0);
}

TEST_F(StatePayloadTest, PhotosComeInThePageOrderWithIndexRenumbered) {
  // Names, times and tags each put these three photos in a different order, so a sort by the wrong
  // field shows.
  const std::vector<Photo> photos = {
      {"img_10.jpg", "B", 1, 300}, {"IMG_9.jpg", "", 1, 100}, {"a2.jpg", "a", 1, 200}};
  SetPhotos(photos);
  struct Case {
    std::string by;
    bool descending;
    std::vector<std::string> want;
  };
  // The first row needs letters compared without case and digits read as numbers. Plain byte order
  // would put IMG_9 before a2, and ignoring case alone would put img_10 before IMG_9. The sort
  // setting itself is trimmed and compared without case, and an unknown one sorts by name.
  const Case kCases[] = {
      {"name", false, {"a2.jpg", "IMG_9.jpg", "img_10.jpg"}},
      {"name", true, {"img_10.jpg", "IMG_9.jpg", "a2.jpg"}},
      {"date", true, {"img_10.jpg", "a2.jpg", "IMG_9.jpg"}},
      {" DATE ", false, {"IMG_9.jpg", "a2.jpg", "img_10.jpg"}},
      // Tagged first (natural, folded order of the tags), then the rest by name.
      {"tag", false, {"a2.jpg", "img_10.jpg", "IMG_9.jpg"}},
      {"unknown", false, {"a2.jpg", "IMG_9.jpg", "img_10.jpg"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.by + (c.descending ? " descending" : " ascending"));
    SetSort(c.by, c.descending);
    const base::Json doc = State();
    EXPECT_EQ(RelPaths(doc), c.want);
    for (std::size_t i = 0; i < doc["photos"].size(); ++i) EXPECT_EQ(doc["photos"][i]["index"], i);
  }
}

// Three names the JSON writer would all show as "��.jpg": each reaches the page as a name of
// its own, and what the page sends back acts on exactly that file.
TEST_F(StatePayloadTest, NamesThatAreNotUtf8AreCarriedSoEachActsOnItsOwnFile) {
  // The first two names are not valid UTF-8. The third is valid: it really consists of two
  // replacement characters, the ones a writer would put in place of the bad bytes of the others.
  const std::string names[] = {"\xFF\xFE.jpg", "\xFE\xFF.jpg", "\xEF\xBF\xBD\xEF\xBF\xBD.jpg"};
  base::MakeDirs(master_);
  std::vector<Photo> photos;
  for (const auto& n : names) {
    std::ofstream(base::JoinPath(master_, n), std::ios::binary) << n;
    photos.push_back({n});
  }
  SetPhotos(photos);
  const base::Json doc = State();
  std::set<std::string> seen, shown;
  for (const auto& p : doc["photos"]) {
    const std::string rel = p["rel_path"].get<std::string>();
    seen.insert(rel);
    shown.insert(p["name"].get<std::string>());
    // Goes the way a request from the page goes, from the carried name back to a path on disk.
    const PhotoPath photo = resolvePhotoPath(master_, rel);
    ASSERT_TRUE(photo.ok) << rel;
    // Each file holds its own name: the one read is the one shown.
    std::ifstream in(photo.absPath, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, *base::NameFromCarried(rel));
  }
  // Both the path and the shown name must stay distinct, or two photos would look the same on the
  // page.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_TRUE(seen.count("\xEF\xBF\xBD\xEF\xBF\xBD.jpg")) << "a real name is sent as it is";
}

TEST(FolderMarksMerge, FavouriteFromTheSetOrTheRecordAndTheRecordsMarks) {
  viewer::FolderMarks marks;
  marks.favorites = {"set.jpg", "both.jpg"};
  // This record says "not a favourite" while the set holds the name. Either source is enough, so
  // the photo still ends up as one.
  marks.marks["both.jpg"] = {false, 2, "red", false};
  marks.marks["record.jpg"] = {true, 5, "blue", true};
  struct Case {
    std::string rel;
    bool favorite;
    std::int64_t rating;
    std::string color;
    bool rejected;
  };
  const Case kCases[] = {
      {"set.jpg", true, 0, "", false},
      {"both.jpg", true, 2, "red", false},
      {"record.jpg", true, 5, "blue", true},
      {"none.jpg", false, 0, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    PhotoItemPayload item;
    // A fresh item for each case, so none.jpg shows that a photo without any mark keeps the
    // defaults.
    item.relPath = c.rel;
    ApplyFolderMarks(marks, item);
    EXPECT_EQ(item.favorite, c.favorite);
    EXPECT_EQ(item.rating, c.rating);
    EXPECT_EQ(item.colorLabel, c.color);
    EXPECT_EQ(item.rejected, c.rejected);
  }
}

TEST_F(StatePayloadTest, CatalogueMarksOfTheMasterFolderReachThePhotosAndTheirOrder) {
  SetPhotos({{"a1.jpg"}, {"a2.jpg"}, {"b10.jpg"}, {"b9.jpg"}, {"fav.jpg"}});
  // Marks are stored through the viewer under the folder and the relative path, not in the maps
  // that SetPhotos fills.
  auto mark = [&](const std::string& rel, std::int64_t rating, std::string color) {
    viewer::MarkChange change;
    change.rating = rating;
    change.colorLabel = std::move(color);
    state_->viewer->SetMark(master_, rel, change);
  };
  mark("a1.jpg", 2, "green");
  mark("b9.jpg", 5, "");
  mark("a2.jpg", 2, "");
  // Only in the favourite set, without a mark record.
  state_->viewer->SetFavorite(master_, "fav.jpg", true);
  // Marks of another folder stay there.
  viewer::MarkChange other;
  other.rating = 4;
  // If the folder were ignored, this rating of 4 would move b10.jpg up to second place, right
  // after b9.jpg.
  state_->viewer->SetMark(root_ + "/Other", "b10.jpg", other);

  SetSort("rating", true);
  const base::Json doc = State();
  // Rated first, highest first (equal ratings by path, descending); then the unrated by path,
  // descending in natural order.
  EXPECT_EQ(RelPaths(doc), (std::vector<std::string>{"b9.jpg", "a2.jpg", "a1.jpg", "fav.jpg",
                                                     "b10.jpg"}));
  for (std::size_t i = 0; i < doc["photos"].size(); ++i) EXPECT_EQ(doc["photos"][i]["index"], i);
  const base::Json& a1 = doc["photos"][2];
  EXPECT_EQ(a1["rating"], 2);
  EXPECT_EQ(a1["color_label"], "green");
  EXPECT_EQ(a1["favorite"], false);
  const base::Json& fav = doc["photos"][3];
  EXPECT_EQ(fav["favorite"], true);
  EXPECT_EQ(fav["rating"], 0);
  EXPECT_EQ(fav["color_label"], "");
  EXPECT_EQ(fav["rejected"], false);

  SetSort("color", false);
  // a1.jpg is the one photo with a colour label.
  EXPECT_EQ(RelPaths(State()).front(), "a1.jpg");
}

TEST_F(StatePayloadTest, TheHeartbeatFollowsEveryPublishedChange) {
  SetPhotos({{"1.jpg", "5"}, {"2.jpg"}});
  // The heartbeat is asked after each change and not just at the end, so a count kept from an
  // earlier version would show up as a wrong number.
  EXPECT_EQ(Heartbeat()["kpi"]["totale_taggate"], 1);
  SetPhotos({{"1.jpg", "5"}, {"2.jpg", "6"}});
  EXPECT_EQ(Heartbeat()["kpi"]["totale_taggate"], 2);
  {
    std::unique_lock lock(state_->mu);
    state_->tagsSalvati.erase("1.jpg");
    state_->newestFile = "2.jpg";
    ++state_->stateVersion;
  }
  const base::Json beat = Heartbeat();
  // One tag is left for two listed photos, hence 1 and 50 percent.
  EXPECT_EQ(beat["kpi"]["totale_taggate"], 1);
  EXPECT_EQ(beat["kpi"]["percent_taggate"], 50);
  EXPECT_EQ(beat["newest_file"], "2.jpg");
  // The full payload is built after the heartbeat and has the same version: building a document
  // does not count as a change.
  EXPECT_EQ(beat["state_version"], State()["state_version"]);
}

}  // namespace
}  // namespace session
