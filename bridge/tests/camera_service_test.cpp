// The camera-service path against the fake service: adoption, sessions, Canon and Nikon
// downloads, and the Sony handshake over the service's pass-through.

#include <gtest/gtest.h>

#include <fstream>

#include "base/paths.h"
#include "bridge/controller.h"
#include "bridge_fixture.h"

namespace bridge {
namespace {

using testing::BridgeFixture;
using testing::FakeCamera;
using testing::PatternBytes;

// The vendor number decides when it belongs to a known maker; the name is consulted when it does
// not. So 0x04A9 with the name "Nikon Z6" is Canon, while 0x1234 with "Nikon D850" is Nikon
// through its name. With neither a known number nor a telling name, no brand is returned.
TEST(DetectCameraBrand, VendorThenNameTable) {
  struct Case {
    std::uint16_t vid;
    std::optional<std::string> name;
    std::optional<CameraBrand> want;
  };
  // "Alpha canon" holds words of two makers and must come out as Sony, so the order in which names
  // are tried matters. "my EOS" shows that the word need not start the name. The last two rows
  // cover an absent and an empty name.
  const Case kCases[] = {
      {0x054C, "anything", CameraBrand::kSony},      {0x04A9, "Nikon Z6", CameraBrand::kCanon},
      {0x04B0, std::nullopt, CameraBrand::kNikon},   {0x1234, "ILCE-7M4", CameraBrand::kSony},
      {0x1234, "Canon EOS R5", CameraBrand::kCanon}, {0x1234, "my EOS", CameraBrand::kCanon},
      {0x1234, "Alpha canon", CameraBrand::kSony},   {0x1234, "ZV-E10", CameraBrand::kSony},
      {0x1234, "DSC-RX100", CameraBrand::kSony},     {0x1234, "NIKKOR body", CameraBrand::kNikon},
      {0x1234, "Nikon D850", CameraBrand::kNikon},   {0x1234, "Fujifilm X-T5", std::nullopt},
      {0x1234, std::nullopt, std::nullopt},          {0x0000, "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    EXPECT_EQ(DetectCameraBrand(c.vid, c.name), c.want);
  }
}

TEST(CameraItems, KeysAndDownloadList) {
  CameraItem a;
  a.name = "IMG_0001.CR3";
  a.fileSize = 123456;
  // The fraction is cut off, not rounded: 1700000000.9 ends the key as 1700000000. The key is what
  // recognises an item reported again, so it has to come out the same for the same file.
  a.modificationTime = 1700000000.9;
  EXPECT_EQ(ICItemKey(a), "IMG_0001.CR3|123456|1700000000");
  CameraItem folder;
  // An item that is not a file gets size 0 in its key, although 99 is set on it here.
  folder.isFile = false;
  folder.fileSize = 99;
  EXPECT_EQ(ICItemKey(folder), "|0|0");

  struct Case {
    const char* name;
    bool want;
  };
  // The last extension decides, in upper or lower case: "x.jpg.txt" is refused because it ends in
  // txt. A bare "jpg" has no dot and "x." has nothing after it, so neither counts. Films are
  // refused as well.
  const Case kCases[] = {
      {"a.jpg", true},  {"A.JPEG", true}, {"x.cr2", true},  {"x.CR3", true},
      {"x.NEF", true},  {"x.NRW", true},  {"x.arw", true},  {"x.dng", true},
      {"x.HEIF", true}, {"x.HEIC", true}, {"x.MOV", false}, {"x.mp4", false},
      {"jpg", false},   {"x.", false},    {"", false},      {"x.jpg.txt", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDownloadableCameraFile(c.name), c.want);
  }
}

// Googletest builds a new object of this class for each test, so a test starts with its own
// controller, save folder and download count, and nothing carries over from the one before.
class CanonNikonTest : public ::testing::Test {
 protected:
  // Starts the browser with a camera attached and lets its session open.
  std::shared_ptr<FakeCamera> Adopt(std::optional<std::string> name = "Canon EOS R6",
                                    std::uint16_t vid = 0x04A9, std::uint16_t pid = 0x32F5) {
    // The three OLD files are on the camera before it is attached, so they are already in its
    // catalogue when the session opens. The controller has to record them as known and leave them
    // alone.
    auto cam = std::make_shared<FakeCamera>(f.service(), "cam1", std::move(name), vid, pid);
    for (int i = 0; i < 3; ++i)
      cam->AddFile("OLD" + std::to_string(i) + ".JPG", PatternBytes(100, 1));
    // Service and controller callbacks belong on the service executor, so the test goes there
    // instead of calling from its own thread. The camera is attached first, which means the
    // browser finds it as soon as it starts.
    f.serviceExecutor().RunAndWait([&] {
      f.service().Attach(cam);
      f.controller().StartDeviceBrowserIfNeeded();
    });
    // Adoption queues further work on the executors. Without this wait the checks of a test would
    // race with the session opening.
    f.Settle();
    return cam;
  }
  // Delivers new items by calling the controller's callback directly, which is how a test controls
  // the size of a batch. Files made with listInCatalogue set to false reach the controller by this
  // route.
  void AddItems(const std::shared_ptr<FakeCamera>& cam, const std::vector<CameraItem>& items) {
    f.serviceExecutor().RunAndWait([&] { f.controller().DidAddItems(cam, items); });
    f.Settle();
  }
  BridgeFixture f;
};

TEST_F(CanonNikonTest, AdoptsOpensSessionAndRecordsTheCatalogue) {
  auto cam = Adopt();
  EXPECT_EQ(f.service().Mask(), 0x301u);
  EXPECT_EQ(cam->OpenRequests(), 1);
  auto st = f.Snapshot();
  EXPECT_TRUE(st.sessionOpen);
  EXPECT_TRUE(st.sdioReady);
  EXPECT_TRUE(st.catalogReady);
  // These are the three OLD files put on the camera by Adopt.
  EXPECT_EQ(st.knownItemKeys.size(), 3u);
  auto last = f.out().Statuses().back();
  EXPECT_TRUE(last.connected);
  EXPECT_EQ(last.camera_brand, "Canon");
  EXPECT_EQ(last.camera_name, "Canon EOS R6");
  EXPECT_EQ(last.connection_type, "USB Direct PTP");
  EXPECT_EQ(last.usb_pid, 0x32F5);
  std::string log = f.Log();
  EXPECT_NE(
      log.find("ICDeviceBrowser didAdd: name=Canon EOS R6 type=1 usbVID=0x04A9 usbPID=0x32F5"),
      std::string::npos);
  EXPECT_NE(log.find("Richiesta apertura sessione libgphoto2 per Canon Canon EOS R6 "
                     "hasOpenSession=false"),
            std::string::npos);
  EXPECT_NE(log.find("Canon catalogo pronto: 3 file esistenti ignorati"), std::string::npos);
}

TEST_F(CanonNikonTest, NewShotsAreDownloadedOnceAndExistingOnesNever) {
  auto cam = Adopt();
  auto shotBytes = PatternBytes(5000, 7, false);
  // The false at the end keeps the shot out of the catalogue, like a picture taken after the
  // session opened. The same goes for the next two files.
  auto shot = cam->AddFile("IMG_0100.CR3", shotBytes, 1700000100, false);
  auto heic = cam->AddFile("IMG_0101.HEIC", PatternBytes(3000, 8), 1700000101, false);
  auto movie = cam->AddFile("MVI_0102.MOV", PatternBytes(3000, 9), 1700000102, false);
  // A catalogue file whose key was recorded at adoption; reporting it again must not fetch it.
  auto old = cam->MediaFiles().front();
  f.out().Clear();
  // Of the four items two are fetched: the film fails the extension check and the old file is
  // already known. The batch total below is therefore 2 and not 4.
  AddItems(cam, {shot, heic, movie, old});
  // The first report recorded the key of this shot, so the second one finds it known and starts no
  // download.
  AddItems(cam, {shot});  // reported twice
  EXPECT_EQ(cam->DownloadedItemIds(), (std::vector<std::string>{shot.id, heic.id}));
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "IMG_0100.CR3")),
            std::string(shotBytes.begin(), shotBytes.end()));
  auto downloads = f.out().Downloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].file, "IMG_0100.CR3");
  EXPECT_EQ(downloads[0].downloaded_count, 1);
  EXPECT_EQ(downloads[1].file, "IMG_0101.HEIC");
  EXPECT_EQ(downloads[1].downloaded_count, 2);
  auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.downloading);
  EXPECT_EQ(last.downloaded_count, 2);
  EXPECT_EQ(last.last_file, "IMG_0101.HEIC");
  EXPECT_EQ(last.batch_done, 2);
  EXPECT_EQ(last.batch_total, 2);
  EXPECT_EQ(last.download_percent, 100);
  // The first status after the first request shows the burst under way.
  auto first = f.out().Statuses().front();
  EXPECT_TRUE(first.downloading);
  EXPECT_EQ(first.current_file, "IMG_0100.CR3");
  EXPECT_NE(f.Log().find("Canon nuovo scatto rilevato: IMG_0100.CR3 -> " + f.saveDir()),
            std::string::npos);
  EXPECT_NE(f.Log().find("Download IC completato: IMG_0101.HEIC (tot=2)"), std::string::npos);
}

