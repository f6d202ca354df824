/*
 * Exercises the watermark batch from the request to the files on disk. The fixture builds a
 * temporary tree with a source folder and a data folder; a test starts a batch through it, waits
 * for the background work and then compares the job record and the output tree with what it
 * expects. The record and the version are shared with the workers, so they are read under the
 * state's lock. Task collection and the small path, size and text helpers are tested without a
 * batch. The kill test runs this same program as a child process, because the batch has to die
 * halfway without taking the test with it.
 */
#include "session/wm_batch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/paths.h"
#include "engine/decode.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/tag_store.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tool_runner.h"
#include "session/app_state.h"
#include "session/export_jobs.h"
#include "session/tests/excel_fixtures.h"

// POSIX leaves this declaration to the program. It stands at global scope because inside the
// namespaces it would name a different variable.
extern char** environ;

namespace session {
namespace {

namespace fs = std::filesystem;

// Every file below dir with its checksum.
std::map<std::string, std::string> Checksums(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // The full path is the key, so comparing two such maps also reveals files that were added,
    // removed or renamed, besides changed content.
    if (e.is_regular_file()) out[e.path().string()] = base::Md5Hex(testing::ReadBytes(e.path().string()));
  }
  return out;
}

// Files below dir, relative, sorted.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  // The folder may not exist yet while a batch is starting, and the iterator would throw on it.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Lexical: a running batch may rename a temporary away between the listing and this line.
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).string());
  }
  // Directory iteration has no defined order, so sorting is what lets tests compare against a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// 0 by 0 doubles as the result for a file that cannot be decoded, so it never equals an expected
// size.
struct Size {
  int w = 0, h = 0;
  bool operator==(const Size&) const = default;
};
Size JpegSize(const std::string& path) {
  const std::string bytes = testing::ReadBytes(path);
  const auto cfg = engine::decodeImageConfig(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return cfg.ok() ? Size{cfg->width, cfg->height} : Size{};
}

// Output counts only when the exit status is 0; a tool that fails gives an empty string even if it
// printed something. Trailing line ends are dropped so that values compare directly.
std::string Tool(const std::vector<std::string>& argv) {
  int status = -1;
  std::string out = engine::testing::RunTool(argv, &status).value_or("");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return status == 0 ? out : "";
}

// Start only launches the batch, Run also waits for it, and Job and Version take snapshots under
// the lock. Tests that need a batch in progress or a refused start use Start, and the others use
// Run.
class WmBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::MakeTempDir();
    src_ = root_ + "/Gara";
    base::MakeDirs(root_ + "/data");
    base::MakeDirs(src_);
    testing::WriteBytes(root_ + "/data/config_tethering.json",
                        R"({"migrated_mac_direct_v119": true, "cartella_remote": ")" + root_ +
                            R"(/Master", "author_text": "Anna Neri", "copyright_text": ""})");
    base::UserEnv env;
    // Both lookups answer with an empty string, so the environment and home folder of whoever runs
    // the tests cannot influence the state.
    env.getenv = [](const char*) { return std::string(); };
    env.accountHome = [] { return std::string(); };
    state_ = NewAppState(root_ + "/data", "", env);
  }
  // Returns nothing because ASSERT_TRUE needs a void function. A fatal failure leaves only this
  // helper, and the calling test carries on.
  void Jpeg(const std::string& path, int w, int h) {
    const auto bytes = engine::encodeJpeg(engine::testing::MakePattern(w, h), 90);
    ASSERT_TRUE(bytes.ok());
    base::MakeDirs(base::DirName(path));
    engine::testing::WriteFileBytes(path, *bytes);
  }
  // A side or kb of 0 asks for the defaults, which the tests below see as 600 pixels and 60 KiB.
  base::Json Start(const std::string& src, const std::string& dst, std::int64_t side = 0,
                   std::int64_t kb = 0, bool recursive = true) {
    return StartWatermarkBatch(*state_, src, dst, "low", side, kb,
                               engine::DefaultWatermarkSettings("Gara 2026"), 0, true, recursive);
  }
  // Starts, waits and returns the job record.
  ExportJobState Run(const std::string& src, const std::string& dst, std::int64_t side = 0,
                     std::int64_t kb = 0, bool recursive = true) {
    const base::Json r = Start(src, dst, side, kb, recursive);
    EXPECT_EQ(r, (base::Json{{"ok", true}, {"message", "Elaborazione Watermark avviata"}}));
    WaitForExportJobs(*state_);
    return Job();
  }
  // Returns a copy made while the lock is held, so the caller compares values that no worker can
  // change any more.
  ExportJobState Job() {
    std::shared_lock lock(state_->mu);
    return state_->wmBatchJob;
  }
  std::int64_t Version() {
    std::shared_lock lock(state_->mu);
    return state_->stateVersion;
  }
  std::string root_, src_;
  // Held by pointer so that a test can destroy the state itself while a batch is under way.
  std::unique_ptr<AppState> state_;
};

