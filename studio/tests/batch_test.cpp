/*
 * Runs the proof batch on real photos in temporary folders and checks output names, counts, status
 * texts and JSON replies. The naming tests call the path functions directly on queue items whose
 * files need not exist. The run tests go through Studio: AddPaths fills the queue, Run starts the
 * batch, waits for its end and takes the summary under the state's mutex, and the test then
 * compares the output folder with it. Hooks on the state stop, cancel or disturb a run at a known
 * step, so they are set before the start.
 */
#include "studio/batch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/paths.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/tag_store.h"
#include "engine/xmp_edit.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tool_runner.h"

namespace studio {
namespace {

using engine::testing::ExifTool;
using engine::testing::ListFilesBelow;
using engine::testing::RunTool;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes are JPEG whatever the extension says, so a photo named a.png made here is a JPEG
// inside. The assertion ends this helper and not the calling test: after a failed encode the test
// goes on without the photo, already marked as failed.
void WritePhoto(const std::string& path, int w = 800, int h = 600) {
  base::MakeDirs(base::DirName(path));
  const auto jpeg = engine::encodeJpeg(engine::testing::MakePattern(w, h), 85);
  ASSERT_TRUE(jpeg.ok());
  engine::testing::WriteFileBytes(path, *jpeg);
}

// Replaces what the path held. The stream is a temporary that closes at the end of its statement,
// so a caller can set the file's times or start a run on the next line.
void WriteText(const std::string& path, const std::string& text) {
  base::MakeDirs(base::DirName(path));
  std::ofstream(path, std::ios::binary) << text;
}


// Looks at the last path element, so a temporary left in a subfolder such as Sub/ counts too.
bool IsTemp(const std::string& rel) {
  return base::BaseName(rel).rfind(std::string(kProofTempPrefix), 0) == 0;
}

// The fields are filled by position. Five of the six are strings, so a change in the order of
// QueueItem's members would still compile and quietly swap values here.
QueueItem Item(std::string src, std::string rel, std::string root, bool fromDir,
               std::string category = "", std::string tag = "") {
  return {std::move(src), std::move(rel), std::move(root), fromDir, std::move(category), std::move(tag)};
}

// A small long side and a low size limit keep the runs short. Members not set here keep their
// defaults, and tests that need a kept tree, regenerating or an author set them on their own copy.
WatermarkJobConfig OutJob(const std::string& outDir) {
  WatermarkJobConfig job;
  job.TargetPx = 600;
  job.MaxKb = 60;
  job.Enhancement = "off";
  job.OutputDir = outDir;
  return job;
}

// A studio with its own data folder whose folder opener records what it was asked to open.
struct Studio {
  // Declared before the state because members are initialised in this order and the state's
  // initialiser reads this path.
  std::string data = engine::testing::MakeTempDir();
  std::unique_ptr<WatermarkAppState> state = NewWatermarkAppState(data, "");
  // Shared with the opener stored in the state: this member is destroyed before the state is, and
  // the opener's own copy of the pointer keeps the list alive until then.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();

