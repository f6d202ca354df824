/*
 * Each test runs against real files under a temporary root that holds a Master folder path and a
 * catalogue folder beside it. The fixture builds an AppState on that Master path, and the tests
 * delete through deleteFilesInDir, DeletePhotos or DeleteViewerPhotos. They then compare what is
 * left on disk, in the viewer's marks and in the shared photo list, which is read under
 * state_->mu. Tests that check the photo list must write their photos and run ScanAndUpdate before
 * deleting. Removing the Master folder has to wait for the background previews, so it goes through
 * RemoveMaster.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "session/app_state.h"
#include "session/preview_cache.h"
#include "session/tests/state_fixtures.h"

namespace session {
namespace {

namespace fs = std::filesystem;

class DeletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/delete.XXXXXX";
    // mkdtemp replaces the six X's inside the buffer it is given, so the template must be a
    // writable string.
    root_ = mkdtemp(tmpl.data());
    master_ = root_ + "/Gara/Master";
    catalogue_ = root_ + "/Archivio";
    state_ = testing::NewStateOnMaster(root_ + "/data", master_);
    base::MakeDirs(catalogue_);
    // The photos written here hold plain text, so tag reading is replaced by a stub that gives an
    // empty tag for any path.
    state_->readTag = [](const std::string&) { return std::string(); };
  }

  // Creates the parent folders as needed and truncates an existing file. The content names the
  // path, so files at different paths differ.
  static void Put(const std::string& path) {
    base::MakeDirs(base::DirName(path));
    std::ofstream(path) << "bytes of " << path;
  }
  // Every entry below a folder, links included, as relative paths.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      // is_directory() follows links, so a link to a folder would be skipped without the second
      // test. The iterator does not descend into linked folders by default, so a link back to the
      // root cannot make it loop.
      if (e.is_directory() && !e.is_symlink()) continue;
      out.push_back(e.path().lexically_relative(dir).string());
    }
    // Directory order is unspecified. Sorting by bytes puts upper case before lower case, so
    // expected lists read "a.ARW" before "a.xmp" and ".bashrc" before "notes.txt".
    std::sort(out.begin(), out.end());
    return out;
  }
  // The scan's previews are built in the Master folder in the background; a folder removed
  // under them is not empty when its last entry goes.
  void RemoveMaster() {
    state_->thumbPregen->WaitIdle();
    fs::remove_all(master_);
  }
  // Takes state_->mu itself and sorts a copy, so the order of the shared list is left as the scan
  // made it.
  std::vector<std::string> Listed() {
    std::shared_lock lock(state_->mu);
    auto list = state_->immagini;
    std::sort(list.begin(), list.end());
    return list;
  }

  std::string root_, master_, catalogue_;
  std::unique_ptr<AppState> state_;
};

TEST_F(DeletionTest, RemovesPhotosWithTheirSidecarsOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // below the catalogue folder
    std::vector<std::string> asked;
    int wantDeleted;
    std::vector<std::string> wantLeft;
  };
  // Sidecars are matched by stem: a.ARW takes a.XMP, whatever the case of the extension, but
  // a.ARW.xmp has the stem "a.ARW" and stays. With a.ARW and a.jpg sharing a.xmp, deleting a.jpg
  // alone leaves the sidecar, and deleting both removes it.
  const Case cases[] = {
      {"a RAW takes its upper-case sidecar, not one named after the whole file",
       {"a.ARW", "a.XMP", "a.ARW.xmp"}, {"a.ARW"}, 1, {"a.ARW.xmp"}},
      {"a sidecar stays while another photo of its stem does", {"a.ARW", "a.jpg", "a.xmp"},
       {"a.jpg"}, 1, {"a.ARW", "a.xmp"}},
      {"the last photo of the stem takes it", {"a.ARW", "a.jpg", "a.xmp"}, {"a.jpg", "a.ARW"}, 2,
       {}},
      {"other file types are never removed", {"notes.txt", ".bashrc", "x.xmp", "b.jpg"},
       {"notes.txt", ".bashrc", "x.xmp", "b.jpg"}, 1, {".bashrc", "notes.txt", "x.xmp"}},
      {"paths leaving the folder and missing photos are skipped, sidecars included",
       {"gone.xmp", "sub/c.png"}, {"../outside.jpg", "gone.jpg", "sub/../../outside.jpg", "sub/c.png"},
       1, {"gone.xmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for each case by Put, and outside.jpg is written again, so a deletion
    // that escapes the folder fails the case that caused it.
    fs::remove_all(catalogue_);
    for (const auto& f : c.files) Put(catalogue_ + "/" + f);
    Put(root_ + "/outside.jpg");
    const auto outcome = state_->deleteFilesInDir(catalogue_, c.asked);
    // Skipped names do not make the outcome invalid: the case asking for four names and removing
    // one still expects valid.
    EXPECT_TRUE(outcome.valid);
    // The count is of photos, not files. In the first case a.ARW and a.XMP both go, yet deleted is
    // 1.
    EXPECT_EQ(outcome.deleted, c.wantDeleted);
    EXPECT_EQ(Entries(catalogue_), c.wantLeft);
    EXPECT_TRUE(fs::exists(root_ + "/outside.jpg"));
  }
}

TEST_F(DeletionTest, ALinkIsRemovedNeverItsTarget) {
  Put(catalogue_ + "/real.jpg");
  Put(catalogue_ + "/link.xmp");
  Put(root_ + "/outside.jpg");
  // A relative link target is resolved from the folder that holds the link, so this one points at
  // the real.jpg beside it.
  ASSERT_EQ(symlink("real.jpg", (catalogue_ + "/link.jpg").c_str()), 0);
  ASSERT_EQ(symlink((root_ + "/outside.jpg").c_str(), (catalogue_ + "/out.jpg").c_str()), 0);
  ASSERT_EQ(symlink(root_.c_str(), (catalogue_ + "/up").c_str()), 0);

  // link.jpg points inside the folder, so the link goes together with its sidecar link.xmp, and
  // real.jpg stays. out.jpg resolves outside the folder and is skipped, link included.
  // up/outside.jpg has no ".." in it but leaves the folder through the link "up", so it is skipped
  // too.
  const std::vector<std::string> asked = {"link.jpg", "out.jpg", "up/outside.jpg"};
  const auto outcome = state_->deleteFilesInDir(catalogue_, asked);
  EXPECT_EQ(outcome.deleted, 1);
  EXPECT_EQ(Entries(catalogue_), (std::vector<std::string>{"out.jpg", "real.jpg", "up"}));
  EXPECT_TRUE(fs::exists(root_ + "/outside.jpg"));
}

TEST_F(DeletionTest, ForgetsMarksAndCachedImages) {
  Put(catalogue_ + "/a.jpg");
  Put(catalogue_ + "/b.jpg");
  // Both photos get the same marks, so what remains for b.jpg shows that the delete dropped one
  // entry and not the folder's marks.
  viewer::MarkChange change;
  change.favorite = true;
  change.rating = 3;
  state_->viewer->SetMark(catalogue_, "a.jpg", change);
  state_->viewer->SetMark(catalogue_, "b.jpg", change);
  // Placeholder files are put where thumbCachePath places the two cached images of a.jpg, so no
  // real image has to be rendered.
  const std::string thumb = thumbCachePath(catalogue_, "a.jpg", kCacheKindThumb);
  const std::string preview = thumbCachePath(catalogue_, "a.jpg", kCacheKindPreview);
  Put(thumb);
  Put(preview);

  const std::vector<std::string> asked = {"a.jpg"};
  EXPECT_EQ(state_->deleteFilesInDir(catalogue_, asked).deleted, 1);
  EXPECT_FALSE(fs::exists(thumb));
  EXPECT_FALSE(fs::exists(preview));
  const auto marks = state_->viewer->GetFolderMarks(catalogue_);
  EXPECT_EQ(marks.marks.count("a.jpg"), 0u);
  EXPECT_EQ(marks.favorites, (viewer::FavoriteSet{"b.jpg"}));
  EXPECT_EQ(marks.marks.count("b.jpg"), 1u);
}

// The steps depend on their order: each successful delete takes one of the three scanned photos,
// and the Master folder itself is removed last.
TEST_F(DeletionTest, RepliesOfBothEntryPoints) {
  Put(master_ + "/DSC1.JPG");
  Put(master_ + "/DSC2.JPG");
  Put(master_ + "/DSC3.JPG");
  Put(catalogue_ + "/x.jpg");
  state_->ScanAndUpdate(true);
  ASSERT_EQ(Listed().size(), 3u);

  const std::vector<std::string> none;
  EXPECT_EQ(state_->DeletePhotos(none),
            (base::Json{{"error", "Nessuna foto selezionata."}, {"ok", false}}));
  EXPECT_EQ(state_->DeleteViewerPhotos("/no/such", none),
            (base::Json{{"error", "Nessuna foto selezionata."}, {"ok", false}}))
      << "the list is looked at before the folder";

  // The second path leaves the Master folder and is skipped without an error, so two names asked
  // give deleted 1 and ok true.
  const std::vector<std::string> one = {"DSC1.JPG", "../x.jpg"};
  EXPECT_EQ(state_->DeletePhotos(one),
            (base::Json{{"deleted", 1},
                        {"message", "Eliminati 1 scatti dalla cartella Master."},
                        {"ok", true}}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"DSC2.JPG", "DSC3.JPG"})) << "rescanned";

  // The Master folder written with a trailing slash, and no folder at all, rescan it too.
  const std::vector<std::string> two = {"DSC2.JPG"};
  // The wording of the reply follows the entry point, not the folder: this delete works in the
  // Master folder but speaks of the Catalogo.
  EXPECT_EQ(state_->DeleteViewerPhotos(master_ + "/", two),
            (base::Json{{"deleted", 1}, {"message", "Eliminate 1 foto dal Catalogo."}, {"ok", true}}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"DSC3.JPG"}));
  const std::vector<std::string> three = {"DSC3.JPG"};
  // A folder made of blanks counts as none given, and the Master folder is used.
  EXPECT_EQ(state_->DeleteViewerPhotos("  ", three)["deleted"], 1);
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(fs::exists(catalogue_ + "/x.jpg"));

  // DSC2.JPG is already gone, but the invalid folder is reported instead of a count of zero.
  EXPECT_EQ(state_->DeleteViewerPhotos(root_ + "/none", two),
            (base::Json{{"error", "Cartella Catalogo non valida."}, {"ok", false}}));
  RemoveMaster();
  EXPECT_EQ(state_->DeletePhotos(two),
            (base::Json{{"error", "Cartella Master non valida."}, {"ok", false}}));
}

// A delete answers once the photo is gone from disk and from the list, and the scan after it
// reads again only what changed: the tags of the other photos are kept, not read anew.
TEST_F(DeletionTest, TheScanAfterADeleteReadsOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::function<base::Json(AppState&, const std::vector<std::string>&)> remove;
  };
  // A local copy lets the lambda below capture the path by value without capturing the fixture.
  const std::string master = master_;
  const Case cases[] = {
      {"from the session",
       [](AppState& s, const std::vector<std::string>& rels) { return s.DeletePhotos(rels); }},
      {"from the catalogue of the Master folder",
       [master](AppState& s, const std::vector<std::string>& rels) {
         return s.DeleteViewerPhotos(master, rels);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, int> reads;
    // Counts reads by path relative to the Master folder; the extra 1 skips the slash after it.
    state_->readTag = [&](const std::string& abs) {
      ++reads[abs.substr(master_.size() + 1)];
      return "tag of " + abs.substr(master_.size() + 1);
    };
    for (const char* rel : {"a.jpg", "b.jpg", "Arrivo/c.jpg", "Arrivo/d.jpg"}) {
      Put(master_ + "/" + rel);
    }
    state_->ScanAndUpdate(true);
    ASSERT_EQ(Listed().size(), 4u);
    // The first scan read the tags of the new photos. Clearing here leaves just the reads caused
    // by the delete.
    reads.clear();
    // Appending ten bytes changes the size as well as the time. The temporary stream closes at the
    // end of this statement, so the change is on disk before the delete.
    std::ofstream(master_ + "/Arrivo/d.jpg", std::ios::app) << " retouched";  // changed meanwhile

    const base::Json reply = c.remove(*state_, {"Arrivo/c.jpg"});
    EXPECT_EQ(reply["deleted"], 1) << reply.dump();
    EXPECT_FALSE(fs::exists(master_ + "/Arrivo/c.jpg"));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Arrivo/d.jpg", "a.jpg", "b.jpg"}));
    // d.jpg is read once because it changed, a.jpg and b.jpg keep their saved tags, and c.jpg is
    // gone.
    EXPECT_EQ(reads, (std::map<std::string, int>{{"Arrivo/d.jpg", 1}}));
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->tagsSalvati.size(), 3u);
    EXPECT_EQ(state_->tagsSalvati["a.jpg"], "tag of a.jpg");
    // Released before waiting for the previews and scanning again, since either could block on mu
    // while this thread still holds it.
    lock.unlock();
    RemoveMaster();
    state_->ScanAndUpdate(false);
  }
}

}  // namespace
}  // namespace session
