/*
 * Checks what a folder scan lists and where the subject, marks and cache hits of its photos come
 * from, using real files in temporary folders. The fixture puts photos and sidecars below one
 * folder with chosen modification times, scans through a store that keeps its data files in
 * another, and looks items up by relative path. Times matter because the metadata cache decides by
 * size and time whether a file must be read again. Replacing the store in mid-test makes it load
 * the cache file from disk instead of using its tables in memory. The name rules and the JSON form
 * are checked directly, without a scan.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/hash.h"
#include "base/paths.h"
#include "engine/tag_store.h"
#include "engine/tests/slow_writer.h"
#include "engine/tests/tool_runner.h"
#include "viewer/photo_meta.h"
#include "viewer/store.h"
#include "viewer/tests/viewer_fixtures.h"

namespace viewer {
namespace {

using testing::MakeJpeg;
using testing::SetMtime;
using testing::WriteText;

// Items go into the packet unescaped, so a caller must pass text that is already valid XML. The
// packet serves both as an embedded block for MakeJpeg and as the body of a sidecar.
std::string XmpWithSubjects(std::initializer_list<std::string_view> items) {
  std::string x =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:subject><rdf:Bag>";
  for (auto item : items) x += "<rdf:li>" + std::string(item) + "</rdf:li>";
  return x + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The tag is inserted as it stands, which lets a case pass "&amp;" or outer blanks and check that
// the reader decodes and trims them.
std::string SidecarWithTag(std::string_view tag) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
         "xmlns:korvane='http://ns.korvane.app/1.0/'><korvane:Tag>" +
         std::string(tag) + "</korvane:Tag></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Data folder and photo folder are separate, so the JSON files of the store never lie in the
// scanned tree. GoogleTest builds a new fixture for every test, so no cache or marks carry over
// between tests.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = testing::MakeTempDir();
    root_ = testing::MakeTempDir();
    store_ = NewViewerStore(data_);
  }
  // The time is set after writing, because the write itself stamps the file with the current time.
  // A rewrite of equal length with the same mtime looks unchanged to the cache, so a test that
  // replaces a file must pass another time.
  std::string Put(const std::string& rel, std::string_view bytes, std::int64_t mtime = 1700000000) {
    const std::string path = base::JoinPath(root_, rel);
    base::MakeDirs(base::DirName(path));
    WriteText(path, bytes);
    SetMtime(path, mtime);
    return path;
  }
  // A failed scan is recorded as a test failure but does not stop the test: the caller gets an
  // empty result, in which Find returns null.
  ViewerScanResult Scan(bool force = false) {
    auto r = store_->ScanFolder(root_, force);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : ViewerScanResult{};
  }
  // The pointer refers into r.items, so it is valid only while that result lives and is not
  // assigned again. Keep the result in a variable; a temporary would leave the pointer dangling.
  static const ViewerPhotoItem* Find(const ViewerScanResult& r, std::string_view rel) {
    for (const auto& item : r.items) {
      if (item.relPath == rel) return &item;
    }
    return nullptr;
  }
  std::string data_, root_;
  std::unique_ptr<ViewerStore> store_;
};

TEST(PhotoNames, NumbersAndListedTypes) {
  struct NumCase {
    std::string_view name, want;
  };
  // The number is the run of digits that ends the stem, leading zeros kept; a stem that does not
  // end in a digit is returned whole. "a.b.77.jpg" loses only its last extension, and the digits
  // ending "a.b.77" give "77". ".jpg" has an empty stem and gives "".
  constexpr NumCase kNums[] = {
      {"IMG_0042.JPG", "0042"}, {"finish.jpg", "finish"}, {"1234.arw", "1234"},
      {"a.b.77.jpg", "77"},     {"noext", "noext"},       {"x12", "12"},
      {".jpg", ""},
  };
  for (const auto& c : kNums) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractPhotoNumber(c.name), c.want);
  }
  struct ExtCase {
    std::string_view name;
    bool want;
  };
  // Case is ignored and the dot is required: "jpg" alone is a name without an extension. TIFF, BMP
  // and GIF are refused although they are images.
  constexpr ExtCase kExts[] = {
      {"a.JPG", true},  {"a.jpeg", true}, {"a.png", true},  {"a.WebP", true}, {"a.ARW", true},
      {"a.cr3", true},  {"a.heic", true}, {"a.tif", false}, {"a.tiff", false}, {"a.bmp", false},
      {"a.gif", false}, {"a.xmp", false}, {"jpg", false},
  };
  for (const auto& c : kExts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isViewerImageExt(c.name), c.want);
  }
}

TEST_F(ScanTest, InvalidFoldersAreErrors) {
  const std::string file = Put("a.jpg", MakeJpeg());
  // The photo created above supplies the path that exists but is not a folder. The four cases
  // share one error text, so a caller cannot tell them apart.
  for (std::string folder : {std::string(""), std::string("   "), root_ + "/missing", file}) {
    SCOPED_TRACE(folder);
    auto r = store_->ScanFolder(folder, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kErrInvalidFolder);
  }
}

TEST_F(ScanTest, SkipsOwnFoldersHiddenEntriesAndUnlistedFiles) {
  const std::string jpeg = MakeJpeg();
  // These files hold the same valid JPEG bytes as keep.jpg, so only their folder or their name can
  // be the reason they are left out.
  for (const char* rel :
       {"Provini_600px/a.jpg", "gara_provini/a.jpg", ".cache/a.jpg", "Selezionate/a.jpg",
        "esportati_2000px/a.jpg", ".torchnadgirth_cache/a.jpg", "ljadapter/a.jpg", "._IMG_1.JPG",
        "photo.tif", "photo.bmp", "notes.txt", "thumbs.db", "Gara/provini_800px/x.jpg"}) {
    Put(rel, jpeg);
  }
  // An empty file is left out even though its name and folder are acceptable.
  Put("IMG_2.JPG", "");
  // Opening a FIFO for reading normally blocks until a writer appears, so the scan has to rule it
  // out by file type first; otherwise this test would hang instead of failing.
  ASSERT_EQ(::mkfifo((root_ + "/pipe.jpg").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((root_ + "/dir.jpg").c_str(), 0755), 0);
  Put("keep.jpg", jpeg);
  // A near miss of the skipped folder names: beginning with "Provini" is not enough to be skipped.
  // The file holds JPEG bytes under a RAW extension and is still listed, since listing goes by
  // name.
  Put("Gara/Provinilike/b.nef", jpeg);

  ViewerScanResult r = Scan();
  std::vector<std::string> rels;
  for (const auto& item : r.items) rels.push_back(item.relPath);
  // Sorted here so that this test does not depend on the order of the scan, which
  // NewestFirstThenByFileName checks.
  std::sort(rels.begin(), rels.end());
  EXPECT_EQ(rels, (std::vector<std::string>{"Gara/Provinilike/b.nef", "keep.jpg"}));
  EXPECT_EQ(r.total, 2);
}

// A photo another program still has open for writing is left out however long it pauses, and
// listed whole (with its subject) once its writer closes it.
TEST_F(ScanTest, APhotoOpenForWritingIsLeftOutUntilItsWriterCloses) {
  Put("done.jpg", MakeJpeg());
  const std::string jpeg = MakeJpeg(XmpWithSubjects({"212"}));
  const std::size_t half = jpeg.size() / 2;
  engine::testing::PausedWriter writer(base::JoinPath(root_, "coming.jpg"),
                                       std::string_view(jpeg).substr(0, half));
  for (int look = 0; look < 2; ++look) {  // the second look reads the cache the first one left
    SCOPED_TRACE(look);
    const ViewerScanResult r = Scan();
    EXPECT_EQ(Find(r, "coming.jpg"), nullptr);
    EXPECT_NE(Find(r, "done.jpg"), nullptr);
    EXPECT_EQ(r.total, 1);
  }
  writer.Write(std::string_view(jpeg).substr(half));
  writer.Close();
  const ViewerScanResult r = Scan();
  const ViewerPhotoItem* coming = Find(r, "coming.jpg");
  ASSERT_NE(coming, nullptr);
  // The full size and the subject show that nothing learnt from the half-written file was kept in
  // the cache.
  EXPECT_EQ(coming->sizeBytes, static_cast<std::int64_t>(jpeg.size()));
  EXPECT_EQ(coming->subject, "212");
  EXPECT_EQ(r.total, 2);
}

TEST_F(ScanTest, CategoryAndSubfolderFollowTheRelativePath) {
  Put("top.jpg", MakeJpeg());
  Put("Juniores/Batteria 1/x.jpg", MakeJpeg());
  Put("Juniores/y.jpg", MakeJpeg());
  ViewerScanResult r = Scan();
  struct Case {
    std::string_view rel, category, subfolder, fileName;
  };
  // The category is the innermost folder, not the first one: "Juniores/Batteria 1/x.jpg" gives
  // "Batteria 1", while the subfolder keeps the whole parent path. A photo at the top has the
  // category "Generale" and the subfolder ".".
  constexpr Case kCases[] = {
      {"top.jpg", "Generale", ".", "top.jpg"},
      {"Juniores/Batteria 1/x.jpg", "Batteria 1", "Juniores/Batteria 1", "x.jpg"},
      {"Juniores/y.jpg", "Juniores", "Juniores", "y.jpg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    const ViewerPhotoItem* item = Find(r, c.rel);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->category, c.category);
    EXPECT_EQ(item->subfolder, c.subfolder);
    EXPECT_EQ(item->fileName, c.fileName);
  }
  EXPECT_EQ(r.categories, (std::vector<std::string>{"Batteria 1", "Generale", "Juniores"}));
}

TEST_F(ScanTest, NewestFirstThenByFileName) {
  // b.jpg and a.jpg share a time and are created in reverse name order, so only the tie-break by
  // name can put a.jpg first.
  Put("b.jpg", MakeJpeg(), 1700000005);
  Put("a.jpg", MakeJpeg(), 1700000005);
  Put("c.jpg", MakeJpeg(), 1700000009);
  Put("0.jpg", MakeJpeg(), 1700000001);
  ViewerScanResult r = Scan();
  std::vector<std::string> names;
  for (const auto& item : r.items) names.push_back(item.fileName);
  EXPECT_EQ(names, (std::vector<std::string>{"c.jpg", "a.jpg", "b.jpg", "0.jpg"}));
  EXPECT_EQ(r.items[0].modUnix, 1700000009);
}

TEST_F(ScanTest, SubjectsComeFromTheFirstSourceThatHasOne) {
  struct Case {
    std::string name;
    std::string photo;    // photo bytes
    std::string sidecar;  // "" = none
    std::string subject;
    std::vector<std::string> keywords;
  };
  // Sidecar keywords arrive already joined, so "7" and "Seniores" become the single keyword "7 ·
  // Seniores". Embedded keywords stay separate and are joined only for the subject: of "104", a
  // blank, "Juniores" and "SONY DSC", the blank and the camera text are dropped, leaving two
  // keywords and "104 · Juniores". Bytes that are no JPEG still give a listed photo, with an empty
  // subject.
  const std::vector<Case> cases = {
      {"sidecar tag wins over embedded keywords", MakeJpeg(XmpWithSubjects({"1", "2"})),
       SidecarWithTag("Mario Rossi 12"), "Mario Rossi 12", {"Mario Rossi 12"}},
      {"sidecar keywords joined by the tag store", MakeJpeg(),
       XmpWithSubjects({"7", "Seniores"}), "7 · Seniores", {"7 · Seniores"}},
      {"embedded own tag", MakeJpeg(SidecarWithTag(" 33 &amp; Co ")), "", "33 & Co", {"33 & Co"}},
      {"embedded keywords", MakeJpeg(XmpWithSubjects({"104", " ", "Juniores", "SONY DSC"})), "",
       "104 · Juniores", {"104", "Juniores"}},
      {"nothing", MakeJpeg(), "", "", {}},
      {"not a JPEG at all", "garbage bytes", "", "", {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Photo and sidecar share the stem, which is what pairs them; the index keeps one case's
    // sidecar from applying to another's photo.
    const std::string stem = "p" + std::to_string(i);
    Put(stem + ".jpg", c.photo);
    if (!c.sidecar.empty()) Put(stem + ".xmp", c.sidecar);
  }
  ViewerScanResult r = Scan();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const ViewerPhotoItem* item = Find(r, "p" + std::to_string(i) + ".jpg");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->subject, c.subject);
    EXPECT_EQ(item->keywords, c.keywords);
  }
  // The subjects are in byte order, not numeric order, so "104" comes before "33" and "7". The two
  // photos without a subject add no blank entry.
  EXPECT_EQ(r.subjects, (std::vector<std::string>{"104 · Juniores", "33 & Co", "7 · Seniores",
                                                  "Mario Rossi 12"}));
}

// Both members of a RAW+JPEG pair show the one tag every reader gives: where the JPEG and the
// stem sidecar hold different tags, the sidecar's, whichever file was written last.
TEST_F(ScanTest, APairShowsItsSidecarsTagOnBothMembers) {
  struct Case {
    std::string name;
    std::int64_t jpegTime, sidecarTime;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"sidecar_later", 1700000000, 1700000100, "202 BIANCHI"},
      {"jpeg_later", 1700000200, 1700000100, "202 BIANCHI"},
  };
  for (const Case& c : cases) {
    Put(c.name + "/DSC01043.JPG", MakeJpeg(SidecarWithTag("101 ROSSI")), c.jpegTime);
    // Placeholder bytes hold no tag of their own, so the tag expected for the RAW member can come
    // only from the sidecar.
    Put(c.name + "/DSC01043.ARW", "raw bytes");
    Put(c.name + "/DSC01043.xmp", SidecarWithTag("202 BIANCHI"), c.sidecarTime);
  }
  ViewerScanResult r = Scan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* member : {"/DSC01043.JPG", "/DSC01043.ARW"}) {
      SCOPED_TRACE(member);
      const ViewerPhotoItem* item = Find(r, c.name + member);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->subject, c.want);
      EXPECT_EQ(item->keywords, std::vector<std::string>{c.want});
      // Ties the viewer to the tag store's own reader: a change of precedence in one of them alone
      // fails here.
      EXPECT_EQ(item->subject, engine::ReadExistingTag(root_ + "/" + c.name + member));
    }
  }
  // The sidecar rewritten alone: both members show its tag at once, also the JPEG whose own
  // file did not change.
  Put("jpeg_later/DSC01043.xmp", SidecarWithTag("303 VERDI"), 1700000300);
  // The same store still holds the records of the first scan, and the JPEG's size and time are
  // unchanged. The new tag therefore appears only if the sidecar's state also counts in deciding a
  // cache hit.
  r = Scan();
  for (const char* member : {"/DSC01043.JPG", "/DSC01043.ARW"}) {
    SCOPED_TRACE(member);
    const ViewerPhotoItem* item = Find(r, std::string("jpeg_later") + member);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->subject, "303 VERDI");
  }
}

TEST_F(ScanTest, KeywordsWrittenByExiftool) {
  SKIP_WITHOUT_TOOL("exiftool");
  const std::string path = Put("kw.jpg", MakeJpeg());
  // Starts as a failure code, so a run that never sets it cannot pass for a success.
  int code = -1;
  // Repeating the Subject option adds two separate list entries rather than one joined text, and
  // -overwrite_original keeps exiftool from leaving a backup copy beside the photo.
  auto out = engine::testing::RunTool({"exiftool", "-q", "-overwrite_original",
                                       "-XMP-dc:Subject=104", "-XMP-dc:Subject=Juniores", path},
                                      &code);
  ASSERT_TRUE(out && code == 0);
  ViewerScanResult r = Scan();
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].subject, "104 · Juniores");
  EXPECT_EQ(r.items[0].keywords, (std::vector<std::string>{"104", "Juniores"}));
}

TEST_F(ScanTest, SecondScanHitsTheCacheAndATouchedSidecarMisses) {
  for (int i = 0; i < 20; ++i) Put("Gara/p" + std::to_string(i) + ".jpg", MakeJpeg());
  const std::string sidecar = Put("Gara/p3.xmp", SidecarWithTag("12"));
  ViewerScanResult first = Scan();
  EXPECT_EQ(first.total, 20);
  EXPECT_EQ(first.cacheHits, 0);
  EXPECT_EQ(Find(first, "Gara/p3.jpg")->subject, "12");

  // A fresh store reads the cache file the first scan wrote.
  store_ = NewViewerStore(data_);
  EXPECT_EQ(Scan().cacheHits, 20);

  // "99" is as long as "12", so the sidecar keeps its size and only its new time can reveal the
  // change. One photo of the 20 then misses, giving 19 hits, and the scan after that has 20 again
  // because the miss stored a new record.
  WriteText(sidecar, SidecarWithTag("99"));
  SetMtime(sidecar, 1700000100, 5);
  ViewerScanResult third = Scan();
  EXPECT_EQ(third.cacheHits, 19);
  EXPECT_EQ(Find(third, "Gara/p3.jpg")->subject, "99");
  EXPECT_EQ(Scan().cacheHits, 20);

  // A forced scan reads everything again.
  EXPECT_EQ(Scan(true).cacheHits, 0);
}

// The cache file is written by hand with the subject "cached", which the photo itself does not
// contain, so the subject shows whether the record was used or the photo was read.
TEST_F(ScanTest, CacheHitRules) {
  const std::string path = Put("a.jpg", MakeJpeg(), 1700000000);
  SetMtime(path, 1700000000, 250);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const std::int64_t size = st.st_size;
  // "mn" holds the whole time in nanoseconds since the epoch, not just the fraction: here
  // 1700000000000000250.
  const std::int64_t ns = 1700000000LL * 1000000000LL + 250;
  struct Case {
    std::string name;
    std::string record;
    bool hit;
  };
  const std::string s = std::to_string(size);
  // Size and seconds must match. Nanoseconds are compared only when the record has them, so one
  // without "mn" still hits. A record that carries a sidecar time misses when the photo has no
  // sidecar.
  const std::vector<Case> cases = {
      {"all equal", R"({"s":)" + s + R"(,"m":1700000000,"mn":)" + std::to_string(ns) + "}", true},
      {"record without mn", R"({"s":)" + s + R"(,"m":1700000000})", true},
      {"other nanoseconds", R"({"s":)" + s + R"(,"m":1700000000,"mn":)" + std::to_string(ns + 1) +
                                "}",
       false},
      {"other size", R"({"s":)" + std::to_string(size + 1) + R"(,"m":1700000000})", false},
      {"other seconds", R"({"s":)" + s + R"(,"m":1700000001})", false},
      {"sidecar time but no sidecar", R"({"s":)" + s + R"(,"m":1700000000,"x":5})", false},
  };
  const std::string key = cacheKeyForFile(root_ + "/a.jpg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cuts the record's closing brace, appends the subject, then closes both the record and the
    // table: {"s":9,"m":1} would become {"s":9,"m":1,"u":"cached"}}.
    WriteText(base::JoinPath(data_, kMetaCacheFileName),
              "{\"" + key + "\":" + c.record.substr(0, c.record.size() - 1) + R"(,"u":"cached"}})");
    // The file is read only when a store is built, so each case needs a new store after writing
    // its record.
    store_ = NewViewerStore(data_);
    ViewerScanResult r = Scan();
    EXPECT_EQ(r.cacheHits, c.hit ? 1 : 0);
    EXPECT_EQ(r.items.at(0).subject, c.hit ? "cached" : "");
  }
}

TEST_F(ScanTest, CacheFileIsKeyedBySha1OfTheWalkedPath) {
  Put("Gara/a.jpg", MakeJpeg(XmpWithSubjects({"5"})), 1700000000);
  Scan();
  const std::string key = base::Sha1Hex(root_ + "/Gara/a.jpg");
  ASSERT_EQ(key.size(), 40u);
  const std::string text = testing::ReadText(base::JoinPath(data_, kMetaCacheFileName));
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/Gara/a.jpg").c_str(), &st), 0);
  // Compares the whole file, which fixes the field order and the absence of a sidecar time for a
  // photo without one. "mn" ends in nine zeros because Put sets whole seconds.
  EXPECT_EQ(text, "{\"" + key + "\":{\"s\":" + std::to_string(st.st_size) +
                      ",\"m\":1700000000,\"mn\":1700000000000000000,\"u\":\"5\",\"c\":\"Gara\","
                      "\"k\":[\"5\"]}}");
}

TEST_F(ScanTest, MarksAndFavouritesJoinTheItems) {
  Put("a.jpg", MakeJpeg(), 1700000003);
  Put("b.jpg", MakeJpeg(), 1700000002);
  Put("c.jpg", MakeJpeg(), 1700000001);
  MarkChange m;
  m.favorite = true;
  m.rating = 4;
  m.colorLabel = "red";
  m.rejected = true;
  store_->SetMark(root_, "a.jpg", m);
  store_->SetFavorite(root_, "a.jpg", false);  // still favourite through its record
  // The trailing slash must lead to the same folder key as root_; otherwise the scan below would
  // not find this favourite.
  store_->SetFavorite(root_ + "/", "c.jpg", true);

  ViewerScanResult r = Scan();
  const ViewerPhotoItem* a = Find(r, "a.jpg");
  EXPECT_TRUE(a->favorite);
  EXPECT_EQ(a->rating, 4);
  EXPECT_EQ(a->colorLabel, "red");
  EXPECT_TRUE(a->rejected);
  EXPECT_FALSE(Find(r, "b.jpg")->favorite);
  EXPECT_TRUE(Find(r, "c.jpg")->favorite);
  // The list merges both sources in path order: a.jpg counts through its record, c.jpg through the
  // favourites set.
  EXPECT_EQ(r.favorites, (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

TEST_F(ScanTest, TrailingSeparatorScansTheSameFolder) {
  Put("a.jpg", MakeJpeg());
  auto plain = store_->ScanFolder(root_, false);
  auto slash = store_->ScanFolder(" " + root_ + "/ ", false);
  ASSERT_TRUE(plain.ok() && slash.ok());
  EXPECT_EQ(plain->folder, root_);
  EXPECT_EQ(slash->folder, root_);
  // The hit shows that both spellings of the folder give the same cache key for the photo.
  EXPECT_EQ(slash->cacheHits, 1);
}

TEST_F(ScanTest, ResultJsonKeepsFieldOrder) {
  ViewerScanResult r;
  r.folder = "/Ev";
  ViewerPhotoItem item;
  item.relPath = "G/a.jpg";
  item.fileName = "a.jpg";
  item.photoNum = "a";
  item.category = "G";
  item.subfolder = "G";
  item.sizeBytes = 9;
  item.modUnix = 1;
  r.items.push_back(item);
  r.total = 1;
  // Empty lists are not written alike: keywords and selezionate_dir are left out, categories and
  // subjects become [], and favorites becomes null, which a reader of this JSON has to accept.
  EXPECT_EQ(base::WriteJson(ScanResultToJson(r)),
            R"({"folder":"/Ev","items":[{"rel_path":"G/a.jpg","file_name":"a.jpg","photo_num":"a",)"
            R"("category":"G","subfolder":"G","subject":"","size_bytes":9,"mod_unix":1,)"
            R"("favorite":false,"rating":0,"color_label":"","rejected":false}],"categories":[],)"
            R"("subjects":[],"favorites":null,"total":1,"cache_hits":0,"duration_ms":0})");
  // With values present, the optional fields appear at fixed places: selezionate_dir after folder,
  // keywords after subject.
  r.selezionateDir = "/Ev/Selezionate";
  r.favorites = {"G/a.jpg"};
  r.items[0].keywords = {"k"};
  const std::string json = base::WriteJson(ScanResultToJson(r));
  EXPECT_NE(json.find(R"("folder":"/Ev","selezionate_dir":"/Ev/Selezionate","items")"),
            std::string::npos);
  EXPECT_NE(json.find(R"("subject":"","keywords":["k"],"size_bytes")"), std::string::npos);
  EXPECT_NE(json.find(R"("favorites":["G/a.jpg"])"), std::string::npos);
}

}  // namespace
}  // namespace viewer