// A name already taken in the save folder must never be overwritten. The new shot gets a numbered
// name, DSC_0001_2.NEF, and the number goes before the extension so that the file type survives.
TEST_F(CanonNikonTest, SavedBytesMatchAndANameCollisionKeepsTheExistingFile) {
  auto cam = Adopt("Nikon Z 9", 0x04B0, 0x0450);
  base::MakeDirs(f.saveDir());
  std::string existing = base::JoinPath(f.saveDir(), "DSC_0001.NEF");
  {
    // The inner block closes the stream, so the text is on disk before the download looks for a
    // free name.
    std::ofstream o(existing);
    o << "operator's file";
  }
  auto bytes = PatternBytes(4096, 3, false);
  auto shot = cam->AddFile("DSC_0001.NEF", bytes, 1700000200, false);
  AddItems(cam, {shot});
  EXPECT_EQ(testing::ReadFile(existing), "operator's file");
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC_0001_2.NEF")),
            std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  // The report carries the name on disk, not the camera's name, so a reader of the report can find
  // the file.
  EXPECT_EQ(f.out().Downloads()[0].file, "DSC_0001_2.NEF");
  EXPECT_EQ(f.out().Statuses().back().camera_brand, "Nikon");
}

TEST_F(CanonNikonTest, BeforeTheCatalogueOnlySmallBatchesCount) {
  auto cam = std::make_shared<FakeCamera>(f.service(), "cam2", "Canon EOS R3", 0x04A9, 1);
  cam->SetHasOpenSession(true);  // no open request, so no catalogue call either
  f.serviceExecutor().RunAndWait([&] {
    f.service().Attach(cam);
    f.controller().StartDeviceBrowserIfNeeded();
  });
  f.Settle();
  // The batch size rule applies while no catalogue has been recorded. If one were ready, the rest
  // of this test would check nothing about that rule, so it stops here.
  ASSERT_FALSE(f.Snapshot().catalogReady);
  std::vector<CameraItem> five, four;
  for (int i = 0; i < 5; ++i)
    five.push_back(cam->AddFile("A" + std::to_string(i) + ".JPG", PatternBytes(300, i), 1, false));
  for (int i = 0; i < 4; ++i)
    four.push_back(cam->AddFile("B" + std::to_string(i) + ".JPG", PatternBytes(300, i), 1, false));
  // Until the catalogue is known, a large batch may be the old contents of the card. Five items
  // are taken as that and skipped, while the four below are taken as new shots: the limit lies
  // between them.
  AddItems(cam, five);
  EXPECT_TRUE(cam->DownloadedItemIds().empty());
  AddItems(cam, four);
  EXPECT_EQ(cam->DownloadedItemIds().size(), 4u);
}