  // Replacing the opener keeps a run that asks for its folder to be opened from starting a file
  // manager on the test machine. It reports success, so the batch goes on as if the folder had
  // opened.
  Studio() {
    state->folderOpener = [opened = opened](const std::string& dir) {
      opened->push_back(dir);
      return base::Ok();
    };
  }
  // Runs one batch from start to end. A refused start is reported with the reply's text, and a
  // state without a summary gives a default one, so the caller's count checks fail instead of
  // reading an empty optional.
  BatchSummary Run(const WatermarkJobConfig& job, bool open = false) {
    const base::Json reply = state->StartBatchExport(job, open);
    EXPECT_TRUE(reply.value("ok", false)) << base::WriteJson(reply);
    state->WaitForBatch();
    // Taken after the wait, not around it: a reader holding this mutex could keep the batch from
    // storing the summary it guards.
    std::shared_lock lock(state->mu);
    EXPECT_FALSE(state->running);
    return state->summary.value_or(BatchSummary{});
  }
  // Returns a copy, so the text can be compared after the lock is gone.
  std::string Status() {
    std::shared_lock lock(state->mu);
    return state->statusText;
  }
};

TEST(BatchNames, SafeSegments) {
  struct Case {
    std::string in, want;
  };
  // Separators and reserved characters become one underscore each: the seven between x and y give
  // seven. Control characters vanish, and outer blanks are trimmed. A pair of dots becomes one
  // underscore, so "..." turns into "_." and "../other" into "__other", which can no longer climb.
  // A lone dot gives an empty segment, which leaves the caller to choose a name.
  const Case kCases[] = {
      {"Provini", "Provini"},
      {"  Gara 1  ", "Gara 1"},
      {".", ""},
      {" . ", ""},
      {"", ""},
      {"..", "_"},
      {"...", "_."},
      {"a/b:c", "a_b_c"},
      {"x\"*<>?\\|y", "x_______y"},
      {"../other", "__other"},
      {"tab\there\x01", "tabhere"},
      {"Città ✓", "Città ✓"},
  };
  for (const auto& c : kCases) EXPECT_EQ(sanitizeSafeSegment(c.in), c.want) << c.in;
}

TEST(BatchNames, OutputPathRules) {
  struct Case {
    std::string what;
    QueueItem item;
    WatermarkJobConfig job;
    bool multi;
    std::string want, root, error;
  };
  // Jobs that write into a subfolder of the source root. The size matters here because it is part
  // of the name used when the given one is blank.
  auto sub = [](std::string name, bool tree, std::int64_t px = 600) {
    WatermarkJobConfig j;
    j.SubfolderMode = true;
    j.SubfolderName = std::move(name);
    j.PreserveTree = tree;
    j.TargetPx = px;
    return j;
  };
  // Jobs that write into a chosen folder. An empty suffix leaves the photo's own stem as the
  // proof's name.
  auto custom = [](std::string out, bool tree, std::string suffix = "") {
    WatermarkJobConfig j;
    j.OutputDir = std::move(out);
    j.PreserveTree = tree;
    j.FilenameSuffix = std::move(suffix);
    return j;
  };
  // The folder part of the relative path, Cat1, is what a kept tree must reproduce under the
  // output root and a flat job must drop.
  const QueueItem deep = Item("/src/Cat1/a.jpg", "Cat1/a.jpg", "/src", true, "Cat1");
  // A file queued by itself: its relative path has no folder, so a kept tree has nothing to add
  // unless several roots must be told apart.
  const QueueItem single = Item("/one/IMG_1.ARW", "IMG_1.ARW", "/one", false, "one");
  // A blank or dot name falls back to one built from the size, which is raised to at least 200:
  // 150 px gives Provini_200px. With several roots a kept tree puts a folder for the root first,
  // so /src/Cat1/a.jpg goes to /out/src/Cat1/a.jpg. The suffix passes through the same replacement
  // as a segment: "/../x" becomes "___x", and a.jpg becomes a___x.jpg.
  const Case kCases[] = {
      {"subfolder keeps the tree", deep, sub("Provini", true), false, "/src/Provini/Cat1/a.jpg",
       "/src/Provini", ""},
      {"subfolder flat", deep, sub("Provini", false), false, "/src/Provini/a.jpg", "/src/Provini", ""},
      {"blank subfolder name", deep, sub("  ", false), false, "/src/Provini_600px/a.jpg",
       "/src/Provini_600px", ""},
      {"dot subfolder name, small size", deep, sub(".", false, 150), false,
       "/src/Provini_200px/a.jpg", "/src/Provini_200px", ""},
      {"unsafe subfolder name", deep, sub("a/b:..", false), false, "/src/a_b__/a.jpg", "/src/a_b__", ""},
      {"custom, suffix, RAW", single, custom("/out/", false, "_web"), false, "/out/IMG_1_web.jpg",
       "/out", ""},
      {"custom tree, one root", deep, custom("/out", true), false, "/out/Cat1/a.jpg", "/out", ""},
      {"custom tree, several roots", deep, custom("/out", true), true, "/out/src/Cat1/a.jpg", "/out", ""},
      {"custom tree, file source, several roots", single, custom("/out", true), true,
       "/out/one/IMG_1.jpg", "/out", ""},
      {"custom tree, file source, one root", single, custom("/out", true), false, "/out/IMG_1.jpg",
       "/out", ""},
      {"suffix cannot climb", deep, custom("/out", false, "/../x"), false, "/out/a___x.jpg", "/out", ""},
      {"no custom folder", deep, custom("  ", false), false, "", "",
       std::string(kErrItemNoOutputDir)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The root is checked beside the path because it stays the same whichever subfolder the proof
    // goes to. On an error both are empty.
    const OutputPath out = resolveItemOutputPath(c.item, c.job, c.multi);
    EXPECT_EQ(out.outPath, c.want);
    EXPECT_EQ(out.rootOutDir, c.root);
    EXPECT_EQ(out.error, c.error);
  }
}

TEST(BatchNames, RawPairingAndUniqueNames) {
  struct Case {
    std::string what;
    std::vector<QueueItem> queue;
    std::vector<std::string> want;
  };
  const WatermarkJobConfig job = OutJob("/out");
  // A RAW gives way to a picture with the same stem in the same folder, whatever their letter case
  // and whichever was queued first. Names left equal after that are numbered in queue order from
  // _2. The number tried must itself be free: with a.jpg and a_2.jpg taken, the second a.jpg
  // becomes a_3.jpg.
  const Case kCases[] = {
      {"JPEG twin wins",
       {Item("/s/IMG_1.ARW", "IMG_1.ARW", "/s", true), Item("/s/IMG_1.jpg", "IMG_1.jpg", "/s", true)},
       {"/out/IMG_1.jpg"}},
      {"twin ignoring case",
       {Item("/s/IMG_1.arw", "IMG_1.arw", "/s", true), Item("/s/img_1.JPG", "img_1.JPG", "/s", true)},
       {"/out/img_1.jpg"}},
      {"RAW alone", {Item("/s/IMG_1.ARW", "IMG_1.ARW", "/s", true)}, {"/out/IMG_1.jpg"}},
      {"twin in another folder",
       {Item("/s/IMG_1.ARW", "IMG_1.ARW", "/s", true), Item("/t/IMG_1.jpg", "IMG_1.jpg", "/t", true)},
       {"/out/IMG_1.jpg", "/out/IMG_1_2.jpg"}},
      {"PNG twin also wins",
       {Item("/s/a.png", "a.png", "/s", true), Item("/s/a.nef", "a.nef", "/s", true)},
       {"/out/a.jpg"}},
      {"same names from two roots",
       {Item("/s/001.jpg", "001.jpg", "/s", true), Item("/t/001.jpg", "001.jpg", "/t", true),
        Item("/u/001.JPG", "001.JPG", "/u", true)},
       {"/out/001.jpg", "/out/001_2.jpg", "/out/001_3.jpg"}},
      {"a taken _2 name moves on",
       {Item("/s/a.jpg", "a.jpg", "/s", true), Item("/s/a_2.jpg", "a_2.jpg", "/s", true),
        Item("/t/a.jpg", "a.jpg", "/t", true)},
       {"/out/a.jpg", "/out/a_2.jpg", "/out/a_3.jpg"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const BatchTask& t : resolveBatchTasks(c.queue, job, false)) got.push_back(t.outPath);
    EXPECT_EQ(got, c.want);
  }
  // With the tree kept, two roots go into folders named after them.
  WatermarkJobConfig tree = job;
  // Both items have the relative path 001.jpg, so the folder for the root is what keeps their
  // proofs apart. Without it the second would have become 001_2.jpg.
  tree.PreserveTree = true;
  std::vector<std::string> got;
  for (const BatchTask& t : resolveBatchTasks({Item("/r/Gara/001.jpg", "001.jpg", "/r/Gara", true),
                                               Item("/r/Prova/001.jpg", "001.jpg", "/r/Prova", true)},
                                              tree, true)) {
    got.push_back(t.outPath);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/out/Gara/001.jpg", "/out/Prova/001.jpg"}));
}

TEST(BatchNames, WorkersElapsedAndTexts) {
  // The second number is held between 2 and 8, then cut to the number of tasks, but one worker
  // remains even for none: 100 tasks with 64 give 8, 3 tasks with 64 give 3, and 0 tasks give 1.
  EXPECT_EQ(BatchWorkerCount(100, 1), 2);
  EXPECT_EQ(BatchWorkerCount(100, 6), 6);
  EXPECT_EQ(BatchWorkerCount(100, 64), 8);
  EXPECT_EQ(BatchWorkerCount(3, 64), 3);
  EXPECT_EQ(BatchWorkerCount(0, 4), 1);
  // Times are rounded to two decimals, with 0.05 as the least, so a very short run does not show
  // as zero.
  EXPECT_DOUBLE_EQ(BatchElapsedSec(0.001), 0.05);
  EXPECT_DOUBLE_EQ(BatchElapsedSec(1.234), 1.23);
  EXPECT_DOUBLE_EQ(BatchElapsedSec(2.0), 2.0);
  // A cancelled run reports saved proofs against the total and leaves out tags and errors, here 3
  // and 1. A finished run adds its tag and error parts when their counts are above zero.
  EXPECT_EQ(BatchFinalText(true, 7, 40, 3, 1), "Operazione annullata (7/40 provini salvati).");
  EXPECT_EQ(BatchFinalText(false, 5, 5, 0, 0), "Completato! 5 provini creati");
  EXPECT_EQ(BatchFinalText(false, 4, 6, 2, 2),
            "Completato! 4 provini creati • 🏷️ 2 con Tag concorrente EXIF/IPTC/XMP • 2 errori");
}

TEST(BatchRun, WritesProofsWithLiveTagsAndReportsFailures) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir() + "/Gara";
  const std::string out = engine::testing::MakeTempDir() + "/out";
  // The three shapes cover the scaling: landscape 1200x800 shrinks to 600x400, portrait 600x900 to
  // 400x600, and 400x300 stays as it is because a smaller photo is not enlarged.
  WritePhoto(src + "/a.jpg", 1200, 800);
  WritePhoto(src + "/b.jpg", 600, 900);
  WritePhoto(src + "/Sub/c.jpg", 400, 300);
  // Has a photo's extension but no image inside, so it is queued like the others and fails when it
  // is decoded.
  WriteText(src + "/broken.jpg", std::string(200, 'x'));
  s.state->AddPaths({src}, true, "", false);
  // Written after the queue was built: the run reads the manifests again.
  WriteText(src + "/_tg_tags_categoria.json",
            R"({"categories":{"g":{"category_name":"Gara","shots":[{"stem":"b","tag":"12 Rossi"}]}}})");
  WatermarkJobConfig job = OutJob(out);
  job.PreserveTree = true;
  // The blanks around the name must be gone in the proof's Artist field, checked below.
  job.Metadata.Author = " Foto Gara ";
  const BatchSummary sum = s.Run(job, true);

  EXPECT_EQ(sum.Succeeded, 3);
  EXPECT_EQ(sum.TaggedCount, 1);
  EXPECT_EQ(sum.Skipped, 0);
  ASSERT_EQ(sum.Failed, 1);
  // An assertion, not an expectation, because the next lines index the list and would read past
  // its end if it were empty.
  ASSERT_EQ(sum.Errors.size(), 1u);
  // Errors name the photo by its path relative to the queued root.
  EXPECT_EQ(sum.Errors[0].FilePath, "broken.jpg");
  EXPECT_FALSE(sum.Errors[0].Message.empty());
  EXPECT_GE(sum.ElapsedSec, 0.05);
  // Names compare byte by byte, so the capital S of Sub comes before the small letters.
  EXPECT_EQ(ListFilesBelow(out), (std::vector<std::string>{"Sub/c.jpg", "a.jpg", "b.jpg"}));
  EXPECT_EQ(s.Status(),
            "Completato! 3 provini creati • 🏷️ 1 con Tag concorrente EXIF/IPTC/XMP • 1 errori");
  // One call with the output root, although a proof also went into Sub.
  EXPECT_EQ(*s.opened, std::vector<std::string>{out});

  struct stat st {};
  ASSERT_EQ(::stat((out + "/a.jpg").c_str(), &st), 0);
  // Other accounts must be able to read a proof: an owner-only mode carried over from the
  // temporary file would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The sizes are read by a separate program, so an error shared by the encoder and our own
  // decoder cannot hide. Machines that lack the tool skip this part.
  if (engine::testing::HaveTool("identify")) {
    struct Want {
      std::string file, size;
    };
    for (const Want& w : {Want{"a.jpg", "600x400"}, Want{"b.jpg", "400x600"}, Want{"Sub/c.jpg", "400x300"}}) {
      EXPECT_EQ(RunTool({"identify", "-format", "%wx%h", out + "/" + w.file}).value_or(""), w.size)
          << w.file;
    }
  }
  if (engine::testing::HaveTool("exiftool")) {
    EXPECT_EQ(ExifTool(out + "/b.jpg", "EXIF:ImageDescription"), "12 Rossi");
    // A photo without a tag gets no description at all, even in a batch where another photo has
    // one.
    EXPECT_EQ(ExifTool(out + "/a.jpg", "EXIF:ImageDescription"), "");
    EXPECT_EQ(ExifTool(out + "/a.jpg", "EXIF:Artist"), "Foto Gara");
  }

  const base::Json progress = s.state->BuildProgressJSON();
  // Failed photos count as done, so 3 proofs and 1 error make 4 and the progress reaches its
  // total.
  EXPECT_EQ(progress["done"], 4);
  EXPECT_EQ(progress["total"], 4);
  EXPECT_EQ(progress["running"], false);
  EXPECT_EQ(progress["lastOutputDirs"], base::Json::array({out}));
  EXPECT_EQ(progress["summary"]["succeeded"], 3);
  EXPECT_EQ(progress["summary"]["errors"][0]["filePath"], "broken.jpg");
}

// A RAW+JPEG pair gives one proof, from the JPEG, with the pair's tag: also one that only the
// stem sidecar holds (another program's, or a RAW tagged alone).
TEST(BatchRun, APairsProofCarriesTheTagOfItsStemSidecar) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir() + "/Gara";
  const std::string out = engine::testing::MakeTempDir() + "/out";
  WritePhoto(src + "/DSC_1.JPG", 900, 600);
  // The content is no real RAW. The file only has to exist for the pair to form, because the proof
  // is made from the JPEG.
  WriteText(src + "/DSC_1.NEF", "raw bytes");
  WriteText(src + "/DSC_1.xmp", engine::MinimalSidecarXmp("88 FERRARI"));
  WritePhoto(src + "/DSC_2.JPG", 900, 600);
  // A pair with neither a sidecar nor an embedded tag, to show that no tag leaks over from its
  // neighbour.
  WriteText(src + "/DSC_2.NEF", "raw bytes");
  // Left by an earlier version or another program with the pair's tags apart: the sidecar holds
  // the shot's tag, whichever file was written last.
  for (const char* stem : {"DSC_3", "DSC_4"}) {
    const std::string jpeg = src + "/" + stem + ".JPG", sidecar = src + "/" + stem + ".xmp";
    WritePhoto(jpeg, 900, 600);
    // The JPEG is tagged while it still stands alone, and the sidecar is written afterwards with
    // another tag, so the two files of the pair disagree as intended.
    ASSERT_TRUE(engine::WriteRaceTagForMediaWithMeta(jpeg, "101 ROSSI", "", "", "").ok());
    WriteText(src + "/" + stem + ".NEF", "raw bytes");
    WriteText(sidecar, engine::MinimalSidecarXmp("202 BIANCHI"));
    const bool jpegLater = std::string(stem) == "DSC_3";
    // Fixed times 100 seconds apart. Left to the clock, the two files could get equal times on a
    // coarse file system and the case would prove nothing.
    const timespec older[2] = {{1700000000, 0}, {1700000000, 0}};
    const timespec later[2] = {{1700000100, 0}, {1700000100, 0}};
    // Both orders are tried, JPEG newer for DSC_3 and sidecar newer for DSC_4, and both must end
    // with the sidecar's tag.
    ASSERT_EQ(::utimensat(AT_FDCWD, jpeg.c_str(), jpegLater ? later : older, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, sidecar.c_str(), jpegLater ? older : later, 0), 0);
  }
  s.state->AddPaths({src}, true, "", false);
  const BatchSummary sum = s.Run(OutJob(out));
  EXPECT_EQ(sum.Succeeded, 4);
  // DSC_1, DSC_3 and DSC_4 carry a tag and DSC_2 has none.
  EXPECT_EQ(sum.TaggedCount, 3);
  EXPECT_EQ(ListFilesBelow(out),
            (std::vector<std::string>{"DSC_1.jpg", "DSC_2.jpg", "DSC_3.jpg", "DSC_4.jpg"}));
  // Read from the finished proof, so the whole path from sidecar to embedded description is
  // covered.
  EXPECT_EQ(engine::ReadExistingTag(out + "/DSC_1.jpg"), "88 FERRARI");
  EXPECT_EQ(engine::ReadExistingTag(out + "/DSC_2.jpg"), "");
  EXPECT_EQ(engine::ReadExistingTag(out + "/DSC_3.jpg"), "202 BIANCHI");
  EXPECT_EQ(engine::ReadExistingTag(out + "/DSC_4.jpg"), "202 BIANCHI");
}

// A named pipe queued as a photo fails alone with a message that says what it is.
TEST(BatchRun, APipeQueuedAsAPhotoIsCountedAsAnError) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir() + "/Pipe";
  const std::string out = engine::testing::MakeTempDir() + "/out";
  WritePhoto(src + "/a.jpg", 600, 400);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. That the run
  // ends at all is part of the check.
  ASSERT_EQ(::mkfifo((src + "/zz.jpg").c_str(), 0644), 0);
  s.state->AddPaths({src + "/a.jpg", src + "/zz.jpg"}, true, "", false);
  const BatchSummary sum = s.Run(OutJob(out), false);
  EXPECT_EQ(sum.Succeeded, 1);
  ASSERT_EQ(sum.Failed, 1);
  ASSERT_EQ(sum.Errors.size(), 1u);
  EXPECT_EQ(sum.Errors[0].FilePath, "zz.jpg");
  EXPECT_NE(sum.Errors[0].Message.find("è una pipe"), std::string::npos) << sum.Errors[0].Message;
  EXPECT_EQ(ListFilesBelow(out), (std::vector<std::string>{"a.jpg"}));
}

TEST(BatchRun, ExistingOutputsAreLeftAloneUnlessRegenerating) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir();
  const std::string out = engine::testing::MakeTempDir();
  WritePhoto(src + "/a.jpg");
  WritePhoto(src + "/b.jpg");
  WriteText(out + "/a.jpg", "earlier proof");
  // A time long past, so that any write to the file would show in its modification time even if
  // the content came out the same.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (out + "/a.jpg").c_str(), old, 0), 0);
  s.state->AddPaths({src}, true, "", false);

