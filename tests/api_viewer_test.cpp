// The catalogue routes of the real korvane program: scans, favourites, marks, transfers,
// deletion and its images.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>

#include <gtest/gtest.h>

#include "base/subprocess.h"
#include "tests/api_support.h"

namespace {

using api::Exists;
using api::Identify;
using api::KorvaneApp;
using api::PhotoJpeg;
using api::Slurp;
using api::WriteFile;

// Drives the catalogue routes of a running korvane over HTTP and checks both its replies and what
// it leaves on disk. gtest builds a new fixture for each test, so a test gets its own private
// root, its own program and its own photos, and changes nothing for the next one. SetUp lays down
// two folders of photos before it starts the program: a catalogue, which requests name through
// "folder", and the session's Master folder, which is used when they name none. Tests then add
// further files straight to disk while the program runs, and read the photos and the marks file
// back the same way.
class ApiViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue = app.root + "/Archivio/Gara";
    base::MakeDirs(catalogue + "/Master");
    base::MakeDirs(catalogue + "/Master/Arrivo");
    WriteFile(catalogue + "/Master/A_0001.jpg", PhotoJpeg(64, 48));
    WriteFile(catalogue + "/Master/Arrivo/A_0002.jpg", PhotoJpeg(64, 48));
    WriteFile(catalogue + "/Master/notes.txt", "not a photo");
    // The only photo in the session's Master folder. Its name differs from the catalogue's, so a
    // reply shows which of the two folders was used.
    WriteFile(app.master + "/DSC00100.JPG", PhotoJpeg(64, 48));
    ASSERT_TRUE(app.Start());
  }

  // Reads the marks file from disk, not through a route, so a test sees what was really saved. A
  // missing or unreadable file gives an empty value. There is no wait here: callers count on the
  // marks being written by the time the reply arrives.
  base::Json Marks() const {
    return base::ParseJson(Slurp(app.data + "/viewer_marks.json")).value_or(base::Json());
  }

  KorvaneApp app;
  std::string catalogue;
};

TEST_F(ApiViewer, ScanListsTheFolderAndProposesItsSelezionate) {
  base::Json r = app.Post("/api/viewer/scan", {{"folder", catalogue + "/Master"}});
  ASSERT_EQ(r["ok"], true) << r;
  const base::Json& result = r["result"];
  // A_0001.jpg and Arrivo/A_0002.jpg: the scan goes down into subfolders and leaves notes.txt out.
  EXPECT_EQ(result["total"], 2);
  // The proposal sits beside the scanned folder, not inside it. SetUp never makes that folder, so
  // it need not exist to be proposed.
  EXPECT_EQ(result["selezionate_dir"], catalogue + "/Selezionate");

  // Without a folder, the session's Master folder once it has photos.
  ASSERT_TRUE(api::Eventually([&] {
    // Start returns as soon as the page's address is known, which may be before the session's
    // photos are listed, hence the retry. The lambda assigns the outer r, so the check after the
    // loop looks at the last reply.
    r = app.Post("/api/viewer/scan", {{"force", true}});
    return r["ok"] == true && r["result"]["total"] == 1;
  }));
  EXPECT_EQ(r["result"]["folder"], app.master);

  // Sent through the bare client because Post keeps only the JSON and drops the status code. The
  // body is compared as text, which also pins the order of its members.
  auto res = app.Client().Post("/api/viewer/scan", R"({"folder":"/no/such/folder"})",
                               "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"error":"cartella non valida","ok":false})");
}