TEST_F(WmBatchTest, StartRefusesBadSourcesAndADestinationThatIsTheSource) {
  Jpeg(src_ + "/a.jpg", 64, 48);
  base::MakeDirs(src_ + "/sub");
  ASSERT_EQ(symlink(src_.c_str(), (root_ + "/link").c_str()), 0);
  const std::string kDest = "Scegli una cartella di destinazione diversa dalla cartella sorgente";
  struct Case {
    std::string src, dst, error;
  };
  // The rows cover blanks around a path, a trailing slash, a ".." detour and a link in either
  // position. Source and destination are thus compared by the folder they lead to, not by their
  // text.
  const Case kCases[] = {
      {"", root_ + "/out", "Cartella sorgente non valida"},
      {"   ", root_ + "/out", "Cartella sorgente non valida"},
      {root_ + "/missing", root_ + "/out", "Cartella sorgente non valida"},
      {src_ + "/a.jpg", root_ + "/out", "Cartella sorgente non valida"},
      {src_, src_, kDest},
      {" " + src_ + " ", src_ + "/", kDest},
      {src_, src_ + "/sub/..", kDest},
      {src_, root_ + "/link", kDest},
      {root_ + "/link/", src_, kDest},
  };
  // Taken over the whole root, including the data folder, so a refused start may not write
  // anything there either.
  const auto before = Checksums(root_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.src + " -> " + c.dst);
    EXPECT_EQ(Start(c.src, c.dst), (base::Json{{"ok", false}, {"error", c.error}}));
    EXPECT_FALSE(Job().running);
    EXPECT_EQ(Job().status, "");
  }
  EXPECT_EQ(Checksums(root_), before);
  EXPECT_FALSE(fs::exists(root_ + "/out")) << "nothing is created for a refused start";

  {
    // Setting the flag by hand gives a busy state without depending on the timing of a real batch.
    // The lock is released at the end of the block, before Start is called.
    std::unique_lock lock(state_->mu);
    state_->wmBatchJob.running = true;
  }
  EXPECT_EQ(Start(src_, root_ + "/out"),
            (base::Json{{"ok", false}, {"error", "Elaborazione Watermark già in corso"}}));
  EXPECT_TRUE(fs::is_directory(root_ + "/out")) << "the folder is made before the busy check";
}