TEST_F(CanonNikonTest, OneOfTwoDownloadsFailsAndTheBurstNeverCompletes) {
  auto cam = Adopt();
  auto a = cam->AddFile("IMG_1.JPG", PatternBytes(800, 1), 10, false);
  auto b = cam->AddFile("IMG_2.JPG", PatternBytes(800, 2), 11, false);
  // The failure is stored under the item's id before the batch is reported, so it is in place when
  // the download is requested.
  cam->FailDownloadOf(b.id, ServiceError{-9934, "com.apple.ImageCaptureCore", "File non letto"});
  AddItems(cam, {a, b});
  auto last = f.out().Statuses().back();
  EXPECT_EQ(last.downloaded_count, 1);
  EXPECT_FALSE(last.downloading);
  // The burst says at once that it saved one of two, and which it did not save and why.
  EXPECT_EQ(last.batch_done, 1);
  EXPECT_EQ(last.batch_total, 2);
  EXPECT_EQ(last.skipped_files, (std::vector<std::string>{"IMG_2.JPG: File non letto"}));
  // The percentage does not show the half that worked: with one of two saved it is back at 0,
  // while batch_done and batch_total hold the 1 and the 2.
  EXPECT_EQ(last.download_percent, 0);
  // The message is a fixed prefix followed by the description from the service's error.
  EXPECT_EQ(last.error, "Download USB: File non letto");
  EXPECT_NE(f.Log().find("Download IC fallito per IMG_2.JPG: File non letto"), std::string::npos);
}