TEST_F(ApiViewer, FavouritesAndMarksAreKeptByFolder) {
  const std::string folder = catalogue + "/Master";
  base::Json r = app.Post("/api/viewer/favorite",
                          {{"folder", folder}, {"rel_path", "Arrivo/A_0002.jpg"}, {"favorite", true}});
  // The reply carries the folder's whole list of favourites, as paths relative to that folder, not
  // just the one that changed.
  EXPECT_EQ(r, (base::Json{{"favorites", {"Arrivo/A_0002.jpg"}}, {"ok", true}}));
  r = app.Post("/api/viewer/favorite", {{"folder", folder}, {"rel_path", "A_0001.jpg"}, {"favorite", true}});
  // A_0001.jpg comes first although it was added second.
  EXPECT_EQ(r["favorites"], (base::Json{"A_0001.jpg", "Arrivo/A_0002.jpg"}));
  // A value of the wrong type counts as false here and so removes the favourite. The mark route
  // below differs: it leaves such a member out.
  r = app.Post("/api/viewer/favorite", {{"folder", folder}, {"rel_path", "A_0001.jpg"}, {"favorite", "yes"}});
  EXPECT_EQ(r["favorites"], (base::Json{"Arrivo/A_0002.jpg"})) << "a text is not true";

  // Only members of the right type change a mark.
  r = app.Post("/api/viewer/mark", {{"folder", folder},
                                    {"rel_path", "A_0001.jpg"},
                                    {"rating", 3.9},
                                    {"color_label", "Red"},
                                    {"rejected", "true"}});
  ASSERT_EQ(r["ok"], true) << r;
  // 3.9 is cut to 3, not rounded to 4; "Red" is stored in lower case; the text "true" is dropped,
  // so the mark gets no "rejected" member at all.
  EXPECT_EQ(r["mark"]["rating"], 3);
  EXPECT_EQ(r["mark"]["color_label"], "red");
  EXPECT_FALSE(r["mark"].contains("rejected"));

  // With "files" one request marks many photos and the reply gives a count in place of the mark.
  // The 7 is not a name and is skipped, so three entries update two photos.
  r = app.Post("/api/viewer/mark",
               {{"folder", folder}, {"files", {"A_0001.jpg", "Arrivo/A_0002.jpg", 7}}, {"rejected", true}});
  EXPECT_EQ(r, (base::Json{{"ok", true}, {"updated", 2}}));

  // No folder: the session's Master folder.
  r = app.Post("/api/viewer/mark", {{"rel_path", "DSC00100.JPG"}, {"rating", 5}});
  EXPECT_EQ(r["mark"], (base::Json{{"rating", 5}}));
  const base::Json marks = Marks();
  // The marks file is keyed first by the folder's full path, then by the photo's path relative to
  // it.
  EXPECT_EQ(marks[app.master]["DSC00100.JPG"]["rating"], 5) << marks;
  EXPECT_EQ(marks[folder]["A_0001.jpg"]["rejected"], true) << marks;
}