TEST_F(WmBatchTest, WritesTheTreeIntoProviniAndNeverReadsItBack) {
  // Only four of the files below count as photos: the three visible JPEGs and the PNG. TIFF, BMP,
  // text and anything with a leading dot in its file or folder name are left out.
  Jpeg(src_ + "/b.jpg", 1200, 800);
  Jpeg(src_ + "/A/B/c.jpg", 700, 1400);
  Jpeg(src_ + "/A/small.jpg", 300, 200);
  const auto png = engine::testing::EncodePng(engine::testing::MakePattern(900, 600));
  engine::testing::WriteFileBytes(src_ + "/A/d.png", png);
  const auto tif = engine::testing::EncodeTiff(engine::testing::MakePattern(90, 60));
  engine::testing::WriteFileBytes(src_ + "/e.tif", tif);
  const auto bmp = engine::testing::EncodeBmp24(engine::testing::MakePattern(90, 60));
  engine::testing::WriteFileBytes(src_ + "/f.bmp", bmp);
  Jpeg(src_ + "/.hidden.jpg", 90, 60);
  Jpeg(src_ + "/.cache/g.jpg", 90, 60);
  testing::WriteBytes(src_ + "/notes.txt", "not a photo");
  // The tag is written before the checksums are taken, so whatever it changes belongs to the
  // starting state and not to the batch.
  ASSERT_TRUE(engine::WriteRaceTagForMediaWithMeta(src_ + "/b.jpg", "42 Bianchi", "exif_desc", "",
                                                   "")
                  .ok());
  const auto before = Checksums(src_);
  const std::int64_t v0 = Version();

  // A destination of blanks only is not an error; the outputs go to Provini inside the source.
  ExportJobState job = Run(src_, "  ");
  EXPECT_FALSE(job.running);
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.total, 4);
  EXPECT_EQ(job.current, 4);
  EXPECT_EQ(job.errors, 0);
  EXPECT_EQ(job.percent, 100);
  EXPECT_EQ(job.message, "Completato: 4/4 (0 errori)");
  EXPECT_GE(Version() - v0, 4 + 2) << "the start, the count, every file and the end";
  EXPECT_GT(job.updatedAt, 0);

  const std::string out = src_ + "/Provini";
  // Subfolders are kept and the PNG comes out as d.jpg.
  EXPECT_EQ(Files(out), (std::vector<std::string>{"A/B/c.jpg", "A/d.jpg", "A/small.jpg", "b.jpg"}));
  struct Want {
    std::string rel;
    Size size;
  };
  // The limit of 600 applies to the longer side: 1200x800 becomes 600x400 and 700x1400 becomes
  // 300x600. The 300x200 photo stays as it is, because nothing is enlarged.
  const Want kSizes[] = {{"b.jpg", {600, 400}},
                         {"A/B/c.jpg", {300, 600}},
                         {"A/d.jpg", {600, 400}},
                         {"A/small.jpg", {300, 200}}};
  for (const auto& w : kSizes) {
    SCOPED_TRACE(w.rel);
    EXPECT_EQ(JpegSize(out + "/" + w.rel), w.size);
    EXPECT_LE(fs::file_size(out + "/" + w.rel), 61440u) << "a size limit of 0 means 60 KiB";
  }
  // With the listed outputs taken away, the map must equal the first one, so a stray file
  // elsewhere in the source would also fail here.
  auto after = Checksums(src_);
  for (const auto& rel : Files(out)) after.erase(out + "/" + rel);
  EXPECT_EQ(after, before) << "every source is byte-identical";

  // These checks are passed over on a machine without the tool, and the rest of the test still
  // counts.
  if (engine::testing::HaveTool("exiftool")) {
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:ImageDescription", out + "/b.jpg"}), "42 Bianchi");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:Artist", out + "/b.jpg"}), "Anna Neri");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:Copyright", out + "/A/d.jpg"}), "(C) Ostrana")
        << "the default copyright, in EXIF's ASCII";
  }
  if (engine::testing::HaveTool("identify")) {
    EXPECT_EQ(Tool({"identify", "-format", "%w %h", out + "/A/B/c.jpg"}), "300 600");
  }

  // A second run finds the same four photos: the outputs inside the source are not sources.
  job = Run(src_, "", 800, 100);
  EXPECT_EQ(job.total, 4);
  EXPECT_EQ(job.message, "Completato: 4/4 (0 errori)");
  EXPECT_EQ(Files(out), (std::vector<std::string>{"A/B/c.jpg", "A/d.jpg", "A/small.jpg", "b.jpg"}));
  // 1200x800 limited to 800 gives 800 * 800 / 1200 = 533.3, cut to 533. The different side is what
  // proves that the file was written again.
  EXPECT_EQ(JpegSize(out + "/b.jpg"), (Size{800, 533})) << "existing outputs are replaced";
}

