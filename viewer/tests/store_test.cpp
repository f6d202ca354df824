/*
 * Drives the store of photo marks and favourites through its calls, and checks both what they
 * return and the files left on disk. Every fixture test gets a temporary directory of its own, and
 * a second Open on it acts as a restart, because the new store has just the files to start from.
 * Marks and favourites are separate tables, looked up by the cleaned folder text and then by the
 * photo's relative path. SetMark can change both tables, while SetFavorite changes the favourites
 * alone.
 */
#include "viewer/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/paths.h"
#include "viewer/tests/viewer_fixtures.h"

namespace viewer {
namespace {

using testing::Exists;
using testing::ReadText;
using testing::WriteText;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  // Each call builds a new store on the same directory, so whatever an earlier store wrote is what
  // the next one reads.
  std::unique_ptr<ViewerStore> Open() { return NewViewerStore(dir_); }
  std::string File(std::string_view name) const { return base::JoinPath(dir_, name); }
  std::string dir_;
};

// The other members stay unset, which a store takes as "leave alone"; a set value, even zero,
// false or empty, is a change.
MarkChange Rating(std::int64_t r) {
  MarkChange c;
  c.rating = r;
  return c;
}

TEST(FolderKey, TrimsAndCleansButKeepsCaseAndRelativeForms) {
  struct Case {
    std::string_view in, want;
  };
  // Cleaning works on the text: in "/Ev//Gara/./x/.." the double slash and the dot go and x is
  // cancelled by the "..", leaving "/Ev/Gara". Blank text stays empty instead of becoming ".", and
  // a relative path stays relative.
  constexpr Case kCases[] = {
      {"", ""},
      {"   ", ""},
      {" /Ev/Gara/ ", "/Ev/Gara"},
      {"/Ev//Gara/./x/..", "/Ev/Gara"},
      {"/ev/gara", "/ev/gara"},
      {"foto/../gara/", "gara"},
      {"/", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FolderKey(c.in), c.want);
  }
}

TEST_F(StoreTest, MarkChangesClampRatingAndNormaliseColour) {
  struct Case {
    std::string name;
    MarkChange change;
    ViewerMarkRecord want;
  };
  std::vector<Case> cases;
  cases.push_back({"rating 9 is 5", Rating(9), {false, 5, "", false}});
  cases.push_back({"rating -1 is 0", Rating(-1), {false, 0, "", false}});
  cases.push_back({"rating 3 kept", Rating(3), {false, 3, "", false}});
  MarkChange red;
  red.colorLabel = "  Red ";
  cases.push_back({"colour trimmed, lower case", red, {false, 0, "red", false}});
  MarkChange any;
  any.colorLabel = "Viola";
  cases.push_back({"any colour text", any, {false, 0, "viola", false}});
  auto store = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as the photo name, so each change starts from an empty record and no
    // case sees the marks of another.
    EXPECT_EQ(store->SetMark("/Ev/Gara", c.name + ".jpg", c.change), c.want);
  }
}

TEST_F(StoreTest, OneChangeLeavesTheOtherMarksAlone) {
  auto store = Open();
  MarkChange all;
  all.favorite = true;
  all.rating = 2;
  all.colorLabel = "blue";
  all.rejected = true;
  store->SetMark("/Ev", "a.jpg", all);
  EXPECT_EQ(store->SetMark("/Ev", "a.jpg", Rating(4)), (ViewerMarkRecord{true, 4, "blue", true}));
  MarkChange clear;
  // An empty label is a set value and clears the colour. An unset one, as in the Rating(4) change
  // above, keeps "blue".
  clear.colorLabel = "";
  EXPECT_EQ(store->SetMark("/Ev", "a.jpg", clear), (ViewerMarkRecord{true, 4, "", true}));
  EXPECT_EQ(ReadText(File(kMarksFileName)).find("color_label"), std::string::npos);
}

TEST_F(StoreTest, FolderTextsThatCleanAlikeShareMarks) {
  auto store = Open();
  store->SetMark("/Ev/Gara/", "a.jpg", Rating(3));
  EXPECT_EQ(store->GetFolderMarks("/Ev/Gara").marks.at("a.jpg").rating, 3);
  EXPECT_EQ(store->GetFolderMarks(" /Ev//Gara ").marks.at("a.jpg").rating, 3);
  // Case is part of the key, so /ev/gara is another folder and has no marks.
  EXPECT_TRUE(store->GetFolderMarks("/ev/gara").marks.empty());
}