  // Proofs that carry metadata carry our mark too.
  WatermarkJobConfig job = OutJob(out);
  job.Metadata.Author = "Anna Neri";
  BatchSummary sum = s.Run(job);
  // Two photos are queued: b.jpg gets its proof and a.jpg is skipped because its output name is
  // taken. A skip is neither a success nor a failure.
  EXPECT_EQ(sum.Succeeded, 1);
  EXPECT_EQ(sum.Skipped, 1);
  EXPECT_EQ(ReadAll(out + "/a.jpg"), "earlier proof");
  struct stat st {};
  ASSERT_EQ(::stat((out + "/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  // Regenerating replaces our own earlier proofs only: b.jpg is one, a.jpg is a stranger's file
  // and c.jpg a camera photo that happen to have a proof's name.
  WritePhoto(src + "/c.jpg");
  // A valid JPEG without our mark. Being a readable picture must not be enough for it to be
  // replaced.
  WritePhoto(out + "/c.jpg", 640, 480);
  const std::string camera = ReadAll(out + "/c.jpg");
  ASSERT_EQ(::stat((out + "/b.jpg").c_str(), &st), 0);
  // Kept to tell a new file from an untouched one: a proof published under a new file changes the
  // inode, while one left alone keeps it.
  const ino_t earlierB = st.st_ino;
  // Adds the folder again to pick up c.jpg. The counts below add up to three, so a.jpg and b.jpg
  // are not queued twice.
  s.state->AddPaths({src}, true, "", false);
  WatermarkJobConfig again = job;
  again.Overwrite = true;
  sum = s.Run(again);
  EXPECT_EQ(sum.Succeeded, 1);
  // When regenerating, a file that is not ours is reported as a failure, whereas the run before
  // only skipped it.
  EXPECT_EQ(sum.Failed, 2);
  for (const BatchErrorItem& e : sum.Errors) {
    EXPECT_NE(e.Message.find(engine::kErrNotOurFile), std::string::npos) << e.Message;
  }
  EXPECT_EQ(ReadAll(out + "/a.jpg"), "earlier proof");
  EXPECT_EQ(ReadAll(out + "/c.jpg"), camera);
  ASSERT_EQ(::stat((out + "/b.jpg").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, earlierB) << "our earlier proof was made again";
  EXPECT_EQ(ListFilesBelow(out), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST(BatchRun, NeverWritesOverAQueuedSource) {
  // Output folder = source folder (directly, and through a link to it): a.jpg's own proof would
  // be a.jpg, a.png's would be a_2.jpg (a name made unique in the batch) which is itself queued.
  for (const bool viaLink : {false, true}) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(viaLink ? "link" : "direct") + (overwrite ? " regenerate" : ""));
      Studio s;
      const std::string top = engine::testing::MakeTempDir();
      const std::string src = top + "/src";
      WritePhoto(src + "/a.jpg");
      WritePhoto(src + "/a.png");
      WritePhoto(src + "/a_2.jpg");
      // The same folder under a second path. Comparing path text would see two different folders,
      // so the guard has to recognise the file itself.
      ASSERT_EQ(::symlink(src.c_str(), (top + "/link").c_str()), 0);
      std::map<std::string, std::string> before;
      // Hashes taken before the run are the reference, so a source overwritten with a new proof is
      // noticed even though its name is unchanged.
      for (const char* n : {"a.jpg", "a.png", "a_2.jpg"}) before[n] = base::Sha256Hex(ReadAll(src + "/" + n));
      s.state->AddPaths({src}, true, "", false);
      WatermarkJobConfig job = OutJob(viaLink ? top + "/link" : src);
      job.Overwrite = overwrite;
      const BatchSummary sum = s.Run(job);

      for (const auto& [n, sum0] : before) EXPECT_EQ(base::Sha256Hex(ReadAll(src + "/" + n)), sum0) << n;
      // The refusal comes before the rule for existing outputs: even without regenerating, a.jpg
      // and a.png count as failed and not as skipped.
      EXPECT_EQ(sum.Failed, 2);
      for (const BatchErrorItem& e : sum.Errors) EXPECT_EQ(e.Message, kErrOutputIsSource) << e.FilePath;
      // The names are handed out in order: a.jpg keeps a.jpg, a.png moves to a_2.jpg, and so
      // a_2.jpg finds its own name taken and moves to a_2_2.jpg. That one is no source, so it is
      // written.
      EXPECT_EQ(sum.Succeeded, 1) << "a_2.jpg's proof is a_2_2.jpg";
      EXPECT_TRUE(engine::fileExists(src + "/a_2_2.jpg"));
    }
  }
}

TEST(BatchRun, PngNextToNothingIsWrittenAsJpegInItsOwnFolder) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir();
  const auto png = engine::testing::EncodePng(engine::testing::MakePattern(700, 500));
  engine::testing::WriteFileBytes(src + "/a.png", png);
  s.state->AddPaths({src}, true, "", false);
  // The output folder is the source folder. This is allowed here because the proof of a.png is
  // called a.jpg, and no queued photo has that name.
  const BatchSummary sum = s.Run(OutJob(src));
  EXPECT_EQ(sum.Succeeded, 1);
  EXPECT_EQ(ListFilesBelow(src), (std::vector<std::string>{"a.jpg", "a.png"}));
}

TEST(BatchRun, AFileAppearingBeforePublishingIsKept) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir();
  const std::string out = engine::testing::MakeTempDir();
  WritePhoto(src + "/a.jpg");
  s.state->AddPaths({src}, true, "", false);
  // The hook runs when the proof is complete in its temporary but has no final name yet. Both
  // paths must share a folder, since a rename or link cannot cross file systems.
  s.state->batchHooks.beforePublish = [](const std::string& tmp, const std::string& outPath) {
    EXPECT_EQ(base::DirName(tmp), base::DirName(outPath));
    // Creates the file at the last moment, after any check made at the start of the task, so
    // publishing itself has to refuse a taken name.
    WriteText(outPath, "someone else's");
  };
  const BatchSummary sum = s.Run(OutJob(out));
  // Losing the name to someone else counts as a skip, the same as when the file was there from the
  // beginning.
  EXPECT_EQ(sum.Skipped, 1);
  EXPECT_EQ(sum.Succeeded, 0);
  EXPECT_EQ(ReadAll(out + "/a.jpg"), "someone else's");
  EXPECT_EQ(ListFilesBelow(out), std::vector<std::string>{"a.jpg"}) << "no temporary left";
}

TEST(BatchRun, CancelAfterSevenOfFortyLeavesNoTemporary) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir();
  const std::string out = engine::testing::MakeTempDir();
  // Numbers from 100 to 139 have the same length, so sorting the names gives the same order as
  // counting.
  for (int i = 0; i < 40; ++i) WritePhoto(src + "/p" + std::to_string(100 + i) + ".jpg", 320, 240);
  s.state->AddPaths({src}, true, "", false);
  // With more workers, others could finish a photo between the seventh and the cancel, and the
  // count would vary from run to run.
  s.state->batchHooks.workers = 1;
  // A plain pointer is enough: the state holds the hook, and Run waits for the batch before the
  // state can go away.
  s.state->batchHooks.afterTask = [st = s.state.get()](std::int64_t done) {
    if (done == 7) st->CancelBatch();
  };
  const BatchSummary sum = s.Run(OutJob(out), true);
  EXPECT_EQ(sum.Succeeded, 7);
  EXPECT_EQ(s.Status(), "Operazione annullata (7/40 provini salvati).");
  const auto files = ListFilesBelow(out);
  EXPECT_EQ(files.size(), 7u);
  EXPECT_TRUE(std::none_of(files.begin(), files.end(), IsTemp));
  // The run was asked to open its folder, but a cancelled one does not.
  EXPECT_TRUE(s.opened->empty());
  const base::Json progress = s.state->BuildProgressJSON();
  // The counters stay where the run stopped instead of jumping to the total.
  EXPECT_EQ(progress["done"], 7);
  EXPECT_EQ(progress["total"], 40);
}

// A cancel that comes while a photo is in hand (a quit cancels the same way) stops it between
// its steps: nothing of it is written, and it is not counted.
TEST(BatchRun, ACancelWhileAPhotoIsInHandStopsItBeforeItsProof) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir();
  const std::string out = engine::testing::MakeTempDir();
  for (int i = 0; i < 4; ++i) WritePhoto(src + "/p" + std::to_string(100 + i) + ".jpg", 320, 240);
  s.state->AddPaths({src}, true, "", false);
  // One worker takes the photos in order, so p100 and p101 are finished when p102 is decoded.
  s.state->batchHooks.workers = 1;
  // Cancels after the photo has been read but before its proof exists, so the check between steps
  // is what must stop it.
  s.state->batchHooks.afterDecode = [st = s.state.get()](const std::string& path) {
    if (base::BaseName(path) == "p102.jpg") st->CancelBatch();
  };
  const BatchSummary sum = s.Run(OutJob(out), true);
  EXPECT_EQ(sum.Succeeded, 2);
  // A photo stopped by the cancel is no error, and the progress below does not count it as done
  // either.
  EXPECT_EQ(sum.Failed, 0);
  EXPECT_EQ(s.Status(), "Operazione annullata (2/4 provini salvati).");
  std::vector<std::string> files = ListFilesBelow(out);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"p100.jpg", "p101.jpg"}));
  EXPECT_EQ(s.state->BuildProgressJSON()["done"], 2);
}