TEST_F(WmBatchTest, CountsFailuresAndEndsDoneEvenWithErrors) {
  for (const char* name : {"a.jpg", "b.jpg", "d.jpg"}) Jpeg(src_ + "/" + name, 320, 240);
  // The name makes it a task, so it is part of the total, and the failure only shows when the
  // content is read.
  testing::WriteBytes(src_ + "/c.jpg", "not a jpeg at all");
  const ExportJobState job = Run(src_, root_ + "/out");
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.errors, 1);
  // The counter includes failed photos and so reaches 4, while the message reports 4 - 1 = 3 as
  // completed.
  EXPECT_EQ(job.current, 4);
  EXPECT_EQ(job.percent, 100);
  EXPECT_EQ(job.message, "Completato: 3/4 (1 errori)");
  EXPECT_EQ(Files(root_ + "/out"), (std::vector<std::string>{"a.jpg", "b.jpg", "d.jpg"}))
      << "nothing at all for the failed photo, not even a temporary";
}

// A named pipe left under a photo's name by another tool is one failed photo; the batch ends.
TEST_F(WmBatchTest, APipeNamedLikeAPhotoIsCountedAsAnError) {
  for (const char* name : {"a.jpg", "b.jpg"}) Jpeg(src_ + "/" + name, 320, 240);
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
  // worker that opened it like a plain file would keep Run waiting forever.
  ASSERT_EQ(::mkfifo((src_ + "/zz.jpg").c_str(), 0644), 0);
  const ExportJobState job = Run(src_, root_ + "/out");
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.errors, 1);
  EXPECT_EQ(job.message, "Completato: 2/3 (1 errori)");
  EXPECT_EQ(Files(root_ + "/out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(WmBatchTest, AFolderWithoutPhotosEndsAtOnce) {
  testing::WriteBytes(src_ + "/notes.txt", "x");
  const auto tif = engine::testing::EncodeTiff(engine::testing::MakePattern(30, 20));
  engine::testing::WriteFileBytes(src_ + "/scan.tiff", tif);
  const ExportJobState job = Run(src_, root_ + "/out");
  EXPECT_FALSE(job.running);
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.total, 0);
  EXPECT_EQ(job.message, "Nessuna immagine valida trovata");
  // With no photos the batch ends before any progress is computed, so "done" does not imply 100
  // percent.
  EXPECT_EQ(job.percent, 0) << "left as it was";
}

TEST_F(WmBatchTest, NeverWritesOverASource) {
  // The destination is the source's parent: the subfolder A's n.jpg would be written as the
  // source's own n.jpg.
  const std::string src = src_ + "/A";
  Jpeg(src + "/n.jpg", 640, 480);
  Jpeg(src + "/A/n.jpg", 500, 400);
  Jpeg(src + "/free.jpg", 640, 480);
  const auto before = Checksums(src);
  // Of the three tasks, n.jpg and free.jpg land beside the folder A and succeed. A/n.jpg maps to
  // Gara/A/n.jpg, which is itself a source, so it is counted as the one error.
  const ExportJobState job = Run(src, src_);
  EXPECT_EQ(job.total, 3);
  EXPECT_EQ(job.errors, 1);
  EXPECT_EQ(job.message, "Completato: 2/3 (1 errori)");
  EXPECT_EQ(Checksums(src), before) << "every source is byte-identical";
  EXPECT_EQ(JpegSize(src_ + "/n.jpg"), (Size{600, 450}));
  EXPECT_EQ(JpegSize(src_ + "/free.jpg"), (Size{600, 450}));
}

