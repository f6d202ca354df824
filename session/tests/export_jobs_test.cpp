#include "session/export_jobs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_version.h"
#include "base/folder_watch.h"
#include "base/hash.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/decode.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"
#include "engine/output_files.h"
#include "engine/tag_store.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/slow_writer.h"
#include "engine/tests/tool_runner.h"
#include "session/app_state.h"
#include "session/export_sources.h"
#include "session/tagging.h"
#include "session/tests/excel_fixtures.h"

namespace session {
namespace {

using engine::testing::RunTool;

TEST(ExportJobs, WorkerCounts) {
  struct Case {
    std::int64_t files;
    unsigned processors;
    int want;
  };
  const Case kCases[] = {{10, 1, 2}, {3, 16, 3}, {40, 16, 6}, {1, 8, 1}, {0, 8, 1},
                         {2, 1, 2},  {40, 4, 4}, {5, 3, 3},   {40, 1, 2}, {6, 6, 6}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ExportWorkerCount(c.files, c.processors), c.want) << c.files << " on " << c.processors;
  }
}

TEST(ExportJobs, PercentSpeedAndFinalMessage) {
  struct P {
    std::int64_t done, total, want;
  };
  const P kPercents[] = {{1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {3, 8, 38}, {0, 5, 0},
                         {5, 5, 100}, {0, 0, 100}, {1, 200, 1}, {1, 201, 0}};
  for (const auto& c : kPercents) EXPECT_EQ(ExportPercent(c.done, c.total), c.want) << c.done << "/" << c.total;
  EXPECT_EQ(ExportSpeed(3, 0.0), 60.0) << "at least 0.05 s";
  EXPECT_EQ(ExportSpeed(2, 3.0), 0.67);
  EXPECT_EQ(ExportSpeed(0, 1.0), 0.0);

  struct M {
    std::string kind, level;
    std::int64_t finished, errors, total;
    std::string want;
  };
  const M kMessages[] = {
      {"2000", "low", 3, 1, 3, "Esportazione JPEG 2000px completata: 2/3 foto (1 errori)"},
      {"provini", "low", 5, 0, 5, "Generazione Provini (Adattivo: Low) completata: 5/5 foto"},
      {"provini", "off", 2, 2, 2, "Generazione Provini (Adattivo: Off) completata: 0/2 foto (2 errori)"},
      {"anything", "weird", 1, 0, 1, "Generazione Provini (Adattivo: weird) completata: 1/1 foto"},
  };
  for (const auto& c : kMessages) {
    EXPECT_EQ(ExportFinalMessage(c.kind, c.level, c.finished, c.errors, c.total), c.want);
  }
}

// One output per shot: a RAW+JPEG pair gives one, from its JPEG; every other photo (one name in
// two folders, a PNG beside a JPEG of its stem) gives its own, under a name of its own.
TEST(ExportJobs, EveryShotGivesOneOutputOfItsOwnName) {
  const std::vector<std::string> list = {"DSC1.ARW",    "DSC1.JPG", "DSC2.ARW", "a/IMG_1.ARW",
                                         "b/IMG_1.JPG", "x.png",    "x.jpeg",   "IMG_1_2.JPG"};
  struct Want {
    std::string source;
    std::vector<std::string> members;
    std::string output;
  };
  struct Case {
    const char* name;
    std::vector<std::string> requested;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"a pair from its RAW", {"DSC1.ARW"}, {{"DSC1.JPG", {"DSC1.ARW", "DSC1.JPG"}, "DSC1.jpg"}}},
      {"both of a pair, and a RAW alone",
       {"DSC1.JPG", "DSC2.ARW", "DSC1.ARW"},
       {{"DSC1.JPG", {"DSC1.ARW", "DSC1.JPG"}, "DSC1.jpg"},
        {"DSC2.ARW", {"DSC2.ARW"}, "DSC2.jpg"}}},
      {"one stem in two folders, a name taken by a listed photo skipped",
       {"a/IMG_1.ARW", "b/IMG_1.JPG", "IMG_1_2.JPG"},
       {{"a/IMG_1.ARW", {"a/IMG_1.ARW"}, "IMG_1_3.jpg"},
        {"b/IMG_1.JPG", {"b/IMG_1.JPG"}, "IMG_1.jpg"},
        {"IMG_1_2.JPG", {"IMG_1_2.JPG"}, "IMG_1_2.jpg"}}},
      {"a PNG beside a JPEG",
       {"x.png", "x.jpeg"},
       {{"x.png", {"x.png"}, "x_2.jpg"}, {"x.jpeg", {"x.jpeg"}, "x.jpg"}}},
      {"a photo not listed yet", {"new.JPG", "new.JPG"}, {{"new.JPG", {"new.JPG"}, "new.jpg"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ExportItem> items = PlanExportOutputs(list, c.requested);
    ASSERT_EQ(items.size(), c.want.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].source, c.want[i].source);
      EXPECT_EQ(items[i].members, c.want[i].members);
      EXPECT_EQ(items[i].output, c.want[i].output);
    }
  }
  // The whole list: one output per shot, no two of one name.
  const std::vector<ExportItem> all = PlanExportOutputs(list, list);
  EXPECT_EQ(all.size(), 7u);
  std::set<std::string> names;
  for (const ExportItem& item : all) names.insert(item.output);
  EXPECT_EQ(names.size(), all.size());
  EXPECT_EQ(ExportOutputName("sub/DSC1.ARW"), "DSC1.jpg");
  EXPECT_EQ(ExportOutputName("noext"), "noext.jpg");
}

// Every photo file below dir; the session's own preview cache is not an original.
std::map<std::string, std::string> Checksums(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    if (e.path().string().find("/.torchnadgirth_cache/") != std::string::npos) continue;
    out[e.path().string()] = base::Md5Hex(testing::ReadBytes(e.path().string()));
  }
  return out;
}

std::string Tool(const std::vector<std::string>& argv) {
  int status = -1;
  std::string out = RunTool(argv, &status).value_or("");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return status == 0 ? out : "";
}

// glibc marks a locked mutex that another thread waits for with 2.
bool SomeoneWaitsFor(std::mutex& m) {
  return __atomic_load_n(&m.native_handle()->__data.__lock, __ATOMIC_ACQUIRE) == 2;
}

class ExportJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::MakeTempDir();
    master_ = root_ + "/Master";
    base::MakeDirs(root_ + "/data");
    base::MakeDirs(master_ + "/sub");
  }
  void Start(const std::string& dest2000, const std::string& destProvini) {
    testing::WriteBytes(root_ + "/data/config_tethering.json",
                        R"({"migrated_mac_direct_v119": true, "cartella_remote": ")" + master_ +
                            R"(", "cartella_2000": ")" + dest2000 + R"(", "cartella_provini": ")" +
                            destProvini + R"(", "author_text": " Anna Neri ", "copyright_text": "AN 2026"})");
    base::UserEnv env;
    env.getenv = [](const char*) { return std::string(); };
    env.accountHome = [] { return std::string(); };
    state_ = NewAppState(root_ + "/data", "", env);
  }
  void Jpeg(const std::string& rel, int w, int h) {
    const auto bytes = engine::encodeJpeg(engine::testing::MakePattern(w, h), 90);
    ASSERT_TRUE(bytes.ok());
    engine::testing::WriteFileBytes(master_ + "/" + rel, *bytes);
  }
  ExportJobState Job(std::string_view kind) {
    std::shared_lock lock(state_->mu);
    return kind == "2000" ? state_->job2000 : state_->jobProvini;
  }
  base::Json Export(std::string_view kind, std::vector<std::string> rels, bool all = false) {
    return StartExportJob(*state_, kind, rels, all, std::nullopt);
  }
  std::string root_, master_;
  std::unique_ptr<AppState> state_;

  // With held.jpg's lock held by the caller: the export of it waits at the lock, no copy is
  // written meanwhile, and a tagger holding the lock writes the photo's new tag straight to the
  // file (the tag route would take this same lock).
  void TagWhileTheExportWaits(std::mutex& photoLock, const std::string& copy, const char* tag) {
    for (int i = 0; i < 2000 && !SomeoneWaitsFor(photoLock) && !engine::fileExists(copy) &&
                    Job("2000").running;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(engine::fileExists(copy)) << "the copy was written while the photo was locked";
    EXPECT_TRUE(Job("2000").running);
    ASSERT_TRUE(engine::WriteRaceTagForMediaWithMeta(master_ + "/held.jpg", tag,
                                                     engine::kDefaultTagTarget, "", "")
                    .ok());
    std::unique_lock lock(state_->mu);
    state_->tagsSalvati["held.jpg"] = tag;
  }
};

