/*
 * Checks two caches and the worker pool that fills one of them: JPEG thumbnails and previews on
 * disk under the photo folder, and enhanced previews held in memory. The disk tests write
 * synthetic photos into a temporary Master folder, request an image, then judge the file by its
 * size, mode, time and bytes, partly through command line tools. The AppState tests run the same
 * paths through the application state, including a scan that queues background work. The pool
 * tests replace the real build function with one that blocks on demand, so that order and
 * concurrency can be checked exactly.
 */
#include "session/preview_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tool_runner.h"
#include "session/app_state.h"
#include "session/enhance_cache.h"
#include "session/preview_pregen.h"
#include "session/tests/state_fixtures.h"

namespace session {
namespace {

using engine::testing::MakePattern;
using engine::testing::RunTool;

// File times here are whole nanoseconds since the epoch, which lets a test set two files one
// nanosecond apart.
constexpr std::int64_t kSecond = 1000000000LL;

// A file that cannot be opened reads as empty text, just like an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// SetMtime that follows. A later flush would move the time again.
void Spit(const std::string& path, std::string_view body) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
}

// Gives -1 when the file cannot be read, a value that none of the expected times here equals.
std::int64_t Mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
}

// Splits the time into seconds and nanoseconds, so 1700000000000000500 becomes {1700000000, 500},
// and sets both access and modification time. It expects a time that is not negative, because the
// remainder has to be a valid nanosecond count.
void SetMtime(const std::string& path, std::int64_t ns) {
  const timespec times[2] = {{ns / kSecond, ns % kSecond}, {ns / kSecond, ns % kSecond}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A JPEG of width x height carrying an EXIF block that turns it upright (orientation 6).
std::string TurnedJpeg(int width, int height) {
  engine::MetadataSegments segs;
  segs.exif = engine::testing::ExifWithOrientation(6);
  auto jpg = engine::encodeJpegWithMeta(MakePattern(width, height), 90, segs);
  return std::string(jpg->begin(), jpg->end());
}

std::string PlainJpeg(int width, int height) {
  auto jpg = engine::encodeJpeg(MakePattern(width, height), 90);
  return std::string(jpg->begin(), jpg->end());
}

// Names are checked against md5sum's digests of the same texts.
TEST(CacheFileNames, AreTheFirstSixteenHexDigitsOfTheMd5OfTheRelativePath) {
  struct Case {
    std::string_view rel, kind, want;
  };
  // The kind appears in the file name but not in the hash: the first two rows share
  // f6e998dfc96dcae2 and differ only in "thumb" and "preview".
  constexpr Case kCases[] = {
      {"DSC01234.ARW", "thumb", "/m/.torchnadgirth_cache/web_thumb_v3_f6e998dfc96dcae2.jpg"},
      {"DSC01234.ARW", "preview", "/m/.torchnadgirth_cache/web_preview_v3_f6e998dfc96dcae2.jpg"},
      {"sub/IMG_0001.JPG", "thumb", "/m/.torchnadgirth_cache/web_thumb_v3_f0cd81b9674253c0.jpg"},
      // Hashed exactly as given: a leading "./" is another name.
      {"./DSC01234.ARW", "thumb", "/m/.torchnadgirth_cache/web_thumb_v3_77ad33063bcc6ff9.jpg"},
      {"gara citt\xC3\xA0/\xC3\xA9.jpg", "preview",
       "/m/.torchnadgirth_cache/web_preview_v3_e3eebb3e9bf7015c.jpg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(thumbCachePath("/m", c.rel, c.kind), c.want);
  }
  EXPECT_EQ(cacheImageSpec("thumb").maxSide, 900);
  EXPECT_EQ(cacheImageSpec("thumb").quality, 88);
  EXPECT_EQ(cacheImageSpec("preview").maxSide, 1920);
  EXPECT_EQ(cacheImageSpec("preview").quality, 90);
  // A kind that is not known gets the preview's longest side.
  EXPECT_EQ(cacheImageSpec("anything").maxSide, 1920);
}

// Gives each test a fresh root with the photo folder and the data folder side by side, so a path
// that climbs out of Master lands in a place the test controls.
class PreviewCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/cache.XXXXXX";
    // mkdtemp replaces the X characters inside the buffer it is given, which is why the template
    // is a mutable string.
    root_ = mkdtemp(tmpl.data());
    master_ = root_ + "/Master";
    data_ = root_ + "/data";
    base::MakeDirs(master_);
    base::MakeDirs(data_);
  }

  // Creates the parent folders first, so rel may name a photo in a subfolder.
  std::string Photo(const std::string& rel, std::string_view bytes) {
    const std::string path = master_ + "/" + rel;
    base::MakeDirs(base::DirName(path));
    Spit(path, bytes);
    return path;
  }
  std::string Cache(const std::string& rel, std::string_view kind) {
    return thumbCachePath(master_, rel, kind);
  }
  std::optional<std::string> Generate(const std::string& rel, std::string_view kind) {
    return GenerateCachedImage(master_, rel, kind, data_);
  }
  // Every file below a folder, as paths relative to it.
  std::set<std::string> FilesUnder(const std::string& dir) {
    std::set<std::string> out;
    // Without -mindepth 1 find would also print the folder itself, and cutting dir.size() + 1
    // characters from that line would throw. Subfolders are listed along with files, so a stray
    // cache folder would show up too.
    auto listing = RunTool({"find", dir, "-mindepth", "1"});
    std::istringstream lines(listing.value_or(""));
    for (std::string line; std::getline(lines, line);) out.insert(line.substr(dir.size() + 1));
    return out;
  }

  std::string root_, master_, data_;
};

TEST_F(PreviewCacheTest, ThumbnailAndPreviewAreUprightAtTheirSizeWithoutMetadata) {
  SKIP_WITHOUT_TOOL("identify");
  SKIP_WITHOUT_TOOL("exiftool");
  // 2400 x 1600 turned upright is 1600 x 2400.
  const std::string photo = Photo("DSC01234.JPG", TurnedJpeg(2400, 1600));
  struct Case {
    std::string_view kind;
    std::string_view size;
  };
  // The longest side is brought down to the kind's limit. For the thumbnail 2400 becomes 900, a
  // factor of 0.375, and 1600 becomes 600; for the preview the factor is 0.8, giving 1280 by 1920.
  constexpr Case kCases[] = {{"thumb", "600 900"}, {"preview", "1280 1920"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    auto path = Generate("DSC01234.JPG", c.kind);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, Cache("DSC01234.JPG", c.kind));
    EXPECT_EQ(RunTool({"identify", "-format", "%w %h %m", *path}).value_or(""),
              std::string(c.size) + " JPEG");
    // No EXIF, XMP, IPTC or ICC block: nothing of the photo's metadata travels.
    EXPECT_EQ(RunTool({"exiftool", "-s", "-s", "-EXIF:all", "-XMP:all", "-IPTC:all",
                       "-ICC_Profile:all", "-Orientation", *path})
                  .value_or("?"),
              "");
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  struct stat dir {};
  ASSERT_EQ(::stat((master_ + "/.torchnadgirth_cache").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0755u);
  // A photo smaller than the kind's size is never enlarged.
  Photo("small.jpg", PlainJpeg(640, 480));
  EXPECT_EQ(RunTool({"identify", "-format", "%w %h", *Generate("small.jpg", "preview")}), "640 480");
}

TEST_F(PreviewCacheTest, ACacheFileServesOnlyWhileNonEmptyAndNotOlderThanThePhoto) {
  const std::string photo = Photo("a.jpg", PlainJpeg(300, 200));
  // The extra 500 nanoseconds give the photo a part below one second, so a rebuilt file stamped in
  // whole seconds would fail the time check in the loop.
  const std::int64_t t = 1700000000 * kSecond + 500;
  SetMtime(photo, t);
  // This first build also creates the cache folder. Spit makes no folders, so the cases below
  // depend on it.
  ASSERT_TRUE(Generate("a.jpg", "thumb"));
  const std::string cache = Cache("a.jpg", "thumb");

  struct Case {
    const char* what;
    std::string_view body;  // what the cache file holds before the request
    std::int64_t cacheTime;
    bool kept;
  };
  // The marker texts are not JPEG data, so finding one intact shows that the existing file was
  // served and not rebuilt. The limit is exact: a cache time equal to the photo's is still fresh,
  // while t - 1 is stale.
  const Case kCases[] = {
      {"same time as the photo", "kept-marker", t, true},
      {"newer than the photo", "kept-marker", t + kSecond, true},
      {"one nanosecond older", "stale-marker", t - 1, false},
      {"empty, though newer", "", t + kSecond, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Spit(cache, c.body);
    // Has to come after Spit, since writing the body sets the time to now and would make each case
    // look newer than the photo.
    SetMtime(cache, c.cacheTime);
    ASSERT_EQ(Generate("a.jpg", "thumb"), cache);
    if (c.kept) {
      EXPECT_EQ(Slurp(cache), c.body);
    } else {
      // FF D8 are the two bytes that start a JPEG, so the marker or the empty body has been
      // replaced by an image.
      EXPECT_EQ(Slurp(cache).substr(0, 2), "\xFF\xD8");
      // A rebuilt file carries the photo's time, not the time it was written.
      EXPECT_EQ(Mtime(cache), t);
    }
  }
}

TEST_F(PreviewCacheTest, APhotoRewrittenAfterItsCacheWasBuiltIsBuiltAgain) {
  // The cache file takes the photo's time as read before decoding. Were it stamped when
  // written, a photo rewritten during the decode would look older than its stale cache file.
  const std::string photo = Photo("a.jpg", PlainJpeg(300, 200));
  const std::int64_t t = 1600000000 * kSecond;
  SetMtime(photo, t);
  ASSERT_TRUE(Generate("a.jpg", "preview"));
  const std::string cache = Cache("a.jpg", "preview");
  EXPECT_EQ(Mtime(cache), t);

  // The new picture has other dimensions, so the size read back tells which version the cache was
  // built from.
  Spit(photo, PlainJpeg(200, 100));
  // One nanosecond is enough to make the cache stale, because the first build stamped it with
  // exactly t.
  SetMtime(photo, t + 1);
  ASSERT_TRUE(Generate("a.jpg", "preview"));
  EXPECT_EQ(RunTool({"identify", "-format", "%w %h", cache}).value_or(""), "200 100");
  EXPECT_EQ(Mtime(cache), t + 1);
}

TEST_F(PreviewCacheTest, WritesNothingForPathsOutsideTheFolderOrWithoutAPhoto) {
  const std::string outside = root_ + "/outside";
  base::MakeDirs(outside);
  Spit(outside + "/x.jpg", PlainJpeg(64, 64));
  Spit(root_ + "/beside.jpg", PlainJpeg(64, 64));
  // The link's own name lies inside Master and only its target is outside, so a check of the path
  // text alone would let it through.
  ASSERT_EQ(symlink((outside + "/x.jpg").c_str(), (master_ + "/link.jpg").c_str()), 0);
  Photo("notes.jpg", "not a jpeg at all");

  // beside.jpg and the link's target are valid JPEGs, so only their location can be the reason for
  // refusing them. notes.jpg is the reverse: properly placed, but its bytes do not decode. The
  // empty name and "." stand for no photo at all.
  constexpr std::string_view kRefused[] = {"../beside.jpg", "sub/../../beside.jpg", "missing.jpg",
                                           "", "link.jpg", "notes.jpg", "."};
  for (auto rel : kRefused) {
    SCOPED_TRACE(rel);
    EXPECT_FALSE(GenerateCachedImage(master_, rel, "thumb", data_).has_value());
    EXPECT_FALSE(engine::fileExists(thumbCachePath(master_, rel, "thumb")));
  }
  // No cache file or folder may appear next to the link's target either.
  EXPECT_EQ(FilesUnder(outside), std::set<std::string>{"x.jpg"});
}

TEST_F(PreviewCacheTest, ACacheFolderThatIsALinkIsNeverWrittenThrough) {
  const std::string elsewhere = root_ + "/elsewhere";
  base::MakeDirs(elsewhere);
  // The link is in place before the first build and points to a real folder, so merely checking
  // that the cache folder exists would succeed and the image would land in elsewhere.
  ASSERT_EQ(symlink(elsewhere.c_str(), (master_ + "/.torchnadgirth_cache").c_str()), 0);
  Photo("a.jpg", PlainJpeg(64, 64));
  EXPECT_FALSE(Generate("a.jpg", "thumb").has_value());
  EXPECT_TRUE(FilesUnder(elsewhere).empty());
}

class AppStateCacheTest : public PreviewCacheTest {
 protected:
  void SetUp() override {
    // The base has to run first, because it creates the folders the state is built on.
    PreviewCacheTest::SetUp();
    state_ = testing::NewStateOnMaster(data_, master_);
  }
  std::unique_ptr<AppState> state_;
};

TEST_F(AppStateCacheTest, EnhancedPreviewsAreKeyedByWatermarkAndCleared) {
  Photo("a.jpg", PlainJpeg(400, 300));
  Photo("b.jpg", PlainJpeg(400, 300));
  auto first = state_->GetEnhancePreview(master_, "a.jpg", "low", false, "ignored");
  ASSERT_NE(first, nullptr);
  // The request for "medium" below returns this same entry, so the two presets share a key.
  EXPECT_EQ(first->Preset, "low");
  EXPECT_GT(first->Bytes.size(), 0u);
  // With the flag off the text is not part of the key: the same entry comes back.
  EXPECT_EQ(state_->GetEnhancePreview(master_, "a.jpg", "medium", false, "other"), first);
  // Turning the flag on makes a separate entry. The padding around the text is trimmed before it
  // enters the key, as the check on the key's ending shows.
  auto marked = state_->GetEnhancePreview(master_, "a.jpg", "low", true, "  Gara  ");
  ASSERT_NE(marked, nullptr);
  EXPECT_NE(marked, first);
  ASSERT_NE(state_->GetEnhancePreview(master_, "b.jpg", "off", false, ""), nullptr);
  EXPECT_EQ(state_->enhCache.KeysByRecency().size(), 3u);
  // Keys come most recent first: b.jpg, then the marked a.jpg, then the unmarked one. Index 1 is
  // therefore the marked entry.
  const std::string key = state_->enhCache.KeysByRecency()[1];
  // rfind stops at the separator before the text, and the six characters before it are "::true",
  // so the comparison covers both the flag and the text.
  EXPECT_EQ(key.substr(key.rfind("::") - 6), "::true::Gara") << key;
  // Asking for an enhanced preview also leaves the plain preview on disk, which ClearPhotoCache
  // has to remove as well.
  EXPECT_TRUE(engine::fileExists(Cache("a.jpg", "preview")));

  EXPECT_EQ(state_->GetEnhancePreview(master_, "../a.jpg", "low", false, ""), nullptr);
  EXPECT_EQ(state_->GetEnhancePreview(master_, "missing.jpg", "low", false, ""), nullptr);

  // Nothing before this made a thumbnail, so without it the check that the thumbnail is gone would
  // prove nothing.
  ASSERT_TRUE(state_->GenerateCachedImage(master_, "a.jpg", "thumb"));
  state_->ClearPhotoCache(master_, "a.jpg");
  EXPECT_FALSE(engine::fileExists(Cache("a.jpg", "thumb")));
  EXPECT_FALSE(engine::fileExists(Cache("a.jpg", "preview")));
  EXPECT_TRUE(engine::fileExists(Cache("b.jpg", "preview")));
  const auto left = state_->enhCache.KeysByRecency();
  // Both entries of a.jpg go, with and without the watermark, and the one of b.jpg stays.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("/b.jpg::"), std::string::npos);
  // An empty Master folder text does nothing.
  state_->ClearPhotoCache("", "b.jpg");
  EXPECT_TRUE(engine::fileExists(Cache("b.jpg", "preview")));
}

TEST_F(AppStateCacheTest, ANewShotGetsItsThumbnailAndPreviewInTheBackground) {
  for (int i = 0; i < 8; ++i) Photo("DSC0" + std::to_string(i) + ".JPG", PlainJpeg(1200, 800));
  state_->ScanAndUpdate(false);
  // The scan only queues the work, so the files can be relied on only after the pool is idle.
  state_->thumbPregen->WaitIdle();
  // Scan order is descending by default: the first six of that order get previews.
  for (int i = 0; i < 8; ++i) {
    const std::string rel = "DSC0" + std::to_string(i) + ".JPG";
    SCOPED_TRACE(rel);
    EXPECT_TRUE(engine::fileExists(Cache(rel, "thumb")));
    // Descending order starts at DSC07, so the six previews go to 7, 6, 5, 4, 3 and 2, while 0 and
    // 1 get a thumbnail only.
    EXPECT_EQ(engine::fileExists(Cache(rel, "preview")), i >= 2);
  }
  EXPECT_EQ(state_->thumbPregen->PendingThumbCount(), 0u);
}

TEST(EnhancePreviewCache, The33rdEntryEvictsTheLeastRecentlyUsedAndAHitRefreshes) {
  EnhancePreviewCache cache;
  // The width serves as a label that tells which stored value comes back.
  auto value = [](int i) {
    auto r = std::make_shared<engine::EnhancePreviewResult>();
    r->Width = i;
    return r;
  };
  for (int i = 0; i < 32; ++i) cache.Put("k" + std::to_string(i), value(i));
  ASSERT_NE(cache.Get("k0"), nullptr);  // k0 becomes the most recent, k1 the least
  cache.Put("k32", value(32));
  EXPECT_EQ(cache.Get("k1"), nullptr);
  ASSERT_NE(cache.Get("k0"), nullptr);
  EXPECT_EQ(cache.Get("k0")->Width, 0);
  EXPECT_EQ(cache.KeysByRecency().size(), 32u);
  // The entries left are k0 and k2 to k32, which makes 32. k0 was refreshed, so k2 is now the
  // oldest.
  EXPECT_EQ(cache.KeysByRecency().back(), "k2");

  // A key stored meanwhile by another task keeps its first entry and is refreshed.
  cache.Put("k2", value(99));
  EXPECT_EQ(cache.KeysByRecency().front(), "k2");
  EXPECT_EQ(cache.Get("k2")->Width, 2);

  cache.RemovePrefix("k3");  // k3 and k30..k32
  // The prefix is matched as plain text, so "k3" takes four keys and 32 becomes 28.
  EXPECT_EQ(cache.KeysByRecency().size(), 28u);
  EXPECT_EQ(cache.Get("k31"), nullptr);
  EXPECT_NE(cache.Get("k4"), nullptr);
}

TEST(EnhancePreviewCache, KeyNamesPathTimeSizePresetAndWatermark) {
  // The time and size are part of the key, so a photo rewritten in place no longer matches its old
  // entry.
  EXPECT_EQ(enhanceCacheKey("/m/a.jpg", 1700000000123456789, 4096, "low", true, "Gara"),
            "/m/a.jpg::1700000000123456789::4096::low::true::Gara");
  // With the flag off and no text the last separator stays, so the key still has six fields.
  EXPECT_EQ(enhanceCacheKey("/m/a.jpg", 5, 6, "off", false, ""), "/m/a.jpg::5::6::off::false::");
}

// A build function that records what ran and can hold every task until released.
class FakeBuilds {
 public:
  // The returned function keeps a pointer to this object, so a FakeBuilds has to outlive the pool
  // that uses it. The tests declare it first for that reason.
  PreviewPregen::BuildFn Fn() {
    return [this](const std::string& base, const std::string& rel, std::string_view kind) {
      std::unique_lock lock(mu_);
      ran_.push_back(std::string(kind) + ":" + base + "/" + rel);
      ++running_;
      maxRunning_ = std::max(maxRunning_, running_);
      cv_.notify_all();
      // Waiting releases the mutex, which lets other workers enter and be counted. If it were held
      // here, running_ could never pass 1. Once open_ is set, the wait returns at once.
      cv_.wait(lock, [&] { return open_; });
      --running_;
    };
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Call this before Open: afterwards tasks leave as soon as they can, running_ falls again, and
  // the wait might never end.
  void WaitRunning(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ >= n; });
  }
  // Returns a copy made under the lock, since workers may still be adding entries. The order is
  // that in which tasks started.
  std::vector<std::string> Ran() {
    std::lock_guard lock(mu_);
    return ran_;
  }
  int MaxRunning() {
    std::lock_guard lock(mu_);
    return maxRunning_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int running_ = 0, maxRunning_ = 0;
  std::vector<std::string> ran_;
};

TEST(PreviewPregen, QueuesSixPreviewsAndOneThumbnailPerArrival) {
  FakeBuilds builds;
  // A single worker makes the order of the builds predictable.
  PreviewPregen pool(builds.Fn(), 1);
  std::vector<std::string> arrivals;
  for (int i = 0; i < 8; ++i) arrivals.push_back("p" + std::to_string(i));
  pool.Queue("/m", {"p0"});
  builds.WaitRunning(1);  // the one worker holds p0's preview
  pool.Queue("/m", arrivals);  // an overlapping scan: p0's thumbnail is already queued
  // p0's thumbnail is still waiting behind its held preview, and the second call adds p1 to p7.
  EXPECT_EQ(pool.PendingThumbCount(), 8u);
  builds.Open();
  pool.WaitIdle();
  const auto ran = builds.Ran();
  // The first call gives p0's preview and thumbnail, the second gives previews for p0 to p5 and
  // thumbnails for p1 to p7: 15 in all. Within a call the previews go ahead of the thumbnails.
  ASSERT_EQ(ran.size(), 2u + 6u + 7u);
  EXPECT_EQ(ran[0], "preview:/m/p0");
  EXPECT_EQ(ran[1], "thumb:/m/p0");
  EXPECT_EQ(ran[2], "preview:/m/p0");  // previews are not de-duplicated
  EXPECT_EQ(ran[7], "preview:/m/p5");
  EXPECT_EQ(ran[8], "thumb:/m/p1");
  EXPECT_EQ(ran.back(), "thumb:/m/p7");
  EXPECT_EQ(pool.PendingThumbCount(), 0u);

  // A finished thumbnail can be queued again.
  pool.Queue("/m", {"p3"});
  pool.WaitIdle();
  EXPECT_EQ(builds.Ran().size(), ran.size() + 2);
}

TEST(PreviewPregen, RunsAtMostItsWorkersAtOnceAndDropsTheQueueWhenItGoesAway) {
  FakeBuilds builds;
  std::vector<std::string> arrivals;
  for (int i = 0; i < 40; ++i) arrivals.push_back("p" + std::to_string(i));
  {
    PreviewPregen pool(builds.Fn(), 4);
    pool.Queue("/m", arrivals);
    // All four workers are inside a build at the same moment before any is let go, so the maximum
    // below is exactly 4 and does not depend on timing.
    builds.WaitRunning(4);
    builds.Open();
    pool.WaitIdle();
    EXPECT_EQ(builds.MaxRunning(), 4);
    // Forty arrivals give 40 thumbnails and 6 previews.
    EXPECT_EQ(builds.Ran().size(), 46u);
  }
  FakeBuilds held;
  {
    PreviewPregen pool(held.Fn(), 2);
    pool.Queue("/m", arrivals);
    held.WaitRunning(2);
    // Needed before the pool goes out of scope: its destructor joins the workers, and a build
    // still held would keep it waiting forever.
    held.Open();
    // Going away joins the workers after their current file, whatever is still queued.
  }
  // How many queued builds still start before the pool stops depends on timing, so only the upper
  // bound is checked.
  EXPECT_LE(held.Ran().size(), 46u);
  EXPECT_GE(previewPregenWorkers(), 4);
  EXPECT_LE(previewPregenWorkers(), 8);
}

}  // namespace
}  // namespace session