TEST(BatchRun, StartRefusals) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir();
  struct Case {
    std::string what;
    bool subfolder, onlyTagged;
    std::string outDir, want;
  };
  // Both cases run with an empty queue. The second still gets the folder error, so the output
  // folder is checked before the queue; the first uses subfolder mode because that needs no
  // folder.
  const Case kEmpty[] = {
      {"empty queue", true, false, "", std::string(kErrBatchEmptyQueue)},
      {"no output folder", false, false, "  ", std::string(kErrBatchNoOutputDir)},
  };
  for (const auto& c : kEmpty) {
    SCOPED_TRACE(c.what);
    WatermarkJobConfig job = OutJob(c.outDir);
    job.SubfolderMode = c.subfolder;
    const base::Json r = s.state->StartBatchExport(job, false);
    EXPECT_EQ(r, base::Json({{"error", c.want}, {"ok", false}}));
  }
  WritePhoto(src + "/a.jpg", 320, 240);
  s.state->AddPaths({src}, true, "", false);
  WatermarkJobConfig tagged = OutJob(engine::testing::MakeTempDir());
  // The one queued photo has no tag, so nothing is left to export and the start is refused.
  tagged.OnlyTagged = true;
  tagged.TargetPx = 900;
  EXPECT_EQ(s.state->StartBatchExport(tagged, false),
            base::Json({{"error", std::string(kErrBatchNoTagged)}, {"ok", false}}));
  EXPECT_EQ(s.state->Preset().TargetPx, 900) << "a refused start still saves the preset";

  // A second start while one runs is refused and leaves the run alone.
  std::mutex gate;
  // Locked before the start, so the worker halts in the hook and the batch is surely still running
  // for the second start. The checks up to the unlock are expectations on purpose: an assertion
  // would leave the test with the worker still waiting.
  gate.lock();
  s.state->batchHooks.beforePublish = [&gate](const std::string&, const std::string&) {
    std::lock_guard wait(gate);
  };
  const std::string out = engine::testing::MakeTempDir();
  // The reply comes back while the worker is held, so a start does not wait for the proofs.
  EXPECT_EQ(s.state->StartBatchExport(OutJob(out), false), base::Json({{"ok", true}, {"total", 1}}));
  EXPECT_TRUE(s.state->IsRunning());
  EXPECT_EQ(s.state->StartBatchExport(OutJob(out), false),
            base::Json({{"error", std::string(kErrBatchRunning)}, {"ok", false}}));
  // Unlocked by the thread that locked it, as the mutex demands, and before the wait, which would
  // otherwise never end.
  gate.unlock();
  s.state->WaitForBatch();
  EXPECT_FALSE(s.state->IsRunning());
  EXPECT_EQ(ListFilesBelow(out), std::vector<std::string>{"a.jpg"});
}