TEST_F(ExportJobTest, StartRefusals) {
  Start(root_ + "/2000", root_ + "/prov");
  struct Case {
    std::string kind;
    std::vector<std::string> rels;
    bool all;
    std::string error, needFolder;
  };
  const Case kCases[] = {
      {"2000", {}, true, "Nessuna foto presente nella Cartella Master.", ""},
      {"provini", {}, false, "Seleziona almeno una foto da elaborare.", ""},
      {"provini", {"nope.jpg", "../x.jpg"}, false, "Nessun file valido selezionato.", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    const base::Json r = Export(c.kind, c.rels, c.all);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["error"], c.error);
    EXPECT_FALSE(r.contains("need_folder"));
    EXPECT_EQ(Job(c.kind).status, "idle");
  }
  Jpeg("a.jpg", 64, 48);
  {
    std::unique_lock lock(state_->mu);
    state_->jobProvini.running = true;
  }
  EXPECT_EQ(Export("provini", {"a.jpg"})["error"], "Esportazione Provini già in corso.");
  {
    std::unique_lock lock(state_->mu);
    state_->job2000.running = true;
  }
  EXPECT_EQ(Export("2000", {"a.jpg"})["error"], "Esportazione JPEG 2000px già in corso.");
}

TEST_F(ExportJobTest, FolderRefusalsIncludingALinkToTheMaster) {
  ASSERT_EQ(symlink(master_.c_str(), (root_ + "/link").c_str()), 0);
  struct Case {
    std::string dest, kind, error, needFolder;
  };
  const std::string kDedicated =
      "Scegli una cartella dedicata (diversa dalla Cartella Master principale) per salvare le "
      "esportazioni.";
  const Case kCases[] = {
      {"", "provini", "Seleziona prima la cartella di destinazione per Provini.", "provini"},
      {"  ", "2000", "Seleziona prima la cartella di destinazione per JPEG 2000px.", "2000"},
      {master_ + "/", "provini", kDedicated, "provini"},
      {master_ + "/sub/..", "2000", kDedicated, "2000"},
      {root_ + "/link", "provini", kDedicated, "provini"},
      {root_ + "/link/", "2000", kDedicated, "2000"},
  };
  Jpeg("a.jpg", 64, 48);
  const auto before = Checksums(master_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dest);
    state_.reset();
    Start(c.dest, c.dest);
    const base::Json r = Export(c.kind, {"a.jpg"});
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["error"], c.error);
    EXPECT_EQ(r["need_folder"], c.needFolder);
    EXPECT_EQ(Job(c.kind).status, "idle");
  }
  EXPECT_EQ(Checksums(master_), before);

  state_.reset();
  testing::WriteBytes(root_ + "/data/config_tethering.json", "{}");
  base::UserEnv env;
  env.getenv = [](const char*) { return std::string(); };
  env.accountHome = [] { return std::string(); };
  state_ = NewAppState(root_ + "/data", "", env);
  {
    std::unique_lock lock(state_->mu);
    state_->config.cartellaRemote = root_ + "/missing";
    state_->config.cartellaProvini = root_ + "/prov";
  }
  const base::Json r = Export("provini", {"a.jpg"});
  EXPECT_EQ(r["error"], "Seleziona prima la Cartella Master.");
  EXPECT_EQ(r["need_folder"], "remote");
}

