#include "bridge/gphoto_service.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/controller.h"

namespace bridge {
namespace {

TEST(DiffDetection, NewAndGoneCamerasByPortAndModelWithoutSony) {
  const DetectedCamera canon{"Canon EOS R6", "usb:001,004", 0x04A9, 0x32F5};
  const DetectedCamera nikon{"Nikon Z 9", "usb:001,005", 0x04B0, 0x0450};
  const DetectedCamera sony{"Sony Alpha-A7 IV", "usb:001,006", 0x054C, 0x0D9C};
  const DetectedCamera canonMoved{"Canon EOS R6", "usb:002,009", 0x04A9, 0x32F5};
  struct Case {
    const char* name;
    std::vector<DetectedCamera> before, now;
    std::vector<std::string> added, removed;  // ports
  };
  const Case kCases[] = {
      {"nothing", {}, {}, {}, {}},
      {"plugged in", {}, {canon, nikon}, {"usb:001,004", "usb:001,005"}, {}},
      {"unchanged", {canon}, {canon}, {}, {}},
      {"unplugged", {canon, nikon}, {nikon}, {}, {"usb:001,004"}},
      {"replugged elsewhere", {canon}, {canonMoved}, {"usb:002,009"}, {"usb:001,004"}},
      {"sony is left to the direct layer", {}, {sony}, {}, {}},
      {"sony gone is not reported", {sony}, {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DetectionChange d = DiffDetection(c.before, c.now);
    std::vector<std::string> added, removed;
    for (const auto& x : d.added) added.push_back(x.port);
    for (const auto& x : d.removed) removed.push_back(x.port);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(removed, c.removed);
  }
}

TEST(UsbPortAddress, ParsesOnlyUsbBusAndDevice) {
  struct Case {
    const char* port;
    std::optional<std::pair<int, int>> want;
  };
  const Case kCases[] = {
      {"usb:001,005", std::pair{1, 5}}, {"usb:12,127", std::pair{12, 127}},
      {"usb:", std::nullopt},           {"usb:001", std::nullopt},
      {"usb:001,", std::nullopt},       {"usb:a,1", std::nullopt},
      {"ptpip:10.0.0.1", std::nullopt}, {"usb:001,005x", std::nullopt},
      {"usb:000,000", std::nullopt},    {"usb:-1,2", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.port);
    auto a = ParseUsbPortAddress(c.port);
    ASSERT_EQ(a.has_value(), c.want.has_value());
    if (a) {
      EXPECT_EQ(a->bus, c.want->first);
      EXPECT_EQ(a->device, c.want->second);
    }
  }
}

// libgphoto2 as a script: what detection finds, what the devices report, how event polls end;
// and a count of the work each call stands for.
class ScriptedLibrary : public GPhotoLibrary {
 public:
  std::atomic<int> abilityLoads{0};
  std::atomic<int> portScans{0};
  std::atomic<int> idReads{0};
  std::atomic<int> exits{0};
  std::atomic<int> polls{0};

  void SetCameras(std::vector<DetectedCamera> cams, std::map<std::string, UsbDeviceIds> ids) {
    std::lock_guard<std::mutex> g(mu_);
    cameras_ = std::move(cams);
    ids_ = std::move(ids);
  }
  // Results of the next event polls, in order; afterwards every poll times out.
  void QueuePollResults(std::vector<int> results) {
    std::lock_guard<std::mutex> g(mu_);
    results_.insert(results_.end(), results.begin(), results.end());
  }
  std::size_t QueuedPollResults() {
    std::lock_guard<std::mutex> g(mu_);
    return results_.size();
  }

  bool LoadAbilities() override {
    ++abilityLoads;
    return true;
  }
  bool ScanPorts() override {
    ++portScans;
    return true;
  }
  std::vector<DetectedCamera> DetectCameras() override {
    std::lock_guard<std::mutex> g(mu_);
    return cameras_;
  }
  std::optional<UsbDeviceIds> ReadUsbIds(const std::string& port) override {
    ++idReads;
    std::lock_guard<std::mutex> g(mu_);
    auto it = ids_.find(port);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  std::unique_ptr<GPhotoSession> Open(const DetectedCamera&, int& result) override {
    result = GP_OK;
    return std::make_unique<Session>(*this);
  }
  std::string ResultText(int result) override {
    return result == GP_ERROR_IO ? "I/O problem" : "error " + std::to_string(result);
  }

 private:
  class Session : public GPhotoSession {
   public:
    explicit Session(ScriptedLibrary& lib) : lib_(lib) {}
    std::vector<std::string> ListFiles(const std::string&) override { return {}; }
    std::vector<std::string> ListFolders(const std::string&) override { return {}; }
    CameraItem Item(const std::string&, const std::string& name) override {
      CameraItem i;
      i.name = name;
      return i;
    }
    int GetFile(const std::string&, const std::string&,
                const std::function<void(std::span<const std::uint8_t>)>&) override {
      return GP_ERROR;
    }
    GPhotoEvent WaitForEvent(int) override {
      ++lib_.polls;
      GPhotoEvent ev;
      std::lock_guard<std::mutex> g(lib_.mu_);
      if (!lib_.results_.empty()) {
        ev.result = lib_.results_.front();
        lib_.results_.pop_front();
      }
      return ev;
    }
    void Exit() override { ++lib_.exits; }

   private:
    ScriptedLibrary& lib_;
  };

  std::mutex mu_;  // guards the script below
  std::vector<DetectedCamera> cameras_;
  std::map<std::string, UsbDeviceIds> ids_;
  std::deque<int> results_;
};

// Records what the service reports, on the service executor.
class Recorder : public CameraBrowserDelegate, public CameraDeviceDelegate {
 public:
  void DidAddDevice(const std::shared_ptr<CameraDevice>& d, bool) override {
    Note([&] { added_.push_back(d); });
  }
  void DidRemoveDevice(const std::shared_ptr<CameraDevice>&, bool) override {}
  void DidOpenSession(const std::shared_ptr<CameraDevice>&,
                      const std::optional<ServiceError>& e) override {
    Note([&] { opened_ += e ? 0 : 1; });
  }
  void DidCloseSession(const std::shared_ptr<CameraDevice>&,
                       const std::optional<ServiceError>& e) override {
    Note([&] { closes_.push_back(e); });
  }
  void DidRemoveDevice(const std::shared_ptr<CameraDevice>&) override {}
  void DidBecomeReadyWithCompleteContentCatalog(const std::shared_ptr<CameraDevice>&) override {}
  void DidAddItems(const std::shared_ptr<CameraDevice>&, const std::vector<CameraItem>&) override {}
  void DidReceivePTPEvent(const std::shared_ptr<CameraDevice>&,
                          const std::vector<std::uint8_t>&) override {}

  // Waits (generously) until `done` holds; false if it never does.
  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> g(mu_);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Also woken by the clock: some conditions are counts the library keeps.
      cv_.wait_for(g, std::chrono::milliseconds(5));
    }
    return true;
  }
  std::vector<std::shared_ptr<CameraDevice>> added_;
  int opened_ = 0;
  std::vector<std::optional<ServiceError>> closes_;
  std::mutex mu_;  // guards the records above

 private:
  void Note(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> g(mu_);
    fn();
    cv_.notify_all();
  }
  std::condition_variable cv_;
};

class GPhotoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { exec_.StartThread(); }
  void TearDown() override {
    service_.reset();
    exec_.StopAndJoin();
  }
  void Start(std::chrono::milliseconds detect, std::chrono::milliseconds events) {
    GPhotoServiceOptions o;
    o.library = lib_;
    o.detectInterval = detect;
    o.eventInterval = events;
    o.usbDevices = [this] {
      std::lock_guard<std::mutex> g(busMu_);
      ++busLooks_;
      return bus_;
    };
    service_ = std::make_unique<GPhotoCameraService>(exec_, o);
    service_->SetDelegate(&rec_);
    service_->Start();
  }
  // Ends the service's worker so its counts are final.
  void Stop() { service_.reset(); }

  void SetBus(std::string bus) {
    std::lock_guard<std::mutex> g(busMu_);
    bus_ = std::move(bus);
  }

  SerialExecutor exec_;
  std::mutex busMu_;  // guards bus_, busLooks_
  std::string bus_ = "1-1#2,";
  int busLooks_ = 0;
  std::shared_ptr<ScriptedLibrary> lib_ = std::make_shared<ScriptedLibrary>();
  Recorder rec_;
  std::unique_ptr<GPhotoCameraService> service_;
};

TEST_F(GPhotoServiceTest, DetectionLoadsTheDriverListOnceAndListsThePortsEachTime) {
  lib_->SetCameras({{"Canon EOS R6", "usb:001,004", 0x04A9, 0x32F5}},
                   {{"usb:001,004", {0x04A9, 0x32F5}}});
  // A bus that changes at every look: each detection runs in full.
  std::atomic<int> looks{0};
  GPhotoServiceOptions o;
  o.library = lib_;
  o.detectInterval = std::chrono::milliseconds(1);
  o.eventInterval = std::chrono::hours(1);
  o.usbDevices = [&looks] { return std::to_string(++looks); };
  service_ = std::make_unique<GPhotoCameraService>(exec_, o);
  service_->SetDelegate(&rec_);
  service_->Start();
  ASSERT_TRUE(rec_.WaitFor([&] { return lib_->portScans.load() >= 20; }));
  Stop();
  // A detection costs one port listing; the drivers are loaded once for the whole run, and a
  // camera's own ids are read once, when it appears.
  EXPECT_EQ(lib_->abilityLoads.load(), 1);
  EXPECT_GE(lib_->portScans.load(), 20);
  EXPECT_EQ(lib_->idReads.load(), 1);
  std::lock_guard<std::mutex> g(rec_.mu_);
  EXPECT_EQ(rec_.added_.size(), 1u);
}

// With nothing plugged or unplugged, the ports are listed only now and then; a change on the
// bus is detected at the next look.
TEST_F(GPhotoServiceTest, AnUnchangedBusIsNotScannedAgainUntilItChanges) {
  Start(std::chrono::milliseconds(1), std::chrono::hours(1));
  auto looks = [&] {
    std::lock_guard<std::mutex> g(busMu_);
    return busLooks_;
  };
  ASSERT_TRUE(rec_.WaitFor([&] { return looks() >= 5 * kFullDetectionEvery; }));
  const int scans = lib_->portScans.load();
  const int seen = looks();
  EXPECT_GE(scans, seen / kFullDetectionEvery - 1);
  EXPECT_LE(scans, seen / kFullDetectionEvery + 2) << scans << " scans in " << seen << " looks";

  // A camera plugged in: the very next look lists the ports and finds it.
  lib_->SetCameras({{"Nikon Z 6", "usb:001,009", 0x04B0, 0x0443}},
                   {{"usb:001,009", {0x04B0, 0x0443}}});
  SetBus("1-1#2,1-2#9,");
  const int before = lib_->portScans.load();
  ASSERT_TRUE(rec_.WaitFor([&] { return lib_->portScans.load() > before; }));
  // WaitFor holds the recorder's lock while it asks.
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.added_.size() == 1; }));
  Stop();
}