TEST_F(ApiViewer, ExportsCopyAndMoveWithMarksFollowing) {
  const std::string folder = catalogue + "/Master";
  const std::string dest = catalogue + "/Selezionate";
  base::MakeDirs(dest);
  // Takes the name that A_0001.jpg would get in the destination, to force a clash.
  WriteFile(dest + "/A_0001.jpg", "an earlier pick");
  app.Post("/api/viewer/mark", {{"folder", folder}, {"rel_path", "A_0001.jpg"}, {"favorite", true},
                                {"rating", 4}});

  // "mode" in capitals moves.
  base::Json r = app.Post("/api/viewer/export-selected",
                          {{"folder", folder},
                           {"dest_dir", dest},
                           {"mode", " MOVE "},
                           {"files", {"A_0001.jpg", "../../outside.jpg", "Arrivo/A_0002.jpg"}}});
  // The path that climbs out of the folder is left out of both the list and the counts, without
  // failing the request. "copied" equals "transferred" even for a move.
  EXPECT_EQ(r, (base::Json{{"copied", 2},
                           {"dest_dir", dest},
                           {"files", {"A_0001.jpg", "Arrivo/A_0002.jpg"}},
                           {"moved", true},
                           {"ok", true},
                           {"transferred", 2}}));
  // A clash never overwrites: the earlier file keeps its name and the newcomer becomes
  // A_0001_2.jpg. A_0002.jpg loses its Arrivo subfolder on the way.
  EXPECT_EQ(Slurp(dest + "/A_0001.jpg"), "an earlier pick");
  EXPECT_TRUE(Exists(dest + "/A_0001_2.jpg"));
  EXPECT_TRUE(Exists(dest + "/A_0002.jpg"));
  EXPECT_FALSE(Exists(folder + "/A_0001.jpg"));
  const base::Json marks = Marks();
  // The mark moves along under the new name, and the entry of the old folder goes away.
  EXPECT_EQ(marks[dest]["A_0001_2.jpg"], (base::Json{{"favorite", true}, {"rating", 4}})) << marks;
  EXPECT_FALSE(marks[folder].contains("A_0001.jpg")) << marks;

  // Favourites of the destination, copied on; "move" true with no mode moves.
  r = app.Post("/api/viewer/export-favorites", {{"folder", dest}, {"dest_dir", catalogue + "/Scelte"}});
  // Only A_0001_2.jpg is a favourite in this folder, through the mark that followed it; the
  // earlier A_0001.jpg has none.
  EXPECT_EQ(r, (base::Json{{"copied", 1}, {"dest_dir", catalogue + "/Scelte"}, {"ok", true}}));
  EXPECT_TRUE(Exists(catalogue + "/Scelte/A_0001_2.jpg"));
  r = app.Post("/api/viewer/export-selected", {{"folder", dest},
                                               {"dest_dir", catalogue + "/Scelte"},
                                               {"move", true},
                                               {"files", {"A_0002.jpg"}}});
  EXPECT_EQ(r["moved"], true);
  EXPECT_FALSE(Exists(dest + "/A_0002.jpg"));

  // Refusals are 400 with the reason.
  struct Case {
    const char* path;
    base::Json body;
    const char* error;
  };
  // In order: the source itself, recognised despite the trailing slash; no destination; a blank
  // one; and one whose parent is missing, since only the last folder of the path may be made.
  const Case cases[] = {
      {"/api/viewer/export-selected", {{"folder", dest}, {"dest_dir", dest + "/"}, {"files", {"A_0001.jpg"}}},
       "scegli una cartella di destinazione diversa dalla cartella sorgente"},
      {"/api/viewer/export-selected", {{"folder", dest}, {"files", {"A_0001.jpg"}}}, "cartelle non valide"},
      {"/api/viewer/export-favorites", {{"folder", dest}, {"dest_dir", " "}}, "cartelle non valide"},
      {"/api/viewer/export-selected",
       {{"folder", dest}, {"dest_dir", catalogue + "/Manca/Scelte"}, {"files", {"A_0001.jpg"}}},
       "la cartella che contiene la destinazione non esiste"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = app.Client().Post(c.path, base::WriteJson(c.body), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(api::Parse(res), (base::Json{{"error", c.error}, {"ok", false}}));
  }
  // A refusal must leave the disk as it was, with no file touched and no missing parent made.
  EXPECT_EQ(Slurp(dest + "/A_0001.jpg"), "an earlier pick");
  EXPECT_FALSE(Exists(catalogue + "/Manca"));

  // A destination not made yet inside an existing folder is made by the copy.
  r = app.Post("/api/viewer/export-selected",
               {{"folder", dest}, {"dest_dir", catalogue + "/Nuova"}, {"files", {"A_0001.jpg"}}});
  EXPECT_EQ(r["transferred"], 1) << r;
  EXPECT_EQ(Slurp(catalogue + "/Nuova/A_0001.jpg"), "an earlier pick");
}

TEST_F(ApiViewer, DeletionRemovesPhotosOnly) {
  const std::string folder = catalogue + "/Master";
  WriteFile(folder + "/A_0001.xmp", "<x/>");
  base::Json r = app.Post("/api/viewer/delete",
                          {{"folder", folder}, {"files", {"A_0001.jpg", "notes.txt", "../Master/x.jpg"}}});
  // The sidecar .xmp goes with its photo but is not counted. notes.txt and the path with ".." are
  // passed over.
  EXPECT_EQ(r, (base::Json{{"deleted", 1}, {"message", "Eliminate 1 foto dal Catalogo."}, {"ok", true}}));
  EXPECT_FALSE(Exists(folder + "/A_0001.jpg"));
  EXPECT_FALSE(Exists(folder + "/A_0001.xmp"));
  EXPECT_TRUE(Exists(folder + "/notes.txt"));

  // This route takes no folder and works on the session's Master. A bare text in place of a list
  // counts as an empty selection, so nothing is deleted.
  r = app.Post("/api/photos/delete", {{"files", "DSC00100.JPG"}});
  EXPECT_EQ(r, (base::Json{{"error", "Nessuna foto selezionata."}, {"ok", false}}));
  r = app.Post("/api/photos/delete", {{"files", {"DSC00100.JPG"}}});
  EXPECT_EQ(r, (base::Json{{"deleted", 1}, {"message", "Eliminati 1 scatti dalla cartella Master."}, {"ok", true}}));
  EXPECT_FALSE(Exists(app.master + "/DSC00100.JPG"));
}

TEST_F(ApiViewer, FileServesThePhotoOrItsCachedImage) {
  const std::string folder = catalogue + "/Master";
  // A large JPEG (trailing bytes after its end are ignored by readers) and a small one.
  std::string big = PhotoJpeg(2400, 1600);
  // Adds between 399 and 400 KiB of zeros and rounds the size up to a whole KiB. For 100,500 bytes
  // the remainder is 148, so 409,452 are added, giving 509,952, or 498 KiB.
  big.append(400 * 1024 - big.size() % 1024, '\0');
  WriteFile(folder + "/big.jpg", big);
  WriteFile(folder + "/tiny.png", "\x89PNG not really");
  struct Case {
    std::string query;
    std::string type;
    std::string want;  // "file" for the photo's own bytes, else the size identify reads
  };
  // The 2400x1600 photo is scaled by its longer side: 900 gives 1600 * 900 / 2400 = 600, and 1920
  // gives 1280. Only the value 1 asks for a smaller image; "true" and "yes" get the whole file.
  const Case cases[] = {
      {"rel=A_0001.jpg&thumb=1", "image/jpeg", "file"},
      {"rel=A_0001.jpg", "image/jpeg", "file"},
      {"rel=big.jpg", "image/jpeg", "file"},
      {"rel=big.jpg&thumb=1&t=123", "image/jpeg", "JPEG 900x600"},
      {"rel=big.jpg&thumb=true", "image/jpeg", "file"},
      {"rel=tiny.png&thumb=1", "image/png", "file"},
      // The lightbox's screen-sized picture: a large photo's cached preview, a small one whole.
      {"rel=big.jpg&preview=1", "image/jpeg", "JPEG 1920x1280"},
      {"rel=big.jpg&preview=yes", "image/jpeg", "file"},
      {"rel=A_0001.jpg&preview=1", "image/jpeg", "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = app.Client().Get("/api/viewer/file?folder=" + folder + "&" + c.query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, max-age=300");
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    // Cuts the photo's name out of the query, which must therefore begin with "rel=". In
    // "rel=A_0001.jpg&thumb=1" the "&" is at 14, so 10 characters are taken from 4.
    const std::string rel = c.query.substr(4, c.query.find('&') == std::string::npos
                                                  ? std::string::npos
                                                  : c.query.find('&') - 4);
    if (c.want == "file") {
      EXPECT_EQ(res->body, Slurp(folder + "/" + rel));
    } else if (!base::FindOnPath("identify").empty()) {
      EXPECT_EQ(Identify(app.root, res->body), c.want);
    }
  }
  auto res = app.Client().Get("/api/viewer/file?folder=" + folder + "&rel=notes.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

// A photo another program still has open for writing goes out neither as its half file nor as
// an image made from it; once its writer closes it, it is served whole.
TEST_F(ApiViewer, APhotoOpenForWritingIsNotServed) {
  const std::string folder = catalogue + "/Master";
  std::string big = PhotoJpeg(2400, 1600);
  big.append(400 * 1024 - big.size() % 1024, '\0');
  const std::size_t half = big.size() / 2;
  // The writer holds the file open and pauses after half of it.
  const int fd = ::open((folder + "/coming.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, big.data(), half), static_cast<ssize_t>(half));
  // The whole file, the thumbnail and the preview must each be refused while the descriptor is
  // open.
  for (const char* query : {"rel=coming.jpg", "rel=coming.jpg&thumb=1", "rel=coming.jpg&preview=1"}) {
    SCOPED_TRACE(query);
    auto res = app.Client().Get("/api/viewer/file?folder=" + folder + "&" + query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 409);
    EXPECT_EQ(res->body,
              "{\"error\":\"la foto \xC3\xA8 ancora in scrittura da un altro programma, riprova tra "
              "poco\",\"ok\":false}");
  }
  ASSERT_EQ(::write(fd, big.data() + half, big.size() - half),
            static_cast<ssize_t>(big.size() - half));
  ASSERT_EQ(::close(fd), 0);
  auto res = app.Client().Get("/api/viewer/file?folder=" + folder + "&rel=coming.jpg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the bytes of both
  // images.
  EXPECT_TRUE(res->body == big) << "served " << res->body.size() << " of " << big.size() << " bytes";
  // The thumbnail was already asked for while the file was half written, so this also shows that
  // the refusal left no bad image to be served later.
  res = app.Client().Get("/api/viewer/file?folder=" + folder + "&rel=coming.jpg&thumb=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  if (!base::FindOnPath("identify").empty()) {
    EXPECT_EQ(Identify(app.root, res->body), "JPEG 900x600");
  }
}

// The program's peak resident memory in bytes (VmHWM), 0 when it cannot be read.
std::uint64_t PeakResidentBytes(pid_t pid) {
  std::istringstream in(Slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    // The line gives the figure in kB after the label's six characters; stoull skips the blanks
    // before it and stops at the unit. "VmHWM: 51200 kB" gives 52,428,800.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A 1 GiB file under a photo's name goes out whole, piece by piece: the program never holds
// it in memory (it used to read it whole first, well over a gigabyte).
TEST_F(ApiViewer, AHugeFileIsStreamedNotReadWhole) {
  const std::string folder = catalogue + "/Master";
  const std::string path = folder + "/huge.jpg";
  WriteFile(path, PhotoJpeg(64, 48));
  constexpr std::uint64_t kSize = 1ull << 30;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kSize)), 0);  // sparse: no disk used
  // The peak never falls while the program runs, so it is read before the request, and only the
  // growth is judged.
  const std::uint64_t before = PeakResidentBytes(app.pid);
  ASSERT_GT(before, 0u);

  std::uint64_t received = 0;
  auto client = app.Client();
  // The receiver counts each piece and drops it, so the test does not hold the gigabyte either.
  // Returning true keeps the transfer going.
  auto res = client.Get("/api/viewer/file?folder=" + folder + "&rel=huge.jpg",
                        [&](const char*, size_t n) {
                          received += n;
                          return true;
                        });
  ASSERT_TRUE(res) << httplib::to_string(res.error()) << " after " << received << " bytes";
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(received, kSize);
  const std::uint64_t after = PeakResidentBytes(app.pid);
  // Holding the whole file would raise the peak by about 1024 MiB; a rise of 256 leaves room for
  // buffers and still tells the two apart.
  EXPECT_LT(after, before + 256ull * 1024 * 1024) << "peak " << (after >> 20) << " MiB";
}

// A named pipe under a photo's name is refused at once.
TEST_F(ApiViewer, APipeNamedLikeAPhotoIsNotServed) {
  const std::string folder = catalogue + "/Master";
  // Nothing ever writes to this pipe, so a plain blocking open for reading would wait without end
  // and the client would get no reply. The 404 shows that the program did not wait on it.
  ASSERT_EQ(::mkfifo((folder + "/zz.jpg").c_str(), 0644), 0);
  auto res = app.Client().Get("/api/viewer/file?folder=" + folder + "&rel=zz.jpg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

}  // namespace