TEST(BatchRun, LeftoverTemporariesOfEndedRunsAreRemoved) {
  Studio s;
  const std::string src = engine::testing::MakeTempDir();
  const std::string out = engine::testing::MakeTempDir();
  WritePhoto(src + "/a.jpg", 320, 240);
  s.state->AddPaths({src}, true, "", false);
  // A process that has ended, and this one (whose temporaries are in use).
  const pid_t child = ::fork();
  // Leaves at once, without running exit handlers or flushing output buffers copied from the
  // parent.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The name holds the process number of its maker. The child has been waited for by now; until
  // then an ended process still holds its number and could pass for a running one.
  const std::string dead = out + "/" + std::string(kProofTempPrefix) + std::to_string(child) + "-3.tmp";
  const std::string mine = out + "/" + std::string(kProofTempPrefix) + std::to_string(::getpid()) + "-9.tmp";
  const std::string other = out + "/.tmp_12345";
  for (const std::string& p : {dead, mine, other}) WriteText(p, "partial");
  EXPECT_EQ(s.Run(OutJob(out)).Succeeded, 1);
  EXPECT_FALSE(engine::fileExists(dead));
  EXPECT_TRUE(engine::fileExists(mine));
  EXPECT_TRUE(engine::fileExists(other)) << "only our own kind of temporary is removed";
}