TEST(UsbBusSignature, NamesEachDeviceWithItsNumberAndSkipsInterfaces) {
  const std::string root = std::string(std::getenv("TMPDIR")) + "/usbdevs";
  for (const char* d : {"usb1", "1-2", "1-2:1.0"}) std::filesystem::create_directories(root + "/" + d);
  std::ofstream(root + "/usb1/devnum") << "1\n";
  std::ofstream(root + "/1-2/devnum") << "7\n";
  EXPECT_EQ(UsbBusSignature(root), "1-2#7,usb1#1,");
  // Replugged at the same place: a new device number, so a new bus.
  std::ofstream(root + "/1-2/devnum") << "8\n";
  EXPECT_EQ(UsbBusSignature(root), "1-2#8,usb1#1,");
  EXPECT_EQ(UsbBusSignature(root + "/none"), "");
}

TEST_F(GPhotoServiceTest, TheMakerComesFromTheDeviceNotTheDriverList) {
  // Known to libgphoto2 only as a generic PTP camera: no ids from the driver list.
  lib_->SetCameras({{"USB PTP Class Camera", "usb:002,007", 0, 0},
                    {"USB PTP Class Camera", "usb:002,008", 0, 0},
                    {"Nikon DSC Z 9", "usb:002,009", 0x04B0, 0x0450}},
                   {{"usb:002,007", {0x04A9, 0x3299}}, {"usb:002,008", {0x054C, 0x0D9C}}});
  Start(std::chrono::milliseconds(5), std::chrono::hours(1));
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.added_.size() >= 2; }));
  Stop();
  std::lock_guard<std::mutex> g(rec_.mu_);
  // The Sony body is left to the direct USB layer; the Nikon one keeps the driver list's ids
  // when its device cannot be read.
  ASSERT_EQ(rec_.added_.size(), 2u);
  const auto& canon = rec_.added_[0];
  EXPECT_EQ(canon->UsbVendorID(), 0x04A9);
  EXPECT_EQ(canon->UsbProductID(), 0x3299);
  EXPECT_EQ(DetectCameraBrand(canon->UsbVendorID(), canon->Name()), CameraBrand::kCanon);
  EXPECT_EQ(rec_.added_[1]->UsbVendorID(), 0x04B0);
}