TEST_F(ExportJobTest, ExportsProofsAndCopiesWithoutTouchingTheMaster) {
  Jpeg("big.jpg", 3000, 2000);
  Jpeg("sub/tall.jpg", 1500, 2400);
  Jpeg("small.jpg", 500, 300);
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  {
    std::unique_lock lock(state_->mu);
    state_->tagsSalvati["big.jpg"] = "123 Rossi";
  }
  const auto before = Checksums(master_);

  base::Json r = Export("provini", {"x.jpg", "__ALL__"});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["message"], "Avviata elaborazione di 3 scatti!");
  r = Export("2000", {}, true);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  WaitForExportJobs(*state_);

  for (const std::string kind : {"provini", "2000"}) {
    SCOPED_TRACE(kind);
    const ExportJobState job = Job(kind);
    EXPECT_FALSE(job.running);
    EXPECT_EQ(job.status, "done");
    EXPECT_EQ(job.total, 3);
    EXPECT_EQ(job.current, 3);
    EXPECT_EQ(job.percent, 100);
    EXPECT_EQ(job.errors, 0);
  }
  EXPECT_EQ(Job("provini").message, "Generazione Provini (Adattivo: Low) completata: 3/3 foto");
  EXPECT_EQ(Job("2000").message, "Esportazione JPEG 2000px completata: 3/3 foto");
  {
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->fotoProvSalvate.size(), 3u);
    EXPECT_TRUE(state_->foto2000Salvate.at("sub/tall.jpg"));
  }
  EXPECT_EQ(Checksums(master_), before) << "the Master folder is byte-identical";

  struct Out {
    std::string path;
    int w, h;
  };
  const Out kOuts[] = {
      {root_ + "/prov/big.jpg", 600, 400},   {root_ + "/prov/tall.jpg", 375, 600},
      {root_ + "/prov/small.jpg", 500, 300}, {root_ + "/2000/big.jpg", 2000, 1333},
      {root_ + "/2000/tall.jpg", 1250, 2000}, {root_ + "/2000/small.jpg", 500, 300},
  };
  for (const auto& o : kOuts) {
    SCOPED_TRACE(o.path);
    const std::string bytes = testing::ReadBytes(o.path);
    const auto cfg = engine::decodeImageConfig(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->width, o.w);
    EXPECT_EQ(cfg->height, o.h);
    if (base::StartsWith(o.path, root_ + "/prov/")) {
      EXPECT_LE(bytes.size(), 60'000u);
    }
  }
  if (engine::testing::HaveTool("identify")) {
    EXPECT_EQ(Tool({"identify", "-format", "%w %h", root_ + "/2000/big.jpg"}), "2000 1333");
    EXPECT_EQ(Tool({"identify", "-format", "%w %h", root_ + "/2000/tall.jpg"}), "1250 2000");
  }
  if (engine::testing::HaveTool("exiftool")) {
    const std::string copy = root_ + "/2000/big.jpg";
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:ImageDescription", copy}), "123 Rossi");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:Artist", copy}), "Anna Neri");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:Copyright", copy}), "AN 2026");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:ImageDescription", root_ + "/prov/big.jpg"}), "123 Rossi");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-EXIF:Artist", root_ + "/prov/big.jpg"}), "Anna Neri");
  }
}

TEST_F(ExportJobTest, FailedFilesEndInDoneWarn) {
  Jpeg("a.jpg", 800, 600);
  Jpeg("b.jpg", 800, 600);
  testing::WriteBytes(master_ + "/bad.jpg", "not a jpeg at all");
  Start(root_ + "/2000", root_ + "/prov");
  const base::Json r = Export("provini", {"a.jpg", "bad.jpg", "b.jpg"});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  WaitForExportJobs(*state_);
  const ExportJobState job = Job("provini");
  EXPECT_EQ(job.status, "done_warn");
  EXPECT_EQ(job.errors, 1);
  EXPECT_EQ(job.percent, 100);
  EXPECT_EQ(job.message, "Generazione Provini (Adattivo: Low) completata: 2/3 foto (1 errori)");
}