TEST_F(WmBatchTest, ReplacesItsEarlierOutputsButNoOtherFileOfTheSameName) {
  // Destinations that already hold a different camera photo of an output's name: a subfolder
  // of the source (not walked when named like our output folders) and the source's parent.
  Jpeg(src_ + "/IMG_0001.jpg", 640, 480);
  Jpeg(src_ + "/IMG_0002.jpg", 640, 480);
  struct Case {
    std::string dst;
  };
  const Case kCases[] = {{src_ + "/provini"}, {root_}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dst);
    Jpeg(c.dst + "/IMG_0001.jpg", 320, 200);  // someone else's photo
    const std::string photo = testing::ReadBytes(c.dst + "/IMG_0001.jpg");
    // Without recursion both rounds see just the two photos at the top of the source, whatever the
    // destinations hold.
    ExportJobState job = Run(src_, c.dst, 0, 0, /*recursive=*/false);
    EXPECT_EQ(job.errors, 1);
    EXPECT_EQ(job.message, "Completato: 1/2 (1 errori)");
    EXPECT_EQ(testing::ReadBytes(c.dst + "/IMG_0001.jpg"), photo) << "the photo is untouched";
    EXPECT_EQ(JpegSize(c.dst + "/IMG_0002.jpg"), (Size{600, 450}));
    // A second run replaces its own output of the first.
    job = Run(src_, c.dst, 500, 0, /*recursive=*/false);
    EXPECT_EQ(job.errors, 1);
    // The first run wrote 600x450, so 500x375 shows that this file was recognised as an earlier
    // output and replaced, while the photo beside it is refused again.
    EXPECT_EQ(JpegSize(c.dst + "/IMG_0002.jpg"), (Size{500, 375}));
    EXPECT_EQ(testing::ReadBytes(c.dst + "/IMG_0001.jpg"), photo);
  }
  const std::string log = testing::ReadBytes(root_ + "/data/tethering_mac.log");
  // Only the second destination, the root itself, yields this path; the first one has
  // /Gara/provini in between.
  EXPECT_NE(log.find(root_ + "/IMG_0001.jpg"), std::string::npos) << "the log names the file";
}

TEST_F(WmBatchTest, TheDestinationIsNotWalkedUnderAnyName) {
  // A destination inside the source under a name of its own, reached through a link.
  Jpeg(src_ + "/a.jpg", 320, 240);
  Jpeg(src_ + "/out/old.jpg", 320, 240);
  ASSERT_EQ(symlink((src_ + "/out").c_str(), (root_ + "/dest").c_str()), 0);
  // The destination's text lies outside the source, yet it leads to src/out. Had that folder been
  // walked, old.jpg would have made the total 2.
  const ExportJobState job = Run(src_, root_ + "/dest");
  EXPECT_EQ(job.total, 1);
  EXPECT_EQ(Files(src_ + "/out"), (std::vector<std::string>{"a.jpg", "old.jpg"}));
}