TEST_F(CanonNikonTest, ACompletionWithoutNamesReportsPhotoJpg) {
  Adopt();
  // The item has an id but no name, and the last argument is empty too, so the report falls back
  // to a fixed name.
  CameraItem nameless;
  nameless.id = "x";
  f.serviceExecutor().RunAndWait([&] { f.controller().DidDownloadICFile(nullptr, nameless, {}); });
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  EXPECT_EQ(f.out().Downloads()[0].file, "photo.jpg");
}

TEST_F(CanonNikonTest, PausedCameraIsDroppedAndNotDownloaded) {
  auto cam = Adopt();
  f.Command("pause");
  EXPECT_EQ(cam->CloseRequests(), 1);
  auto st = f.Snapshot();
  EXPECT_FALSE(st.activeCamera);
  EXPECT_FALSE(f.out().Statuses().back().connected);
  EXPECT_TRUE(f.out().Statuses().back().paused_for_remote);
  // The camera still reports a shot while paused. With no active camera the controller must not
  // request it.
  auto shot = cam->AddFile("IMG_9.JPG", PatternBytes(800, 9), 12, false);
  AddItems(cam, {shot});
  EXPECT_TRUE(cam->DownloadedItemIds().empty());
  // "resume" adopts the first listed camera of a known maker again.
  f.Command("resume");
  // One request came from Adopt and the second from the resume.
  EXPECT_EQ(cam->OpenRequests(), 2);
  EXPECT_TRUE(f.out().Statuses().back().connected);
}