TEST_F(StoreTest, ABlankFolderIsNeverTheWorkingFolder) {
  auto store = Open();
  EXPECT_EQ(store->SetMark("  ", "a.jpg", Rating(3)), ViewerMarkRecord{});
  EXPECT_TRUE(store->SetFavorite("", "a.jpg", true).empty());
  const std::string files[] = {"a.jpg"};
  EXPECT_EQ(store->SetMarkBatch("", files, Rating(2)), 0);
  // Were blank text cleaned to ".", the marks set above would turn up under the working folder
  // here.
  EXPECT_TRUE(store->GetFolderMarks(".").marks.empty());
  EXPECT_TRUE(store->GetFolderMarks("").marks.empty());
  // Refused changes do not even create the files, so a blank folder leaves no trace for the next
  // start.
  EXPECT_FALSE(Exists(File(kMarksFileName)));
  EXPECT_FALSE(Exists(File(kFavoritesFileName)));
}

TEST_F(StoreTest, BatchSkipsBlankPathsAndAnEmptyBatchWritesNothing) {
  auto store = Open();
  EXPECT_EQ(store->SetMarkBatch("/Ev", {}, Rating(2)), 0);
  const std::string blanks[] = {" ", ""};
  EXPECT_EQ(store->SetMarkBatch("/Ev", blanks, Rating(2)), 0);
  EXPECT_FALSE(Exists(File(kMarksFileName)));

  // The result counts the paths that were used: three entries with one blank give 2, and " b.jpg "
  // is stored under its trimmed name.
  const std::string files[] = {"a.jpg", " ", " b.jpg "};
  MarkChange fav;
  fav.favorite = true;
  EXPECT_EQ(store->SetMarkBatch("/Ev", files, fav), 2);
  FolderMarks m = store->GetFolderMarks("/Ev");
  EXPECT_EQ(m.marks.size(), 2u);
  EXPECT_TRUE(m.marks.at("b.jpg").favorite);
  EXPECT_EQ(m.favorites, (FavoriteSet{"a.jpg", "b.jpg"}));
}

// SetMark with a favourite change updates the record and the set together, but SetFavorite updates
// the set alone. The two can therefore disagree, and code that reads one must not assume the
// other.
TEST_F(StoreTest, FavouriteIsKeptInTheSetAndTheRecord) {
  auto store = Open();
  MarkChange fav;
  fav.favorite = true;
  store->SetMark("/Ev", "a.jpg", fav);
  // Un-picking through the set alone leaves the record saying favourite.
  EXPECT_TRUE(store->SetFavorite("/Ev", "a.jpg", false).empty());
  FolderMarks m = store->GetFolderMarks("/Ev");
  EXPECT_TRUE(m.favorites.empty());
  EXPECT_TRUE(m.marks.at("a.jpg").favorite);

  EXPECT_EQ(store->SetFavorite("/Ev", "c.jpg", true), (std::vector<std::string>{"c.jpg"}));
  // The returned list is in byte order, not in the order of the calls or of the alphabet: "B"
  // (0x42) comes before "c" (0x63).
  EXPECT_EQ(store->SetFavorite("/Ev", "B.jpg", true),
            (std::vector<std::string>{"B.jpg", "c.jpg"}));
  EXPECT_EQ(store->GetFolderMarks("/Ev").marks.count("c.jpg"), 0u);
}

