/*
 * Runs photo transfers between real folders and judges them by what is on disk afterwards. Put
 * gives each file bytes that name its own path, and Snapshot turns a tree into a map of checksums;
 * comparing maps from before and after shows what was added, replaced, moved or left. The
 * fixture's store keeps its files in a data folder beside the photo folders, and marks are set and
 * read back through it. Tests that need a second volume or a small mounted disk are skipped where
 * the machine has none.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file_version.h"
#include "base/hash.h"
#include "base/paths.h"
#include "engine/tests/scratch_disk.h"
#include "engine/tests/slow_writer.h"
#include "viewer/file_transfer.h"
#include "viewer/store.h"
#include "viewer/tests/viewer_fixtures.h"

namespace viewer {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::ReadText;
using testing::WriteText;

// Every file below a folder (relative path -> SHA-1 of its bytes); links by their target's text.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // A folder that does not exist counts as empty, so a destination that was not made can still be
  // compared.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    // Links must be tested first, because is_regular_file follows them and would record the
    // target's bytes as if the link were a file.
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[rel] = base::Sha1Hex(ReadText(e.path().string()));
    }
  }
  return out;
}

// The names come from a sorted map, so expected lists must be in byte order, with upper case
// first: "A_2.JPG" before "a.jpg".
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& [rel, sum] : Snapshot(dir)) out.push_back(rel);
  return out;
}

// Each file gets bytes of its own, so a replaced or swapped file shows in the checksums.
void Put(const std::string& dir, const std::string& rel) {
  const std::string path = base::JoinPath(dir, rel);
  base::MakeDirs(base::DirName(path));
  WriteText(path, "bytes of " + path);
}

class TransferTest : public ::testing::Test {
 protected:
  // The destination is not made here, so tests that skip MakeDirs for it also check that a
  // transfer creates it.
  void SetUp() override {
    root_ = testing::MakeTempDir();
    src_ = root_ + "/Gara/Master";
    dest_ = root_ + "/Gara/Selezionate";
    data_ = root_ + "/data";
    base::MakeDirs(src_);
    base::MakeDirs(data_);
    store_ = NewViewerStore(data_);
  }
  // A new folder on another file system than the test's (/dev/shm), "" when there is none.
  std::string FolderOnAnotherVolume() const {
    struct stat shm {}, tmp {};
    // Volumes are told apart by device number. If the temporary directory is itself on /dev/shm
    // the numbers match and the caller has to skip its test.
    if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev) {
      return "";
    }
    char tmpl[] = "/dev/shm/kv-transfer-XXXXXX";
    return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
  }
  std::string root_, src_, dest_, data_;
  std::unique_ptr<ViewerStore> store_;
};

TEST_F(TransferTest, CopiesUnderFreeNamesAndNeverReplacesAFile) {
  struct Case {
    std::string name;
    std::vector<std::string> inDest;   // files already in the destination
    std::vector<std::string> sources;  // files of the source folder
    std::vector<std::string> selected;
    std::vector<std::string> wantNew;  // files the copy adds to the destination
  };
  // Names are compared without regard to case, so A.JPG after a.jpg becomes A_2.JPG. The number
  // belongs to the stem, not to one file: with a.ARW taken, the RAW, its JPEG and their sidecar
  // all become a_2. A sidecar already in the destination takes its stem as well, since a new b.jpg
  // beside it would pick up the marks of another photo.
  const Case cases[] = {
      {"numbers after taken names", {"a.jpg", "a_2.jpg"}, {"a.jpg"}, {"a.jpg"}, {"a_3.jpg"}},
      {"names differing in case", {}, {"x/a.jpg", "y/A.JPG"}, {"x/a.jpg", "y/A.JPG"},
       {"A_2.JPG", "a.jpg"}},
      {"sidecar travels under the new name", {"a.jpg"}, {"a.jpg", "a.xmp"}, {"a.jpg"},
       {"a_2.jpg", "a_2.xmp"}},
      {"a RAW and its JPEG keep one sidecar", {}, {"a.ARW", "a.jpg", "a.xmp"},
       {"a.ARW", "a.jpg"}, {"a.ARW", "a.jpg", "a.xmp"}},
      {"the pair stays a pair under a new number", {"a.ARW"}, {"a.ARW", "a.jpg", "a.xmp"},
       {"a.ARW", "a.jpg"}, {"a_2.ARW", "a_2.jpg", "a_2.xmp"}},
      {"a stranger's sidecar makes its stem taken", {"b.xmp"}, {"b.jpg"}, {"b.jpg"}, {"b_2.jpg"}},
      {"an upper-case sidecar too", {"b.XMP"}, {"b.NEF"}, {"b.NEF"}, {"b_2.NEF"}},
      {"two photos of one stem from different folders do not share a sidecar", {},
       {"x/c.jpg", "x/c.xmp", "y/c.ARW"}, {"x/c.jpg", "y/c.ARW"}, {"c.jpg", "c.xmp", "c_2.ARW"}},
      {"sidecar named after the whole file", {}, {"d.jpg", "d.jpg.xmp"}, {"d.jpg"},
       {"d.jpg", "d.xmp"}},
      {"paths leaving the folder, missing files and folders are skipped", {},
       {"e.jpg", "x/f.jpg"}, {"../other.jpg", "/../../etc/passwd", "nope.jpg", "x", "e.jpg"},
       {"e.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Source and destination are rebuilt for each case, since a file left from an earlier one
    // would change which names are free.
    fs::remove_all(root_ + "/Gara");
    base::MakeDirs(src_);
    base::MakeDirs(dest_);
    // This file exists just outside the source, so "../other.jpg" is skipped for leaving the
    // folder and not for being missing.
    Put(root_ + "/Gara", "other.jpg");
    for (const auto& f : c.inDest) Put(dest_, f);
    for (const auto& f : c.sources) Put(src_, f);
    const auto destBefore = Snapshot(dest_);
    const auto srcBefore = Snapshot(src_);

    auto r = store_->TransferSelected(src_, c.selected, dest_, /*moveFiles=*/false);
    ASSERT_TRUE(r.ok()) << r.error();

    auto after = Snapshot(dest_);
    for (const auto& [rel, sum] : destBefore) {
      // Indexing a map adds an empty entry for a missing name, so a file that was deleted fails
      // this check just like one that was replaced.
      EXPECT_EQ(after[rel], sum) << rel << " was replaced";
      after.erase(rel);
    }
    std::vector<std::string> added;
    for (const auto& [rel, sum] : after) added.push_back(rel);
    EXPECT_EQ(added, c.wantNew);
    EXPECT_EQ(Snapshot(src_), srcBefore) << "a copy leaves the sources as they were";
    // The count is of photos without their sidecars: a.jpg with a.xmp adds two files but counts as
    // 1.
    EXPECT_EQ(r->count, static_cast<int>(std::count_if(added.begin(), added.end(), [](auto& n) {
                return n.find(".xmp") == std::string::npos && n.find(".XMP") == std::string::npos;
              })));
  }
}