TEST(WmBatchTasks, WalkOrderAndWhatIsLeftOut) {
  const std::string root = testing::MakeTempDir();
  // Every file holds just "x", so the collection has to go by names and cannot depend on decoding.
  for (const char* rel : {"b.jpg", "a.JPG", "B/z.cr2", "B/C/y.jpeg", "a/x.png", ".h/x.jpg",
                          "PROVINI/p.jpg", "Selezionate/s.jpg", "skip/k.jpg", "t.tif", "u.bmp",
                          ".v.jpg", "w.txt"}) {
    base::MakeDirs(base::DirName(root + "/" + rel));
    testing::WriteBytes(root + "/" + rel, "x");
  }
  const std::string elsewhere = testing::MakeTempDir();
  testing::WriteBytes(elsewhere + "/l.jpg", "x");
  // The link to a folder is not followed, so l.jpg must not appear. The link to a file below is
  // listed like any photo.
  ASSERT_EQ(symlink(elsewhere.c_str(), (root + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((root + "/b.jpg").c_str(), (root + "/c.jpg").c_str()), 0);

  auto rels = [&](const std::vector<WatermarkBatchTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) {
      // Checks on the way that absPath and relDir of each task agree, since the output path is
      // built from both.
      EXPECT_EQ(base::DirName(t.absPath), t.relDir.empty() ? root : root + "/" + t.relDir);
      out.push_back(t.relDir + "|" + base::BaseName(t.absPath));
    }
    return out;
  };
  // Subfolders come before the files of their own folder, and names sort by byte value, so B
  // precedes a. The folder skip is left out by its file identity, not by its name.
  EXPECT_EQ(rels(CollectWatermarkTasks(root, true, base::FileIdOf(root + "/skip"))),
            (std::vector<std::string>{"B/C|y.jpeg", "B|z.cr2", "a|x.png", "|a.JPG", "|b.jpg",
                                      "|c.jpg"}));
  EXPECT_EQ(rels(CollectWatermarkTasks(root, false, std::nullopt)),
            (std::vector<std::string>{"|a.JPG", "|b.jpg", "|c.jpg"}));
  EXPECT_TRUE(CollectWatermarkTasks(root + "/missing", true, std::nullopt).empty());
}

TEST(WmBatchTasks, OutputPathsBudgetsAndSides) {
  EXPECT_EQ(WatermarkBatchOutputPath("/d", {"/s/A/B/IMG_1.CR2", "A/B"}), "/d/A/B/IMG_1.jpg");
  // Only the last extension is replaced, so a dot inside the name survives.
  EXPECT_EQ(WatermarkBatchOutputPath("/d", {"/s/x.y.png", ""}), "/d/x.y.jpg");

  struct Case {
    std::int64_t in, budget, side;
  };
  constexpr std::int64_t kHuge = std::int64_t{1} << 62;
  // The budget is given in KiB, so 2000 becomes 2000 * 1024 = 2048000 bytes. Zero and negative
  // values select the defaults. For the two largest inputs that product would overflow 64 bits, so
  // the budget stops at 1 GiB, and the side at 65535, the largest a JPEG can store.
  const Case kCases[] = {{0, 61440, 600},         {-7, 61440, 600}, {1, 1024, 1},
                         {60, 61440, 60},         {2000, 2048000, 2000},
                         {kHuge, std::int64_t{1} << 30, 65535},
                         {INT64_MAX, std::int64_t{1} << 30, 65535}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WatermarkBatchBudget(c.in), c.budget);
    EXPECT_EQ(WatermarkBatchSide(c.in), c.side);
  }
  EXPECT_EQ(WatermarkBatchProgressText(3, 40), "Watermark 3/40...");
  EXPECT_EQ(WatermarkBatchFinalText(4, 1, 4), "Completato: 3/4 (1 errori)");
}

// The batch of the kill test, run in a process of its own (this program again, re-executed):
// a forked copy of a process with worker threads may hang on a lock held at the fork.
TEST(WmBatchChild, RunsOneBatchWhenAsked) {
  const char* src = std::getenv("WM_BATCH_CHILD_SRC");
  const char* dst = std::getenv("WM_BATCH_CHILD_DST");
  const char* data = std::getenv("WM_BATCH_CHILD_DATA");
  // In an ordinary run the variables are unset and this counts as skipped, not as passed or
  // failed.
  if (!src || !dst || !data) GTEST_SKIP() << "only as the kill test's child";
  base::UserEnv env;
  env.getenv = [](const char*) { return std::string(); };
  env.accountHome = [] { return std::string(); };
  auto state = NewAppState(data, "", env);
  ASSERT_EQ(StartWatermarkBatch(*state, src, dst, "low", 0, 0, engine::DefaultWatermarkSettings("G"),
                                0, true, true)["ok"],
            true);
  // The process must not end before the batch does, or the workers would be cut off even without a
  // kill.
  WaitForExportJobs(*state);
}