TEST_F(StoreTest, FilesKeepTheirExactFormat) {
  auto store = Open();
  MarkChange fav;
  fav.favorite = true;
  store->SetMark("/b", "z.jpg", fav);
  store->SetMark("/b", "a.jpg", Rating(2));
  MarkChange zero;
  zero.rejected = false;
  // Setting a mark to false still creates a record, which is written as an empty object because
  // members without a value are left out.
  store->SetMark("/a", "x.jpg", zero);
  store->SetFavorite("/a", "q.jpg", true);
  // Taking out the last favourite keeps the folder in the file with an empty list.
  store->SetFavorite("/a", "q.jpg", false);

  // Folders and photos come out sorted, although /b and z.jpg were set first, and there is no
  // newline after the last brace.
  EXPECT_EQ(ReadText(File(kMarksFileName)),
            "{\n"
            "  \"/a\": {\n"
            "    \"x.jpg\": {}\n"
            "  },\n"
            "  \"/b\": {\n"
            "    \"a.jpg\": {\n"
            "      \"rating\": 2\n"
            "    },\n"
            "    \"z.jpg\": {\n"
            "      \"favorite\": true\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(ReadText(File(kFavoritesFileName)),
            "{\n"
            "  \"/a\": [],\n"
            "  \"/b\": [\n"
            "    \"z.jpg\"\n"
            "  ]\n"
            "}");
  for (auto name : {kMarksFileName, kFavoritesFileName}) {
    struct stat st {};
    ASSERT_EQ(::stat(File(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }
}

TEST_F(StoreTest, RecordMembersInTheirOrderAndZeroesLeftOut) {
  ViewerMarkRecord r{true, 3, "red", true};
  EXPECT_EQ(base::WriteJson(MarkRecordToJson(r)),
            R"({"favorite":true,"rating":3,"color_label":"red","rejected":true})");
  EXPECT_EQ(base::WriteJson(MarkRecordToJson({})), "{}");

  viewerCacheRecord c;
  c.SizeBytes = 10;
  c.ModUnix = 5;
  // Members still at zero or empty are left out, so a record with just size and time has two keys;
  // the rest appear below once they are set.
  EXPECT_EQ(base::WriteJson(CacheRecordToJson(c)), R"({"s":10,"m":5})");
  // This value does not fit in 32 bits, so it also shows that the nanosecond time is written in
  // full.
  c.ModNs = 5000000001;
  c.XmpModNs = 7;
  c.Subject = "104";
  c.Category = "Generale";
  c.Keywords = {"104"};
  EXPECT_EQ(base::WriteJson(CacheRecordToJson(c)),
            R"({"s":10,"m":5,"mn":5000000001,"x":7,"u":"104","c":"Generale","k":["104"]})");
}

TEST_F(StoreTest, TablesSurviveARestart) {
  {
    // The inner scope destroys the first store before the second is opened, so nothing can be
    // carried over except through the files.
    auto store = Open();
    MarkChange all;
    all.favorite = true;
    all.rating = 5;
    all.colorLabel = "green";
    store->SetMark("/Ev", "a.jpg", all);
    store->SetFavorite("/Ev", "b.jpg", true);
  }
  auto again = Open();
  FolderMarks m = again->GetFolderMarks("/Ev");
  EXPECT_EQ(m.marks.at("a.jpg"), (ViewerMarkRecord{true, 5, "green", false}));
  EXPECT_EQ(m.favorites, (FavoriteSet{"a.jpg", "b.jpg"}));
}

// The JSON writer replaces bytes that are not UTF-8; stored as they are, these three names
// would come back as one and every mark but the last would be lost or land on another photo.
TEST_F(StoreTest, NamesThatAreNotUtf8KeepTheirOwnMarksAcrossARestart) {
  const std::string folder = "/Ev/Gara\xE8";  // Latin-1 folder name
  struct Case {
    std::string rel;
    std::int64_t rating;
    bool favorite;
  };
  // With each bad byte replaced by U+FFFD, the first two names would both become the third, which
  // is valid UTF-8 and really holds two U+FFFD. The fourth has its bad byte in a subfolder name.
  const std::vector<Case> cases = {
      {"\xFF\xFE.jpg", 1, true},
      {"\xFE\xFF.jpg", 2, false},
      {"\xEF\xBF\xBD\xEF\xBF\xBD.jpg", 3, false},  // a real U+FFFD name
      {"sub\xC3/a.jpg", 4, true},
  };
  {
    auto store = Open();
    for (const auto& c : cases) {
      store->SetMark(folder, c.rel, Rating(c.rating));
      if (c.favorite) store->SetFavorite(folder, c.rel, true);
    }
  }
  auto again = Open();
  FolderMarks m = again->GetFolderMarks(folder);
  ASSERT_EQ(m.marks.size(), cases.size());
  FavoriteSet wantFavorites;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rating);
    ASSERT_TRUE(m.marks.count(c.rel));
    EXPECT_EQ(m.marks.at(c.rel).rating, c.rating);
    if (c.favorite) wantFavorites.insert(c.rel);
  }
  EXPECT_EQ(m.favorites, wantFavorites);
  // The folder key needs the same care: the name with a real U+FFFD must not find the marks of the
  // Latin-1 folder.
  EXPECT_TRUE(again->GetFolderMarks("/Ev/Gara\xEF\xBF\xBD").marks.empty());
}

TEST_F(StoreTest, DamagedFilesGiveEmptyTablesAndBadMembersCountAsAbsent) {
  struct Case {
    std::string name, marks, favorites;
    MarkTable wantMarks;
    FavoriteSet wantFavorites;
  };
  // In the last case a bad member costs just itself: the text "3" leaves the rating at 0, 2.9 is
  // cut to 2, and a favourite given as 1 counts as false. b.jpg is a number instead of an object
  // and gets no record, and the favourites "" and 3 are dropped.
  const std::vector<Case> cases = {
      {"invalid JSON", "{not json", "[1,", {}, {}},
      {"not objects", "[]", "\"x\"", {}, {}},
      {"wrong member types",
       R"({"/Ev": {"a.jpg": {"rating": "3", "rejected": true, "color_label": 4},
                   "b.jpg": 7, "c.jpg": {"rating": 2.9, "favorite": 1}}, "/X": []})",
       R"({"/Ev": ["a.jpg", "", 3, "b.jpg"], "/X": "c.jpg"})",
       {{"a.jpg", {false, 0, "", true}}, {"c.jpg", {false, 2, "", false}}},
       {"a.jpg", "b.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(File(kMarksFileName), c.marks);
    WriteText(File(kFavoritesFileName), c.favorites);
    auto store = Open();
    FolderMarks m = store->GetFolderMarks("/Ev");
    EXPECT_EQ(m.marks, c.wantMarks);
    EXPECT_EQ(m.favorites, c.wantFavorites);
  }
}