TEST_F(TransferTest, CopiedBytesAreTheSourcesOwn) {
  Put(src_, "a.xmp");
  // Three bytes more than 3 MiB, so a copy made in blocks has to handle a short last piece, and
  // the "end" shows if it was lost.
  WriteText(src_ + "/a.jpg", std::string(3 << 20, 'x') + "end");
  auto r = store_->TransferSelected(src_, std::vector<std::string>{"a.jpg"}, dest_, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ReadText(dest_ + "/a.jpg"), ReadText(src_ + "/a.jpg"));
  EXPECT_EQ(ReadText(dest_ + "/a.xmp"), ReadText(src_ + "/a.xmp"));
  struct stat st {};
  ASSERT_EQ(stat((dest_ + "/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(r->files, std::vector<std::string>{"a.jpg"});
}

TEST_F(TransferTest, MovesTakeSidecarsUnlessAnotherPhotoStillReadsThem) {
  struct Case {
    std::string name;
    std::vector<std::string> sources;
    std::vector<std::string> selected;
    std::vector<std::string> wantDest;
    std::vector<std::string> wantLeft;
  };
  // A sidecar may be named after the stem (a.xmp) or after the whole file (a.jpg.xmp), and arrives
  // under the stem in both forms. Moving a.jpg alone from a RAW pair leaves a.xmp in both folders,
  // while moving both photos leaves nothing behind.
  const Case cases[] = {
      {"photo and sidecar leave together", {"a.jpg", "a.xmp", "b.jpg"}, {"a.jpg"},
       {"a.jpg", "a.xmp"}, {"b.jpg"}},
      // A RAW+JPEG pair shares its stem sidecar (one shot, one tag): the JPEG leaves with a copy
      // of it, and the RAW staying behind keeps the sidecar itself.
      {"the RAW staying behind keeps its sidecar", {"a.ARW", "a.jpg", "a.xmp"}, {"a.jpg"},
       {"a.jpg", "a.xmp"}, {"a.ARW", "a.xmp"}},
      {"the last photo of a stem takes the sidecar along", {"a.ARW", "a.jpg", "a.xmp"},
       {"a.jpg", "a.ARW"}, {"a.ARW", "a.jpg", "a.xmp"}, {}},
      {"a sidecar of the whole name is the photo's alone", {"a.ARW", "a.jpg", "a.jpg.xmp"},
       {"a.jpg"}, {"a.jpg", "a.xmp"}, {"a.ARW"}},
      // A PNG beside a JPEG of its stem is no pair: it reads a sidecar of its own name, and the
      // JPEG keeps the stem sidecar.
      {"a photo sharing its stem takes its own sidecar", {"a.jpg", "a.png", "a.xmp", "a.png.xmp"},
       {"a.png"}, {"a.png", "a.xmp"}, {"a.jpg", "a.xmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/Gara");
    base::MakeDirs(src_);
    for (const auto& f : c.sources) Put(src_, f);
    const auto srcBefore = Snapshot(src_);

    auto r = store_->TransferSelected(src_, c.selected, dest_, /*moveFiles=*/true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Names(dest_), c.wantDest);
    EXPECT_EQ(Names(src_), c.wantLeft);
    // Whatever stayed is unchanged, and every moved photo arrived with its own bytes.
    const auto left = Snapshot(src_);
    // A shared sidecar that is copied along must stay unchanged in the source, so everything left
    // is compared with its old checksum.
    for (const auto& [rel, sum] : left) EXPECT_EQ(sum, srcBefore.at(rel)) << rel;
    for (const auto& rel : c.selected) {
      EXPECT_EQ(Snapshot(dest_)[base::BaseName(rel)], srcBefore.at(rel)) << rel;
    }
    if (srcBefore.count("a.png.xmp")) {
      // Both a.xmp and a.png.xmp could arrive as a.xmp, so the name alone does not tell which was
      // taken; the checksum does.
      EXPECT_EQ(Snapshot(dest_)["a.xmp"], srcBefore.at("a.png.xmp")) << "the PNG's own sidecar";
    }
  }
}

TEST_F(TransferTest, MovingALinkMovesItsBytesAndLeavesTheTarget) {
  Put(src_, "real.jpg");
  ASSERT_EQ(symlink("real.jpg", (src_ + "/link.jpg").c_str()), 0);
  // The link may be made before its target. The target is written on the next line, so during the
  // transfer the link leads to a real photo outside the folder.
  ASSERT_EQ(symlink((root_ + "/outside.jpg").c_str(), (src_ + "/out.jpg").c_str()), 0);
  Put(root_, "outside.jpg");
  const std::string realBytes = ReadText(src_ + "/real.jpg");

  auto r = store_->TransferSelected(src_, std::vector<std::string>{"link.jpg", "out.jpg"}, dest_,
                                    /*moveFiles=*/true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->files, std::vector<std::string>{"link.jpg"}) << "a link leading out is skipped";
  EXPECT_EQ(ReadText(dest_ + "/link.jpg"), realBytes);
  // The destination holds a plain file with the bytes, since the relative link text "real.jpg"
  // would point at nothing from there.
  EXPECT_FALSE(fs::is_symlink(dest_ + "/link.jpg"));
  EXPECT_FALSE(fs::is_symlink(src_ + "/link.jpg") || Exists(src_ + "/link.jpg"));
  EXPECT_EQ(ReadText(src_ + "/real.jpg"), realBytes);
  EXPECT_TRUE(fs::is_symlink(src_ + "/out.jpg"));
}

TEST_F(TransferTest, APhotoWithoutAFreeNameStaysWhereItIs) {
  base::MakeDirs(dest_);
  Put(dest_, "z.jpg");
  // Together with z.jpg this takes every number from 2 to 9999, after which the search for a free
  // name gives up and the photo is left out of the result.
  for (int k = 2; k <= 9999; ++k) WriteText(dest_ + "/z_" + std::to_string(k) + ".jpg", "");
  Put(src_, "z.jpg");
  Put(src_, "y.jpg");
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    auto r = store_->TransferSelected(src_, std::vector<std::string>{"z.jpg", "y.jpg"}, dest_,
                                      move);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->files, std::vector<std::string>{"y.jpg"});
    EXPECT_TRUE(Exists(src_ + "/z.jpg"));
    // Without this, y.jpg would still be taken in the second round and the move would have to pick
    // a numbered name.
    fs::remove(dest_ + "/y.jpg");
    if (move) {
      EXPECT_FALSE(Exists(src_ + "/y.jpg"));
    }
  }
}

TEST_F(TransferTest, MarksFollowThePhotos) {
  Put(src_, "fav.jpg");
  Put(src_, "setonly.jpg");
  Put(src_, "plain.jpg");
  base::MakeDirs(dest_);
  Put(dest_, "fav.jpg");
  MarkChange favFour;
  favFour.favorite = true;
  favFour.rating = 4;
  store_->SetMark(src_, "fav.jpg", favFour);
  // This photo is a favourite in the set alone, with no record. The transfer has to look at both
  // tables, and the new photo gets a record as well as a place in the set.
  store_->SetFavorite(src_, "setonly.jpg", true);
  // A record left by a photo of that name that was deleted long ago.
  MarkChange rejected;
  rejected.rejected = true;
  store_->SetMark(dest_, "plain.jpg", rejected);

  const std::vector<std::string> all = {"fav.jpg", "setonly.jpg", "plain.jpg"};
  // The trailing slash checks that marks are found by the cleaned folder and not by the text
  // passed in.
  auto r = store_->TransferSelected(src_ + "/", all, dest_, /*moveFiles=*/false);
  ASSERT_TRUE(r.ok());
  FolderMarks src = store_->GetFolderMarks(src_);
  FolderMarks dst = store_->GetFolderMarks(dest_);
  EXPECT_EQ(src.marks["fav.jpg"], (ViewerMarkRecord{true, 4, "", false})) << "a copy keeps them";
  // The marks go to the name the copy received. Since fav.jpg was taken, they belong to fav_2.jpg,
  // and giving them to fav.jpg would mark a different photo.
  EXPECT_EQ(dst.marks["fav_2.jpg"], (ViewerMarkRecord{true, 4, "", false}));
  EXPECT_EQ(dst.marks["setonly.jpg"], (ViewerMarkRecord{true, 0, "", false}));
  EXPECT_EQ(dst.marks.count("plain.jpg"), 0u) << "stale marks never stick to a new photo";
  EXPECT_EQ(dst.favorites, (FavoriteSet{"fav_2.jpg", "setonly.jpg"}));

  // With the folder gone the old names are free again, so the move keeps fav.jpg as it is.
  fs::remove_all(dest_);
  r = store_->TransferSelected(src_, all, dest_, /*moveFiles=*/true);
  ASSERT_TRUE(r.ok());
  src = store_->GetFolderMarks(src_);
  dst = store_->GetFolderMarks(dest_);
  EXPECT_TRUE(src.marks.empty());
  EXPECT_TRUE(src.favorites.empty());
  EXPECT_EQ(dst.marks["fav.jpg"], (ViewerMarkRecord{true, 4, "", false}));

  // The files say the same once read back.
  auto reopened = NewViewerStore(data_);
  EXPECT_EQ(reopened->GetFolderMarks(dest_).marks["fav.jpg"].rating, 4);
  EXPECT_TRUE(reopened->GetFolderMarks(src_).favorites.empty());
}

TEST_F(TransferTest, RefusedFoldersTouchNothing) {
  Put(src_, "a.jpg");
  ASSERT_EQ(symlink(src_.c_str(), (root_ + "/alias").c_str()), 0);
  struct Case {
    std::string folder, dest, want;
  };
  // The same folder is recognised through a trailing slash, through "x/..", where x does not
  // exist, and through a link. Numbering the photos against themselves would otherwise give
  // duplicates in the source.
  const Case cases[] = {
      {src_, src_ + "/", std::string(kErrSameFolder)},
      {src_, src_ + "/x/..", std::string(kErrSameFolder)},
      {src_, root_ + "/alias", std::string(kErrSameFolder)},
      {" ", dest_, std::string(kErrInvalidFolders)},
      {src_, "  ", std::string(kErrInvalidFolders)},
  };
  const auto before = Snapshot(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " -> " + c.dest);
    for (bool move : {false, true}) {
      auto r = store_->TransferSelected(c.folder, std::vector<std::string>{"a.jpg"}, c.dest, move);
      EXPECT_EQ(r.error(), c.want);
    }
  }
  // The snapshot covers the whole root, including the store's data folder, so a refused transfer
  // writes no marks either.
  EXPECT_EQ(Snapshot(root_), before);
}

TEST_F(TransferTest, ExportFavoritesCopiesEveryPickedPhoto) {
  auto none = store_->ExportFavorites(src_, dest_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  EXPECT_TRUE(fs::is_directory(dest_)) << "the folder is made even with nothing to copy";

  Put(src_, "a.jpg");
  Put(src_, "sub/b.jpg");
  Put(src_, "c.jpg");
  // One photo is picked through the set and the other through its record; c.jpg is not picked and
  // must not be exported.
  store_->SetFavorite(src_, "sub/b.jpg", true);
  MarkChange fav;
  fav.favorite = true;
  store_->SetMark(src_, "a.jpg", fav);
  auto r = store_->ExportFavorites(src_, dest_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2);
  // Subfolders are flattened: sub/b.jpg arrives as b.jpg, so two picks of one name from different
  // subfolders compete for it.
  EXPECT_EQ(Names(dest_), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_TRUE(Exists(src_ + "/a.jpg"));
  EXPECT_EQ(store_->ExportFavorites("", dest_).error(), kErrInvalidFolders);
  EXPECT_EQ(store_->ExportFavorites(src_, " ").error(), kErrInvalidFolders);
}

TEST_F(TransferTest, TwoTransfersIntoOneFolderAtOnceLoseNothing) {
  constexpr int kPhotos = 40;
  const std::string other = root_ + "/Altra/Master";
  std::vector<std::string> rels;
  for (int i = 0; i < kPhotos; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    Put(src_, name);
    Put(other, name);
    rels.push_back(name);
  }
  // Both folders use the same names, but the bytes contain the path, so there are 80 different
  // checksums, each expected once. Which p0.jpg keeps its name and which becomes p0_2.jpg depends
  // on timing, so the result is compared by content and not by name.
  std::map<std::string, int> want;  // checksum -> copies expected
  for (const auto& [rel, sum] : Snapshot(src_)) ++want[sum];
  for (const auto& [rel, sum] : Snapshot(other)) ++want[sum];

  std::thread a([&] { (void)store_->TransferSelected(src_, rels, dest_, /*moveFiles=*/true); });
  std::thread b([&] { (void)store_->TransferSelected(other, rels, dest_, /*moveFiles=*/false); });
  a.join();
  b.join();
  std::map<std::string, int> got;
  for (const auto& [rel, sum] : Snapshot(dest_)) ++got[sum];
  EXPECT_EQ(got, want);
  EXPECT_EQ(Snapshot(other).size(), static_cast<size_t>(kPhotos));
  // One transfer moves and the other copies, so the first source must end up empty and the second
  // must still hold its 40 photos.
  EXPECT_TRUE(Snapshot(src_).empty());
}

TEST_F(TransferTest, AMoveAcrossVolumesCopiesThenRemoves) {
  const std::string far = FolderOnAnotherVolume();
  if (far.empty()) GTEST_SKIP() << "no second file system to move across";
  Put(far, "a.jpg");
  Put(far, "a.xmp");
  Put(far, "b.ARW");
  Put(far, "b.jpg");
  Put(far, "b.xmp");
  base::MakeDirs(dest_);
  Put(dest_, "a.jpg");
  const auto before = Snapshot(far);
  const auto destBefore = Snapshot(dest_);

  // A rename cannot cross volumes, so the photo has to be copied and then removed. a.jpg is taken
  // and goes to a_2.jpg with its sidecar, while b.ARW is not selected and therefore keeps b.xmp.
  auto r = store_->TransferSelected(far, std::vector<std::string>{"a.jpg", "b.jpg"}, dest_, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->count, 2);
  auto after = Snapshot(dest_);
  EXPECT_EQ(after["a.jpg"], destBefore.at("a.jpg"));
  EXPECT_EQ(after["a_2.jpg"], before.at("a.jpg"));
  EXPECT_EQ(after["a_2.xmp"], before.at("a.xmp"));
  EXPECT_EQ(after["b.jpg"], before.at("b.jpg"));
  EXPECT_EQ(after["b.xmp"], before.at("b.xmp")) << "the pair's sidecar goes along as a copy";
  EXPECT_EQ(Names(far), (std::vector<std::string>{"b.ARW", "b.xmp"}));
  for (const auto& name : Names(dest_)) {
    // rfind with position 0 tests for a prefix: a result of 0 means that the name starts with it.
    EXPECT_NE(name.rfind(std::string(kCopyTempPrefix), 0), 0u) << "temporary left: " << name;
  }
  fs::remove_all(far);
}

TEST_F(TransferTest, APhotoStillBeingWrittenIsNotMovedAcrossVolumes) {
  const std::string far = FolderOnAnotherVolume();
  if (far.empty()) GTEST_SKIP() << "no second file system to move across";
  const std::string slow = far + "/slow.jpg";
  for (const auto& c : engine::testing::StillWritingCases(slow, std::string(8192, 'p'), 8192)) {
    SCOPED_TRACE(c.name);
    Put(far, "done.jpg");
    std::int64_t written = 0;
    // The result is needed after the inner scope ends, so it is declared here with a placeholder
    // error that shows if the transfer did not run.
    base::Result<TransferResult> r = base::Error{"not run"};
    {
      // The writer has to be at work during the whole transfer, so stop is called after it
      // returns; it gives the number of bytes written.
      const auto stop = c.start();
      r = store_->TransferSelected(far, std::vector<std::string>{"slow.jpg", "done.jpg"}, dest_,
                                   true);
      written = stop();
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->count, 1);
    // A photo in use fails alone: done.jpg is still moved, and the reason for slow.jpg is in the
    // error text although the call itself succeeds.
    EXPECT_EQ(r->failed, 1);
    EXPECT_NE(r->error.find(std::string(kErrStillWritten)), std::string::npos) << r->error;
    EXPECT_EQ(Names(dest_), std::vector<std::string>{"done.jpg"});
    EXPECT_EQ(Names(far), std::vector<std::string>{"slow.jpg"});
    struct stat st {};
    ASSERT_EQ(stat(slow.c_str(), &st), 0);
    // Comparing with the writer's own count shows that no bytes went to a file that had already
    // been moved or removed.
    EXPECT_EQ(st.st_size, written) << "the photo is whole where it was written";
    fs::remove(slow);
    fs::remove(dest_ + "/done.jpg");
  }
  fs::remove_all(far);
}

// A photo Korvane cannot take a lease on (another account's) and has not seen finished, such as
// one first looked at while its writer pauses, is not copied as whole: the copy is refused with
// the reason and made once its writer is seen closing it.
TEST_F(TransferTest, APhotoNotKnownWholeIsNotCopied) {
  // With leases refused, the store cannot ask the system whether a file is still open for writing
  // and has to rely on what it has seen itself. The setting outlasts this test's objects, so it is
  // turned back at the end.
  base::RefuseLeasesForTesting(true);
  const std::string dir = root_ + "/never-looked-at";
  base::MakeDirs(dir);
  Put(dir, "done.jpg");
  {
    // The writer has written 4000 bytes and keeps the file open, so half.jpg looks like an
    // ordinary photo of that size. The first transfer is also the first look at this folder.
    engine::testing::PausedWriter writer(dir + "/half.jpg", std::string(4000, 'h'));
    const auto r = store_->TransferSelected(dir, std::vector<std::string>{"half.jpg"}, dest_, false);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->count, 0) << "half a photo copied as whole";
    EXPECT_EQ(r->failed, 1);
    EXPECT_NE(r->error.find(std::string(kErrNotCopied) + "half.jpg"), std::string::npos) << r->error;
    EXPECT_EQ(Names(dest_), std::vector<std::string>{});
    writer.Write(std::string(4000, 'h'));
  }
  const auto r = store_->TransferSelected(dir, std::vector<std::string>{"half.jpg"}, dest_, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->count, 1) << r->error;
  // Both writes of 4000 bytes are there, so the copy was made from the finished file.
  EXPECT_EQ(fs::file_size(dest_ + "/half.jpg"), 8000u);
  // A photo there before its folder was first looked at, never seen written: not known either.
  const auto before = store_->TransferSelected(dir, std::vector<std::string>{"done.jpg"}, dest_, false);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->count, 0);
  EXPECT_NE(before->error.find(std::string(base::kErrWholeNotKnown)), std::string::npos)
      << before->error;
  base::RefuseLeasesForTesting(false);
}

// Another program appends to a photo while a move copies it across volumes: the copy no
// longer matches the photo, so the photo stays whole where it is and the copy goes.
TEST_F(TransferTest, APhotoChangedWhileItIsCopiedAcrossVolumesStaysAndItsCopyGoes) {
  const std::string far = FolderOnAnotherVolume();
  if (far.empty()) GTEST_SKIP() << "no second file system to move across";
  base::MakeDirs(dest_);
  const std::string photo = far + "/big.jpg";
  // 32 MiB makes the copy last long enough for the other thread to notice the temporary file and
  // append in time.
  const std::string bytes(32 << 20, 'p');
  // The append must land while the copy is still a temporary, i.e. before the move's last
  // look at its source; a round where the copy ended first proves nothing and is run again.
  for (int round = 0; round < 10; ++round) {
    WriteText(photo, bytes);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is set before the transfer starts, so the creation of the temporary file is queued
    // even if the thread is not yet polling.
    ASSERT_GE(inotify_add_watch(watch, dest_.c_str(), IN_CREATE), 0);
    std::atomic<bool> duringCopy{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
      alignas(inotify_event) char buf[4096];
      while (!done) {
        pollfd p{watch, POLLIN, 0};
        // The 50 ms limit lets the loop look at done again; without it the thread would wait
        // forever when no temporary file appears, and the join below would hang.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
          // Events have different lengths, as the name follows the fixed part. The position moves
          // on before the prefix test, so the continue below cannot read the same event again.
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          const std::string name = ev->len ? ev->name : "";
          if (name.rfind(std::string(kCopyTempPrefix), 0) != 0) continue;
          std::ofstream(photo, std::ios::app) << "x";
          // Checked after the append: if the temporary file still exists now, the write came
          // before the copy was finished and the round counts.
          duringCopy = Exists(base::JoinPath(dest_, name));
          return;
        }
      }
    });
    auto r = store_->TransferSelected(far, std::vector<std::string>{"big.jpg"}, dest_, true);
    done = true;
    other.join();
    ::close(watch);
    if (!duringCopy) {
      // A round that proved nothing may have moved the photo, so the destination is emptied here
      // and the photo is written again at the top of the loop.
      fs::remove_all(dest_);
      base::MakeDirs(dest_);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->count, 0);
    EXPECT_EQ(r->failed, 1);
    EXPECT_NE(r->error.find(std::string(kErrChangedWhileCopied)), std::string::npos) << r->error;
    // EXPECT_TRUE on the comparison keeps a failure from printing two texts of 32 MiB.
    EXPECT_TRUE(ReadText(photo) == bytes + "x") << "the photo is whole where it was";
    EXPECT_TRUE(Names(dest_).empty()) << "no copy or temporary stays behind";
    fs::remove_all(far);
    return;
  }
  fs::remove_all(far);
  GTEST_SKIP() << "every copy ended before the other program's write";
}