// A named pipe among the listed photos fails alone; the job ends instead of waiting on it.
TEST_F(ExportJobTest, APipeAmongThePhotosIsCountedAsAnError) {
  Jpeg("a.jpg", 800, 600);
  ASSERT_EQ(::mkfifo((master_ + "/zz.jpg").c_str(), 0644), 0);
  Start(root_ + "/2000", root_ + "/prov");
  const base::Json r = Export("2000", {"a.jpg", "zz.jpg"});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  WaitForExportJobs(*state_);
  const ExportJobState job = Job("2000");
  EXPECT_EQ(job.status, "done_warn");
  EXPECT_EQ(job.errors, 1);
  EXPECT_EQ(job.current, 2);
}

// A photo another program still has open for writing is not exported, however whole its bytes
// look and however long its writer has paused.
TEST_F(ExportJobTest, APhotoOpenForWritingIsNotExported) {
  Jpeg("a.jpg", 800, 600);
  const auto bytes = engine::encodeJpeg(engine::testing::MakePattern(800, 600), 90);
  ASSERT_TRUE(bytes.ok());
  engine::testing::PausedWriter writer(
      master_ + "/w.jpg",
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  Start(root_ + "/2000", root_ + "/prov");
  const base::Json r = Export("2000", {"a.jpg", "w.jpg"});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").errors, 1);
  EXPECT_TRUE(engine::fileExists(root_ + "/2000/a.jpg"));
  EXPECT_FALSE(engine::fileExists(root_ + "/2000/w.jpg"));
}

TEST_F(ExportJobTest, AnOutputLandingOnAnOriginalIsRefused) {
  // The 2000-pixel folder is a subfolder of the Master that holds photos of its own; the top
  // level's IMG_9 would replace sub/IMG_9.jpg, and sub/other.jpg would replace itself. Those
  // files fail; the outputs that land on no photo are written (sub's IMG_9, a second shot of
  // that name, as IMG_9_2.jpg).
  Jpeg("IMG_9.jpg", 900, 600);
  Jpeg("sub/IMG_9.jpg", 700, 500);
  Jpeg("sub/other.jpg", 640, 480);
  Jpeg("free.jpg", 640, 480);
  Start(master_ + "/sub", root_ + "/prov");
  state_->ScanAndUpdate(true);
  const auto before = Checksums(master_);
  const base::Json r = Export("2000", {"IMG_9.jpg", "sub/IMG_9.jpg", "sub/other.jpg", "free.jpg"});
  ASSERT_EQ(r["ok"], true) << r.dump();
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").errors, 2) << "IMG_9 and other: their outputs are originals";
  auto after = Checksums(master_);
  ASSERT_EQ(after.erase(master_ + "/sub/free.jpg"), 1u);
  ASSERT_EQ(after.erase(master_ + "/sub/IMG_9_2.jpg"), 1u);
  EXPECT_EQ(after, before) << "every original is byte-identical";
}

// The 2000-pixel folder lies inside the Master; while a job waits at a photo's lock, the operator
// picks another folder for the copies and the scan lists the photos of the first one, one of
// them under the name of the job's copy. When the copy is written, that name is a Master photo:
// it is never written over, even when it carries our output mark (a copy of ours the
// photographer keeps among the photos), and it stays byte for byte as it was.
TEST_F(ExportJobTest, ACopyNeverReplacesAPhotoListedUnderItsNameInsideTheMaster) {
  struct Case {
    const char* name;
    bool ourMark;
  };
  for (const Case c : {Case{"a photo of its own", false}, Case{"a photo carrying our mark", true}}) {
    SCOPED_TRACE(c.name);
    const std::string sub = master_ + "/sub" + std::to_string(c.ourMark);
    base::MakeDirs(sub);
    Jpeg("IMG_9.jpg", 900, 600);
    state_.reset();
    Start(sub, root_ + "/prov");
    state_->ScanAndUpdate(true);
    const auto photo = engine::encodeJpeg(engine::testing::MakePattern(400, 300), 80);
    ASSERT_TRUE(photo.ok());
    const engine::Bytes bytes = c.ourMark ? engine::AddOutputMark(*photo) : *photo;
    const std::string listed = sub + "/IMG_9.jpg";
    std::mutex& photoLock = state_->photoWriteLock("IMG_9.jpg");
    {
      std::lock_guard held(photoLock);
      ASSERT_TRUE(Export("2000", {"IMG_9.jpg"})["ok"].get<bool>());
      for (int i = 0; i < 2000 && !SomeoneWaitsFor(photoLock); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      engine::testing::WriteFileBytes(listed, bytes);
      {
        std::unique_lock lock(state_->mu);
        state_->config.cartella2000 = root_ + "/elsewhere";
      }
      state_->ScanAndUpdate(true);
      std::shared_lock lock(state_->mu);
      ASSERT_EQ(state_->fileMeta.count("sub" + std::to_string(c.ourMark) + "/IMG_9.jpg"), 1u);
    }
    WaitForExportJobs(*state_);
    EXPECT_EQ(Job("2000").errors, 1);
    EXPECT_EQ(base::Md5Hex(testing::ReadBytes(listed)),
              base::Md5Hex(std::string(bytes.begin(), bytes.end())))
        << "the listed photo is byte-identical";
    const std::string log = testing::ReadBytes(root_ + "/data/tethering_mac.log");
    EXPECT_NE(log.find(std::string(kErrOutputIsOriginal) + ": " + listed), std::string::npos)
        << log;
    std::filesystem::remove(root_ + "/data/tethering_mac.log");
    std::filesystem::remove_all(sub);
  }
}

// The two export folders must be two folders, and neither may be the Master folder itself; a
// folder inside the Master (Master/Provini) is where many photographers keep them, and its
// files are never listed as photos.
TEST_F(ExportJobTest, TheExportFoldersMustBeTwoAndNotTheMasterByRealPath) {
  base::MakeDirs(root_ + "/out");
  base::MakeDirs(root_ + "/other");
  ASSERT_EQ(symlink((root_ + "/out").c_str(), (root_ + "/outlink").c_str()), 0);
  ASSERT_EQ(symlink((master_ + "/sub").c_str(), (root_ + "/sublink").c_str()), 0);
  struct Case {
    std::string name, dest2000, destProofs;
    std::string_view error;  // for both kinds; empty: accepted
  };
  const Case cases[] = {
      {"one folder for both", root_ + "/out", root_ + "/out/", kErrSameExportFolders},
      {"one folder, once through a link", root_ + "/out", root_ + "/outlink",
       kErrSameExportFolders},
      {"inside the Master folder", master_ + "/JPEG_2000px", master_ + "/Provini", ""},
      {"inside the Master folder through a link", root_ + "/other", root_ + "/sublink", ""},
      {"a folder still to be made inside the Master folder", root_ + "/sublink/new/deeper",
       root_ + "/other", ""},
      {"two folders outside", root_ + "/out", root_ + "/other", ""},
  };
  Jpeg("a.jpg", 64, 48);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.reset();
    Start(c.dest2000, c.destProofs);
    for (const std::string kind : {"2000", "provini"}) {
      const base::Json r = Export(kind, {"a.jpg"});
      WaitForExportJobs(*state_);
      if (!c.error.empty()) {
        EXPECT_EQ(r.value("error", ""), c.error) << kind << ": " << r.dump();
        EXPECT_EQ(r.value("need_folder", ""), kind);
      } else {
        EXPECT_EQ(r["ok"], true) << kind << ": " << r.dump();
        EXPECT_EQ(Job(kind).errors, 0);
      }
    }
    state_->ScanAndUpdate(true);
    {
      std::shared_lock lock(state_->mu);
      EXPECT_EQ(state_->immagini, std::vector<std::string>{"a.jpg"}) << "the copies are no photos";
    }
    for (const std::string& dest : {c.dest2000, c.destProofs}) {
      EXPECT_EQ(std::filesystem::exists(dest + "/a.jpg"), c.error.empty()) << dest;
      std::filesystem::remove(dest + "/a.jpg");
    }
  }
}

TEST_F(ExportJobTest, ReplacesOnlyItsOwnEarlierCopies) {
  // The 2000-pixel folder is another session's Master folder, holding a photo whose name one
  // of ours would take.
  Jpeg("dsc00001.jpg", 900, 600);
  Jpeg("dsc00002.jpg", 900, 600);
  const std::string other = root_ + "/Other/Master";
  base::MakeDirs(other);
  const auto photo = engine::encodeJpeg(engine::testing::MakePattern(400, 300), 80);
  ASSERT_TRUE(photo.ok());
  engine::testing::WriteFileBytes(other + "/dsc00001.jpg", *photo);
  Start(other, root_ + "/prov");
  state_->ScanAndUpdate(true);
  {
    std::unique_lock lock(state_->mu);
    state_->tagsSalvati["dsc00002.jpg"] = "0 OLD";
  }
  ASSERT_TRUE(Export("2000", {}, true)["ok"].get<bool>());
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").errors, 1);
  EXPECT_EQ(testing::ReadBytes(other + "/dsc00001.jpg"),
            std::string(photo->begin(), photo->end()))
      << "the other session's photo is untouched";
  EXPECT_EQ(engine::ReadExistingTag(other + "/dsc00002.jpg"), "0 OLD");
  const std::string log = testing::ReadBytes(root_ + "/data/tethering_mac.log");
  EXPECT_NE(log.find(other + "/dsc00001.jpg"), std::string::npos) << "the log names the file";

  // After a re-tag, the next export replaces our own copy.
  {
    std::unique_lock lock(state_->mu);
    state_->tagsSalvati["dsc00002.jpg"] = "105 NEW";
  }
  ASSERT_TRUE(Export("2000", {"dsc00002.jpg"})["ok"].get<bool>());
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").errors, 0);
  EXPECT_EQ(engine::ReadExistingTag(other + "/dsc00002.jpg"), "105 NEW");
}

TEST_F(ExportJobTest, ACopyWrittenWhilePhotosAreRetaggedCarriesThePhotosTag) {
  // Taggers and exports of both kinds race on the same photos, over and over; whatever the
  // order, every delivered copy ends with its photo's tag.
  constexpr int kPhotos = 6;
  std::vector<std::string> rels;
  for (int i = 0; i < kPhotos; ++i) {
    rels.push_back("p" + std::to_string(i) + ".jpg");
    Jpeg(rels.back(), 320, 240);
  }
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> exporting{true};
    std::thread tagger([&] {
      for (int n = 0; exporting.load() || n < 3; ++n) {
        const base::Json r = ApplyTag(*state_, rels, false,
                                      std::to_string(round * 100 + n) + " Rider", false);
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
      }
    });
    ASSERT_TRUE(Export("2000", {}, true)["ok"].get<bool>());
    ASSERT_TRUE(Export("provini", {}, true)["ok"].get<bool>());
    WaitForExportJobs(*state_);
    exporting.store(false);
    tagger.join();
    for (const std::string& rel : rels) {
      SCOPED_TRACE(rel);
      const std::string tag = engine::ReadExistingTag(master_ + "/" + rel);
      EXPECT_EQ(engine::ReadExistingTag(root_ + "/2000/" + rel), tag);
      EXPECT_EQ(engine::ReadExistingTag(root_ + "/prov/" + rel), tag);
    }
  }
}