TEST_F(WmBatchTest, AKilledRunLeavesOnlyWholeOutputsAndTheNextRunCleansUp) {
  constexpr int kPhotos = 24;
  for (int i = 0; i < kPhotos; ++i) Jpeg(src_ + "/p" + std::to_string(i) + ".jpg", 1600, 1200);
  const std::string out = root_ + "/out";
  std::vector<std::string> envText = {"WM_BATCH_CHILD_SRC=" + src_, "WM_BATCH_CHILD_DST=" + out,
                                      "WM_BATCH_CHILD_DATA=" + root_ + "/data"};
  // All strings are in place before the pointers are collected below; adding one afterwards could
  // move them and leave envp pointing at freed memory.
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  // execve finds the end of the list by this null pointer.
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=WmBatchChild.RunsOneBatchWhenAsked";
  char* argv[] = {const_cast<char*>("wm_batch_child"), filter.data(), nullptr};
  // Everything the child needs is built before the fork, so it calls nothing but execve and _exit.
  // An allocation there could wait for a lock that another thread held at that moment.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve("/proc/self/exe", argv, envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the parent.
    _exit(127);
  }
  // Killed as soon as the first output is there (or once it has ended by itself).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    const auto files = Files(out);
    // A leading dot marks a temporary; a name without one means that a first output has been
    // completed.
    if (std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.front() != '.'; })) {
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) == child || std::chrono::steady_clock::now() > giveUp) break;
    usleep(1000);
  }
  // SIGKILL cannot be caught, so the batch gets no chance to tidy up. The wait after it makes sure
  // that no writer is left before the folder is inspected.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  // Every file under a final name decodes whole.
  for (const auto& rel : Files(out)) {
    if (rel.front() == '.') continue;
    SCOPED_TRACE(rel);
    const std::string bytes = testing::ReadBytes(out + "/" + rel);
    // Decodes the pixels and not just the size, since a file cut short could still have an intact
    // header.
    const auto img = engine::DecodeImageBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 600);
  }
  // The killed run's own temporaries count as old (the next run spares fresh ones, which may
  // belong to another writer), as does a leftover of an earlier kill; a fresh temporary stays.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& rel : Files(out)) {
    if (engine::IsOurTemporaryName(rel)) fs::last_write_time(out + "/" + rel, old);
  }
  // Three leftovers separate the rules: an old one with our kind of name is removed, a fresh one
  // is spared, and an old one whose name does not fit the pattern is kept.
  testing::WriteBytes(out + "/.tmp_123456", "partial");
  fs::last_write_time(out + "/.tmp_123456", old);
  testing::WriteBytes(out + "/.tmp_777", "in use");
  testing::WriteBytes(out + "/.tmp_notours", "kept");
  fs::last_write_time(out + "/.tmp_notours", old);

  // Outputs that the killed run finished are made again, so all 24 count as completed.
  const ExportJobState job = Run(src_, out);
  EXPECT_EQ(job.message, "Completato: 24/24 (0 errori)");
  std::vector<std::string> want;
  for (int i = 0; i < kPhotos; ++i) want.push_back("p" + std::to_string(i) + ".jpg");
  want.push_back(".tmp_777");
  want.push_back(".tmp_notours");
  // Sorted like the listing, as text: the dot files come first and p10 precedes p2.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(out), want);
}

TEST_F(WmBatchTest, TheStateWaitsForARunningBatch) {
  for (int i = 0; i < 8; ++i) Jpeg(src_ + "/p" + std::to_string(i) + ".jpg", 1600, 1200);
  // There is no wait after this start, so the state is destroyed while the batch may still be
  // working.
  ASSERT_EQ(Start(src_, root_ + "/out")["ok"], true);
  state_.reset();  // must neither crash nor leave a worker using the freed state
  // How many outputs exist depends on how far the batch got, so only their names and sizes are
  // checked: 1600x1200 gives 600x450.
  for (const auto& rel : Files(root_ + "/out")) {
    SCOPED_TRACE(rel);
    EXPECT_NE(rel.front(), '.') << "no temporary survives";
    EXPECT_EQ(JpegSize(root_ + "/out/" + rel), (Size{600, 450}));
  }
}

}  // namespace
}  // namespace session