TEST_F(TransferTest, AMoveOutOfAReadOnlyFolderMovesNothingAndSaysWhy) {
  // The source's disk is read-only: copies can be made, the originals cannot be removed.
  engine::testing::ScratchDisk disk(root_ + "/card", 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  const std::string card = disk.dir();
  Put(card, "a.jpg");
  Put(card, "a.xmp");
  Put(card, "b.jpg");
  // The photos have to be written first, since nothing can be put on the disk after this.
  ASSERT_TRUE(disk.MakeReadOnly());
  MarkChange fav;
  fav.favorite = true;
  // Marks are kept in the store's data folder and not beside the photos, so they can be set for a
  // read-only disk.
  store_->SetMark(card, "a.jpg", fav);
  base::MakeDirs(dest_);
  Put(dest_, "kept.jpg");
  const auto before = Snapshot(card);
  const auto destBefore = Snapshot(dest_);

  auto r = store_->TransferSelected(card, std::vector<std::string>{"a.jpg", "b.jpg"}, dest_, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->count, 0);
  EXPECT_TRUE(r->files.empty());
  EXPECT_EQ(r->failed, 2);
  // The error text starts with the first photo that failed, a.jpg, followed by the system's
  // reason, although two failures are counted.
  EXPECT_EQ(r->error.rfind(std::string(kErrSourceNotRemoved) + "a.jpg: ", 0), 0u) << r->error;
  EXPECT_NE(r->error.find(std::strerror(EROFS)), std::string::npos) << r->error;
  EXPECT_EQ(Snapshot(card), before);
  // The copies could be made but the originals could not be removed, so the copies must be taken
  // back; otherwise each photo would exist twice and a second try would add numbered ones.
  EXPECT_EQ(Snapshot(dest_), destBefore) << "no copy, sidecar or temporary stays behind";
  EXPECT_TRUE(store_->GetFolderMarks(card).marks.at("a.jpg").favorite) << "the marks stay too";
  EXPECT_TRUE(store_->GetFolderMarks(dest_).marks.empty());

  // A copy out of the same folder is whole as it is.
  r = store_->TransferSelected(card, std::vector<std::string>{"a.jpg", "b.jpg"}, dest_, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->failed, 0);
  EXPECT_EQ(Names(dest_), (std::vector<std::string>{"a.jpg", "a.xmp", "b.jpg", "kept.jpg"}));
}

}  // namespace
}  // namespace viewer