TEST_F(ExportJobTest, ACopyWaitsForThePhotosLockAndCarriesTheTagSetMeanwhile) {
  Jpeg("held.jpg", 640, 480);
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  const std::string copy = root_ + "/2000/held.jpg";
  std::mutex& photoLock = state_->photoWriteLock("held.jpg");
  {
    std::lock_guard held(photoLock);
    ASSERT_TRUE(Export("2000", {"held.jpg"})["ok"].get<bool>());
    TagWhileTheExportWaits(photoLock, copy, "77 Late");
  }
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").errors, 0);
  EXPECT_EQ(engine::ReadExistingTag(copy), "77 Late");
}

// The lock is free while the photo is judged whole and rendered; a tagger that takes it just
// before the copy is written holds the copy back, and the copy carries the tag set meanwhile.
TEST_F(ExportJobTest, ACopyRenderedBeforeATagWaitsForThePhotosLockToWriteIt) {
  Jpeg("held.jpg", 640, 480);
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  const std::string copy = root_ + "/2000/held.jpg";
  std::mutex& photoLock = state_->photoWriteLock("held.jpg");
  // Shared with the hook, which may outlive a failed test body.
  auto rendered = std::make_shared<std::promise<void>>();
  std::future<void> renderedSeen = rendered->get_future();
  std::promise<void> lockTaken;
  std::shared_future<void> lockTakenSeen = lockTaken.get_future().share();
  SetExportRenderedHookForTesting([rendered, lockTakenSeen](const std::string& rel) {
    if (rel != "held.jpg") return;
    rendered->set_value();
    // Bounded, so a failed test never leaves the job stuck.
    lockTakenSeen.wait_for(std::chrono::seconds(30));
  });
  struct RestoreHook {
    ~RestoreHook() { SetExportRenderedHookForTesting(nullptr); }
  } restore;
  ASSERT_TRUE(Export("2000", {"held.jpg"})["ok"].get<bool>());
  ASSERT_EQ(renderedSeen.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the photo was never rendered";
  {
    std::lock_guard held(photoLock);
    lockTaken.set_value();
    TagWhileTheExportWaits(photoLock, copy, "78 Later");
  }
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").errors, 0);
  EXPECT_EQ(engine::ReadExistingTag(copy), "78 Later");
}

// A tag replaces a photo and frees its number, which a copy may take: whether the file at a
// copy's name is a Master photo is judged on that file when the copy is written. The job waits
// at the photo's lock, started, while the photo changes under it.
TEST_F(ExportJobTest, ACopyIsJudgedOnTheFileAtItsNameWhenItIsWritten) {
  struct Case {
    const char* name;
    // What happens to the photo and the copy's name while the job waits.
    std::function<void(const std::string& photo, const std::string& copy)> meanwhile;
    bool refused;
  };
  const Case cases[] = {
      {"our earlier copy holds the number the photo had at the start",
       [](const std::string& photo, const std::string& copy) {
         const std::string bytes = testing::ReadBytes(photo);
         ASSERT_EQ(::rename(photo.c_str(), copy.c_str()), 0);
         const engine::Bytes ours = engine::AddOutputMark(
             std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
         std::ofstream(copy, std::ios::binary | std::ios::trunc)
             .write(reinterpret_cast<const char*>(ours.data()),
                    static_cast<std::streamsize>(ours.size()));
         testing::WriteBytes(photo, bytes);
       },
       false},
      {"the copy's name is another name of the photo",
       [](const std::string& photo, const std::string& copy) {
         ASSERT_EQ(::link(photo.c_str(), copy.c_str()), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Jpeg("a.jpg", 640, 480);
    const std::string dest = root_ + "/2000-" + std::to_string(&c - cases);
    base::MakeDirs(dest);
    Start(dest, root_ + "/prov");
    state_->ScanAndUpdate(true);
    const std::string photo = master_ + "/a.jpg", copy = dest + "/a.jpg";
    std::mutex& photoLock = state_->photoWriteLock("a.jpg");
    {
      std::lock_guard held(photoLock);
      ASSERT_TRUE(Export("2000", {"a.jpg"})["ok"].get<bool>());
      for (int i = 0; i < 2000 && !SomeoneWaitsFor(photoLock); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      c.meanwhile(photo, copy);
    }
    WaitForExportJobs(*state_);
    const std::string photoBytes = testing::ReadBytes(photo);
    EXPECT_EQ(Job("2000").errors, c.refused ? 1 : 0);
    const std::string log = testing::ReadBytes(root_ + "/data/tethering_mac.log");
    EXPECT_EQ(log.find(kErrOutputIsOriginal) != std::string::npos, c.refused) << log;
    EXPECT_EQ(engine::IsOurOutput(copy), !c.refused);
    EXPECT_FALSE(engine::IsOurOutput(photo)) << "the photo is untouched";
    std::filesystem::remove(root_ + "/data/tethering_mac.log");
  }
}

// A photo rewritten in place while it is read (a copy tool saving over it) gives no proof of
// what was read: the export reads it again and the copy shows the photo as it now is. Without a
// lease (another owner's file), the watch and the file's own status tell.
TEST_F(ExportJobTest, ACopyIsKeptOnlyWhenThePhotoWasUnchangedFromBeforeItsReadToAfter) {
  // Without a lease only what the watch saw counts: it sees the photo written.
  base::WriteWatch::Shared().Watch(master_);
  Jpeg("a.jpg", 640, 480);
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  const auto larger = engine::encodeJpeg(engine::testing::MakePattern(800, 600), 90);
  ASSERT_TRUE(larger.ok());
  const std::string photo = master_ + "/a.jpg";
  auto rewritten = std::make_shared<std::atomic<bool>>(false);
  SetExportRenderedHookForTesting([photo, rewritten, bytes = *larger](const std::string& rel) {
    if (rel != "a.jpg" || rewritten->exchange(true)) return;
    std::ofstream(photo, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  });
  base::RefuseLeasesForTesting(true);
  struct Restore {
    ~Restore() {
      SetExportRenderedHookForTesting(nullptr);
      base::RefuseLeasesForTesting(false);
    }
  } restore;
  ASSERT_TRUE(Export("2000", {"a.jpg"})["ok"].get<bool>());
  WaitForExportJobs(*state_);
  EXPECT_TRUE(rewritten->load());
  EXPECT_EQ(Job("2000").errors, 0);
  const std::string bytes = testing::ReadBytes(root_ + "/2000/a.jpg");
  const auto size = engine::decodeImageConfig(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->width, 800) << "made from the photo as it is after the rewrite";
}

// A RAW+JPEG pair gives one output, made from the JPEG, with the pair's one tag (the last one
// written to either member); the job counts the files it made.
TEST_F(ExportJobTest, APairGivesOneOutputFromItsJpegWithThePairsTag) {
  struct Case {
    const char* stem;
    std::vector<std::pair<const char*, const char*>> tags;  // (extension, tag) in order
    const char* tag;  // of both members and the copy
  };
  const Case cases[] = {
      {"DSC01040", {{".JPG", "889"}, {".ARW", "1234"}}, "1234"},
      {"DSC01041", {{".ARW", "1234"}, {".JPG", "889"}}, "889"},
      {"DSC01042", {{".JPG", "889"}}, "889"},
      {"DSC01043", {{".ARW", "1234"}}, "1234"},
      {"DSC01044", {}, ""},
  };
  for (const Case& c : cases) {
    Jpeg(std::string(c.stem) + ".JPG", 900, 600);
    testing::WriteBytes(master_ + "/" + c.stem + ".ARW", "not a picture this program can read");
  }
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  for (const Case& c : cases) {
    for (const auto& [ext, tag] : c.tags) {
      const base::Json r = ApplyTag(*state_, {c.stem + std::string(ext)}, false, tag, false);
      ASSERT_EQ(r["tagged"], 1) << r.dump();
    }
  }
  state_->ScanAndUpdate(true);
  ASSERT_TRUE(Export("2000", {}, true)["ok"].get<bool>());
  ASSERT_TRUE(Export("provini", {std::string(cases[0].stem) + ".ARW"})["ok"].get<bool>());
  WaitForExportJobs(*state_);
  const ExportJobState job = Job("2000");
  EXPECT_EQ(job.total, 5);
  EXPECT_EQ(job.errors, 0);
  EXPECT_EQ(job.message, "Esportazione JPEG 2000px completata: 5/5 foto");
  EXPECT_EQ(Job("provini").total, 1);
  EXPECT_EQ(Job("provini").errors, 0) << "the RAW's output is made from its JPEG";
  EXPECT_EQ(Checksums(root_ + "/2000").size(), 5u);
  state_->ScanAndUpdate(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string jpeg = std::string(c.stem) + ".JPG", raw = std::string(c.stem) + ".ARW";
    std::string listedJpeg, listedRaw;
    {
      std::shared_lock lock(state_->mu);
      if (auto it = state_->tagsSalvati.find(jpeg); it != state_->tagsSalvati.end())
        listedJpeg = it->second;
      if (auto it = state_->tagsSalvati.find(raw); it != state_->tagsSalvati.end())
        listedRaw = it->second;
      EXPECT_TRUE(state_->foto2000Salvate.count(jpeg) && state_->foto2000Salvate.count(raw));
    }
    EXPECT_EQ(listedJpeg, c.tag);
    EXPECT_EQ(engine::ReadExistingTag(master_ + "/" + jpeg), c.tag);
    EXPECT_EQ(listedRaw, c.tag);
    EXPECT_EQ(engine::ReadExistingTag(master_ + "/" + raw), c.tag);
    const std::string copy = root_ + "/2000/" + c.stem + ".jpg";
    EXPECT_EQ(engine::ReadExistingTag(copy), c.tag);
    const std::string bytes = testing::ReadBytes(copy);
    const auto size = engine::decodeImageConfig(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size->width, 900) << "made from the JPEG";
  }
  EXPECT_EQ(engine::ReadExistingTag(root_ + "/prov/DSC01040.jpg"), "1234");
}

// A photo reached through a link is exported under its listed name, not its target's, and
// both photos keep their own outputs and marks.
TEST_F(ExportJobTest, ALinkedPhotoExportsUnderItsOwnName) {
  Jpeg("good.jpg", 800, 600);
  ASSERT_EQ(::symlink("good.jpg", (master_ + "/linkin.jpg").c_str()), 0);
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  ASSERT_TRUE(Export("2000", {"linkin.jpg"})["ok"].get<bool>());
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").errors, 0);
  EXPECT_TRUE(engine::fileExists(root_ + "/2000/linkin.jpg"));
  EXPECT_FALSE(engine::fileExists(root_ + "/2000/good.jpg"));
  ASSERT_TRUE(Export("2000", {"good.jpg", "linkin.jpg"})["ok"].get<bool>());
  WaitForExportJobs(*state_);
  EXPECT_EQ(Job("2000").message, "Esportazione JPEG 2000px completata: 2/2 foto");
  state_->ScanAndUpdate(false);
  std::shared_lock lock(state_->mu);
  EXPECT_TRUE(state_->foto2000Salvate.count("linkin.jpg"));
  EXPECT_TRUE(state_->foto2000Salvate.count("good.jpg"));
}

// Our proofs stay ours whatever the encoder had to drop: made at the tightest budget (no
// metadata left) or with a preset that keeps none, the next export replaces them.
TEST_F(ExportJobTest, ProofsWithoutMetadataAreReplacedByTheNextExport) {
  // At 2000 pixels no encoding fits 15 KB, not even at quality 1: the encoder ends at its last
  // tier, without metadata.
  Jpeg("DSC0001.jpg", 2000, 1500);
  struct Case {
    const char* name;
    std::int64_t maxKb;
    const char* tag;
  };
  const Case cases[] = {{"tightest budget", 15, "7 Verdi"}, {"no metadata", 2000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(root_ + "/2000", root_ + "/prov");
    {
      std::unique_lock lock(state_->mu);
      state_->config.authorText.clear();
      state_->config.copyrightText.clear();
      state_->config.watermarkText.clear();
    }
    {
      std::unique_lock lock(state_->wmApp->mu);
      state_->wmApp->preset.TargetPx = 2000;
      state_->wmApp->preset.MaxKb = c.maxKb;
      state_->wmApp->preset.Metadata = {};
    }
    ASSERT_EQ(ApplyTag(*state_, {"DSC0001.jpg"}, !*c.tag, c.tag, false)["tagged"], 1);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(
          StartExportJob(*state_, "provini", {"DSC0001.jpg"}, false, "off")["ok"].get<bool>());
      WaitForExportJobs(*state_);
      EXPECT_EQ(Job("provini").errors, 0) << Job("provini").message;
      const std::string proof = root_ + "/prov/DSC0001.jpg";
      const std::string bytes = testing::ReadBytes(proof);
      EXPECT_TRUE(engine::ExtractSourceMetadataFromBytes(
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                      .IFD0Strings.empty())
          << "the proof carries no EXIF";
      EXPECT_TRUE(engine::IsOurOutput(proof));
    }
    state_.reset();
    std::filesystem::remove_all(root_ + "/prov");
  }
}

TEST_F(ExportJobTest, ACopyFinishedAfterAMasterSwitchMarksNothingInTheNewSession) {
  Jpeg("held.jpg", 640, 480);
  Start(root_ + "/2000", root_ + "/prov");
  state_->ScanAndUpdate(true);
  const std::string other = root_ + "/Other";
  base::MakeDirs(other);
  std::filesystem::copy_file(master_ + "/held.jpg", other + "/held.jpg");
  std::mutex& photoLock = state_->photoWriteLock("held.jpg");
  {
    std::lock_guard held(photoLock);
    ASSERT_TRUE(Export("2000", {"held.jpg"})["ok"].get<bool>());
    for (int i = 0; i < 2000 && !SomeoneWaitsFor(photoLock) && Job("2000").running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The operator switches to another session whose photo has the same name.
    ASSERT_TRUE(state_->SetRemoteFolder(other).ok());
  }
  WaitForExportJobs(*state_);
  EXPECT_TRUE(engine::fileExists(root_ + "/2000/held.jpg")) << "the old session's copy is made";
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(state_->foto2000Salvate.count("held.jpg"), 0u)
      << "the new session's held.jpg was never exported";
}

TEST_F(ExportJobTest, DestructorJoinsARunningJob) {
  for (int i = 0; i < 6; ++i) Jpeg("p" + std::to_string(i) + ".jpg", 1600, 1200);
  Start(root_ + "/2000", root_ + "/prov");
  ASSERT_TRUE(Export("2000", {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"})["ok"].get<bool>());
  state_.reset();  // must neither crash nor leave a thread using the freed state
  SUCCEED();
}

}  // namespace
}  // namespace session