TEST_F(StoreTest, FirstChangeOverwritesAnInvalidMarksFile) {
  WriteText(File(kMarksFileName), "{broken");
  auto store = Open();
  store->SetMark("/Ev", "a.jpg", Rating(1));
  EXPECT_EQ(ReadText(File(kMarksFileName)),
            "{\n  \"/Ev\": {\n    \"a.jpg\": {\n      \"rating\": 1\n    }\n  }\n}");
}

TEST_F(StoreTest, RemoveMarksForgetsRecordsFavouritesAndCachedMetadata) {
  const std::string photos = testing::MakeTempDir();
  WriteText(base::JoinPath(photos, "a.jpg"), testing::MakeJpeg());
  WriteText(base::JoinPath(photos, "b.jpg"), testing::MakeJpeg());
  auto store = Open();
  MarkChange fav;
  fav.favorite = true;
  fav.rating = 4;
  store->SetMark(photos, "a.jpg", fav);
  store->SetMark(photos, "b.jpg", Rating(1));
  // The scan fills the metadata cache. Without it the check below that a.jpg has left the cache
  // would hold for no reason.
  ASSERT_TRUE(store->ScanFolder(photos, false).ok());
  ASSERT_TRUE(store->metaCache()->count(cacheKeyForFile(photos + "/a.jpg")));

  // Blank folder or list: nothing happens.
  const std::string a[] = {" a.jpg "};
  store->RemoveMarks(" ", a);
  store->RemoveMarks(photos, {});
  EXPECT_EQ(store->GetFolderMarks(photos).marks.size(), 2u);

  store->RemoveMarks(photos, a);
  FolderMarks m = store->GetFolderMarks(photos);
  EXPECT_EQ(m.marks.count("a.jpg"), 0u);
  EXPECT_EQ(m.marks.count("b.jpg"), 1u);
  EXPECT_TRUE(m.favorites.empty());
  EXPECT_FALSE(store->metaCache()->count(cacheKeyForFile(photos + "/a.jpg")));
  EXPECT_TRUE(store->metaCache()->count(cacheKeyForFile(photos + "/b.jpg")));
  EXPECT_EQ(ReadText(File(kMarksFileName)).find("a.jpg"), std::string::npos);
  EXPECT_EQ(ReadText(File(kFavoritesFileName)).find("a.jpg"), std::string::npos);
}

TEST_F(StoreTest, AnOlderSnapshotNeverLandsAfterANewerOne) {
  PersistedFile file(File("f.json"));
  const std::uint64_t older = file.nextGeneration();
  const std::uint64_t newer = file.nextGeneration();
  EXPECT_TRUE(file.write(newer, "new").ok());
  // The generation is taken with the snapshot, before the write, so the file can tell an older
  // snapshot that arrives late. Dropping it counts as success because newer content is already
  // there.
  EXPECT_TRUE(file.write(older, "old").ok()) << "an older snapshot is dropped, not failed";
  EXPECT_EQ(ReadText(File("f.json")), "new");
}

TEST_F(StoreTest, ConcurrentChangesLeaveFilesMatchingTheTables) {
  auto store = Open();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        MarkChange c;
        c.rating = i % 6;
        c.favorite = (i + t) % 2 == 0;
        // The thread number is in the mark names, so threads do not touch each other's records,
        // but the favourites f0 to f4 are shared by all eight. Every change goes to the same two
        // files, where an older snapshot landing last would lose changes.
        store->SetMark("/Ev", "p" + std::to_string(t) + "_" + std::to_string(i % 7) + ".jpg", c);
        store->SetFavorite("/Ev", "f" + std::to_string(i % 5) + ".jpg", (i + t) % 3 == 0);
      }
    });
  }
  // Destroying the jthreads joins them, so all changes are finished before the tables are read.
  threads.clear();
  FolderMarks live = store->GetFolderMarks("/Ev");
  // The final values depend on timing, so the test compares the files with the live tables instead
  // of with fixed values.
  auto reread = Open()->GetFolderMarks("/Ev");
  EXPECT_EQ(reread.marks, live.marks);
  EXPECT_EQ(reread.favorites, live.favorites);
}

}  // namespace
}  // namespace viewer