TEST_F(GPhotoServiceTest, ACameraThatKeepsFailingEventPollsHasItsSessionClosedWithTheError) {
  lib_->SetCameras({{"Canon EOS R6", "usb:001,004", 0x04A9, 0x32F5}}, {});
  // A few failures with an answer between them are weathered; then failures in a row are not.
  std::vector<int> script(kMaxFailedEventPolls - 1, GP_ERROR_IO);
  script.push_back(GP_OK);
  script.insert(script.end(), kMaxFailedEventPolls, GP_ERROR_IO);
  Start(std::chrono::hours(1), std::chrono::milliseconds(1));
  ASSERT_TRUE(rec_.WaitFor([&] { return !rec_.added_.empty(); }));
  std::shared_ptr<CameraDevice> cam;
  {
    std::lock_guard<std::mutex> g(rec_.mu_);
    cam = rec_.added_[0];
  }
  exec_.RunAndWait([&] {
    cam->SetDelegate(&rec_);
    cam->RequestOpenSession();
  });
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.opened_ == 1; }));
  lib_->QueuePollResults(script);
  ASSERT_TRUE(rec_.WaitFor([&] { return !rec_.closes_.empty(); }));
  Stop();
  EXPECT_EQ(lib_->exits.load(), 1);
  EXPECT_FALSE(cam->HasOpenSession());
  // A closed camera is polled no more: the whole script ran, so the close came with its last
  // failure and not with an earlier one.
  EXPECT_EQ(lib_->QueuedPollResults(), 0u);
  std::lock_guard<std::mutex> g(rec_.mu_);
  ASSERT_EQ(rec_.closes_.size(), 1u);
  ASSERT_TRUE(rec_.closes_[0]);
  EXPECT_EQ(rec_.closes_[0]->code, GP_ERROR_IO);
  EXPECT_EQ(rec_.closes_[0]->description, "I/O problem");
}

}  // namespace
}  // namespace bridge