TEST(BatchPayloads, ProgressAndStateBeforeAnyBatch) {
  Studio s;
  const base::Json progress = s.state->BuildProgressJSON();
  // Compared as text, so key order and null members are covered too. Before any run the summary
  // and the folder list are null, not empty.
  EXPECT_EQ(base::WriteJson(progress),
            R"({"done":0,"lastOutputDirs":null,"ok":true,"running":false,"statusText":")" +
                InitialStudioStatusText() + R"(","summary":null,"total":0})");
  base::Json state = s.state->BuildStateJSON();
  // An empty queue is sent as null and not as an empty list, so a reader must accept both null and
  // a list.
  EXPECT_EQ(state["items"], nullptr);
  EXPECT_EQ(state["version"], "1.0.0");
  EXPECT_EQ(state["recursive"], true);
  EXPECT_EQ(state["preset"], ProviniPresetToJson(DefaultProviniPresetConfig()));

  const std::string src = "/photos";
  {
    // Items are set directly, under the exclusive lock, because the paths do not exist and adding
    // them the usual way would need real files.
    std::unique_lock lock(s.state->mu);
    s.state->items = {Item(src + "/Gara/a.jpg", "Gara/a.jpg", src, true, "Gara", "7 Bianchi"),
                      Item(src + "/GARA/b.jpg", "GARA/b.jpg", src, true, "GARA"),
                      Item(src + "/Prova/c.jpg", "Prova/c.jpg", src, true, "Prova", "9 Neri"),
                      Item(src + "/d.jpg", "d.jpg", src, true, "")};
    s.state->customOutDir = "/out";
  }
  state = s.state->BuildStateJSON();
  EXPECT_EQ(state["taggedCount"], 2);
  // Photos directly in the root have an empty category, which is not counted, so d.jpg adds
  // nothing.
  EXPECT_EQ(state["categoriesCount"], 2) << "Gara and GARA are one category";
  EXPECT_EQ(state["items"].size(), 4u);
  EXPECT_EQ(state["customOutDir"], "/out");
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // A member added to the state has to be counted here as well.
  EXPECT_EQ(keys.size(), 14u);
}

TEST(BatchOpen, OnlyExistingFolders) {
  const std::string dir = engine::testing::MakeTempDir();
  WriteText(dir + "/f.txt", "x");
  // An empty path, blanks, a path that does not exist and a plain file must all be refused. No
  // existing folder is tried, since that could open a window on the test machine.
  for (const std::string& p : {std::string(), std::string("  "), dir + "/missing", dir + "/f.txt"}) {
    EXPECT_FALSE(OpenDirectoryInOS(p).ok()) << p;
  }
}

}  // namespace
}  // namespace studio