TEST_F(CanonNikonTest, RefusedSessionGivesTheAdvice) {
  auto cam = std::make_shared<FakeCamera>(f.service(), "cam3", "Canon EOS 90D", 0x04A9, 2);
  // This refusal is answered with advice to close the program holding the camera. The error set
  // further down gets the general message, which quotes the service's description instead.
  cam->SetOpenSessionError(ServiceError{-9927, "com.apple.ImageCaptureCore", "Session busy"});
  f.serviceExecutor().RunAndWait([&] {
    f.service().Attach(cam);
    f.controller().StartDeviceBrowserIfNeeded();
  });
  f.Settle();
  auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.connected);
  EXPECT_EQ(last.error,
            "Chiudi il programma che sta usando la fotocamera (un gestore di foto o il montaggio "
            "automatico della fotocamera nel file manager): occupa la sua porta USB");
  // A refused camera must not stay active, or the next attempt would find one already held.
  EXPECT_FALSE(f.Snapshot().activeCamera);

  cam->SetOpenSessionError(ServiceError{5, "dom", "boom"});
  // The camera is still attached, so the second attempt calls the connection step directly instead
  // of plugging it in again.
  f.serviceExecutor().RunAndWait([&] { f.controller().ConnectToCameraOnMain(cam); });
  f.Settle();
  EXPECT_EQ(f.out().Statuses().back().error, "Sessione USB (boom) — riprovo via driver diretto...");
  EXPECT_NE(f.Log().find("didOpenSessionWithError code=5 domain=dom desc=boom"), std::string::npos);
}

TEST_F(CanonNikonTest, RemovalForgetsTheCamera) {
  auto cam = Adopt();
  f.serviceExecutor().RunAndWait([&] { f.service().Detach(cam); });
  f.Settle();
  auto st = f.Snapshot();
  EXPECT_FALSE(st.activeCamera);
  EXPECT_EQ(st.cameraName, "");
  // Name, brand and product number are cleared along with the camera, so a status sent later
  // cannot describe one that has gone.
  EXPECT_EQ(st.usbPID, 0);
  auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.connected);
  EXPECT_EQ(last.camera_brand, "");
}

TEST_F(CanonNikonTest, ASessionTheServiceEndsWithAnErrorIsReportedAndReopened) {
  auto cam = Adopt();
  ASSERT_TRUE(f.out().Statuses().back().connected);
  // The service gave up on a camera that stopped answering while still on the bus.
  f.serviceExecutor().RunAndWait([&] {
    // The camera stays attached to the fake service here. Unlike a removal, this leaves it listed,
    // and the reconnection below depends on that.
    f.controller().DidCloseSession(cam, ServiceError{-7, "libgphoto2", "I/O problem"});
  });
  f.Settle();
  auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.connected);
  EXPECT_EQ(last.error, "Sessione USB (I/O problem) \xE2\x80\x94 riprovo via driver diretto...");
  EXPECT_FALSE(f.Snapshot().activeCamera);
  EXPECT_NE(f.Log().find("didCloseSessionWithError code=-7"), std::string::npos);

  // The reconnection step finds it listed again and the error goes with the new session.
  f.serviceExecutor().RunAndWait([&] { f.controller().ConnectFirstListedCamera(); });
  f.Settle();
  last = f.out().Statuses().back();
  EXPECT_TRUE(last.connected);
  EXPECT_EQ(last.error, "");

  // A close the controller asked for carries no error and sets none.
  f.serviceExecutor().RunAndWait([&] { f.controller().DidCloseSession(cam, std::nullopt); });
  f.Settle();
  EXPECT_EQ(f.out().Statuses().back().error, "");
}

TEST_F(CanonNikonTest, UnknownMakerIsLoggedAndNeverAdopted) {
  // Neither the vendor number nor the name leads to a known brand. The camera is logged, but no
  // session is requested, so its port is left alone.
  auto cam = std::make_shared<FakeCamera>(f.service(), "cam4", "Fujifilm X-T5", 0x04CB, 3);
  f.serviceExecutor().RunAndWait([&] {
    f.service().Attach(cam);
    f.controller().StartDeviceBrowserIfNeeded();
  });
  f.Settle();
  EXPECT_EQ(cam->OpenRequests(), 0);
  EXPECT_NE(f.Log().find("ICDeviceBrowser didAdd: name=Fujifilm X-T5 type=1 usbVID=0x04CB"),
            std::string::npos);
}

}  // namespace
}  // namespace bridge
