/*
 * Checks how attached cameras are recognised and how the camera status record is built from that.
 * Most tests lay out a small imitation of sysfs or /proc in a new temporary folder, so the result
 * does not depend on the hardware plugged into the machine. The data then runs one way: device
 * folders are rendered to registry text, the text is classified to a camera name, and that name
 * with the process lookup fills the status. Some tests enter halfway, with handwritten registry
 * text or a hand-filled probe, to pin down one stage alone.
 */
#include "session/usb_probe.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/subprocess.h"

namespace session {
namespace {

// mkdtemp overwrites the six X characters in the buffer it is given, so the template has to be a
// mutable string. Each call yields a new folder, and nothing here deletes it afterwards.
std::string MakeTempDir(const char* stem) {
  std::string tmpl =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + stem + ".XXXXXX";
  return mkdtemp(tmpl.data());
}

// The parent folders are made first because ofstream does not create them. Writing the same path
// again replaces the old text.
void WriteFile(const std::string& path, const std::string& text) {
  base::MakeDirs(base::DirName(path));
  std::ofstream(path) << text;
}

// One USB device as sysfs shows it: attribute files in hex, interfaces beside the device.
struct FakeDevice {
  std::string name;  // "1-2", "usb1"
  std::string vendor;
  std::string product;
  std::string deviceClass;
  // One sibling folder is written for each element, so a device can have several functions, as
  // kPad does with "01" and "03".
  std::vector<std::string> interfaceClasses;
  std::string productName;
  std::string maker;
};

// For kPad this gives 1-5/ with the ids and names, plus 1-5:1.0/ holding class 01 and 1-5:1.1/
// holding class 03.
void AddDevice(const std::string& root, const FakeDevice& d) {
  const std::string dir = root + "/" + d.name;
  WriteFile(dir + "/idVendor", d.vendor + "\n");
  WriteFile(dir + "/idProduct", d.product + "\n");
  WriteFile(dir + "/bDeviceClass", d.deviceClass + "\n");
  // An empty name leaves the file out altogether, which is not the same input as a file holding an
  // empty line.
  if (!d.productName.empty()) WriteFile(dir + "/product", d.productName + "\n");
  if (!d.maker.empty()) WriteFile(dir + "/manufacturer", d.maker + "\n");
  for (size_t i = 0; i < d.interfaceClasses.size(); ++i) {
    WriteFile(root + "/" + d.name + ":1." + std::to_string(i) + "/bInterfaceClass",
              d.interfaceClasses[i] + "\n");
  }
}

const FakeDevice kRootHub{"usb1", "1d6b", "0002", "09", {"09"}, "xHCI Host Controller", "Linux"};
const FakeDevice kHub{"1-1", "05e3", "0610", "09", {"09"}, "USB2.1 Hub", "GenesysLogic"};
// The name "1-1.2" puts this body on port 2 of the hub at 1-1, so it also covers a camera that is
// not plugged straight into the root hub.
const FakeDevice kSony{"1-1.2", "054c", "0da7", "00", {"06"}, "ILCE-7M4", "Sony"};
const FakeDevice kCanon{"1-3", "04a9", "32f4", "00", {"06"}, "Canon Digital Camera", "Canon Inc."};
const FakeDevice kNikon{"2-1", "04b0", "0442", "00", {"06"}, "NIKON DSC Z 6", "Nikon Corp."};
const FakeDevice kStick{"1-4", "0781", "5581", "00", {"08"}, "Ultra", "SanDisk"};
// Has the same vendor id as kSony, so the vendor alone cannot decide whether a device is a camera.
const FakeDevice kPad{"1-5",
                      "054c",
                      "0ce6",
                      "00",
                      {"01", "03"},
                      "DualSense Wireless Controller",
                      "Sony Interactive Entertainment"};
// Shares vendor 04a9 with kCanon, and its product string lacks the word PIXMA, which leaves
// interface class 07 as the sign of a printer.
const FakeDevice kCanonPrinter{"1-6", "04a9", "1862", "00", {"07", "ff"}, "TS5300 series", "Canon"};

TEST(UsbRegistryClassifier, FollowsTheRegistryRules) {
  struct Case {
    const char* name;
    std::string registry;
    bool attached;
    const char* camera;
  };
  // Vendor ids are decimal in registry text, unlike the hex in sysfs: 1356 is 054c, 1193 is 04a9
  // and 1200 is 04b0. The expected camera is a fixed name per maker, so "EOS R6" still comes out
  // as "Canon EOS".
  const Case cases[] = {
      {"empty", "", false, ""},
      {"sony body",
       "+-o Root  <class X>\n+-o ILCE-7M4@01100000\n  {\n    \"idVendor\" = 1356\n  }\n", true,
       "Sony Alpha"},
      {"sony game pad is no camera",
       "+-o DualSense Wireless Controller@1\n  {\n    \"idVendor\" = 1356\n  }\n", false, ""},
      {"canon printer naming a pixma",
       "+-o Canon PIXMA TS5350@2\n  {\n    \"idVendor\" = 1193\n  }\n", false, ""},
      {"canon device with the printer interface class",
       "+-o TS5300@2\n  {\n    \"idVendor\" = 1193\n    \"bInterfaceClass\" = 7\n  }\n", false, ""},
      {"printer device class",
       "+-o X@2\n  {\n    \"bDeviceClass\" = 7\n    \"idVendor\" = 1200\n }", false, ""},
      {"first camera in registry order wins",
       "+-o Z 6@1\n \"idVendor\" = 1200\n+-o ILCE@2\n \"idVendor\" = 1356\n", true, "Nikon"},
      {"sony after nikon is not reported first",
       "+-o ILCE@1\n \"idVendor\" = 1356\n+-o Z 6@2\n \"idVendor\" = 1200\n", true, "Sony Alpha"},
      {"canon body", "+-o EOS R6@1\n \"idVendor\" = 1193\n", true, "Canon EOS"},
      {"unknown vendor", "+-o Stick@1\n \"idVendor\" = 1921\n", false, ""},
      {"audio from a camera maker", "+-o Sony USB Audio@1\n \"idVendor\" = 1356\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsbCameraMatch m = ClassifyUsbRegistry(c.registry);
    EXPECT_EQ(m.attached, c.attached);
    EXPECT_EQ(m.name, c.camera);
  }
}

TEST(SysfsUsbRegistry, FixtureTreesClassifyAsTheirCameras) {
  struct Case {
    const char* name;
    std::vector<FakeDevice> devices;
    bool attached;
    const char* camera;
  };
  // The row with a printer and a pad before the Nikon shows that a rejected device must not end
  // the search.
  const Case cases[] = {
      {"sony behind a hub", {kRootHub, kHub, kSony}, true, "Sony Alpha"},
      {"canon", {kRootHub, kCanon}, true, "Canon EOS"},
      {"nikon", {kRootHub, kNikon}, true, "Nikon"},
      {"mass storage only", {kRootHub, kStick}, false, ""},
      {"hubs only", {kRootHub, kHub}, false, ""},
      {"game pad of the camera maker", {kRootHub, kPad}, false, ""},
      {"printer of the camera maker", {kRootHub, kCanonPrinter}, false, ""},
      {"printer and pad before a nikon", {kRootHub, kPad, kCanonPrinter, kNikon}, true, "Nikon"},
      {"no devices", {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each row keeps the devices of earlier rows out of this one. The row without
    // devices leaves the root existing but empty.
    const std::string root = MakeTempDir("sysfs");
    for (const auto& d : c.devices) AddDevice(root, d);
    UsbCameraMatch m = ClassifyUsbRegistry(RenderSysfsUsbRegistry(root));
    EXPECT_EQ(m.attached, c.attached);
    EXPECT_EQ(m.name, c.camera);
  }
}

TEST(SysfsUsbRegistry, RendersDecimalIdsAndClassesPerDevice) {
  const std::string root = MakeTempDir("sysfs");
  AddDevice(root, kSony);
  const std::string text = RenderSysfsUsbRegistry(root);
  EXPECT_NE(text.find("+-o ILCE-7M4@1-1.2"), std::string::npos) << text;
  // The ids change base on the way: 054c becomes 1356, and 0da7 below becomes 3495. The newline in
  // the search text stops a longer number with the same leading digits from matching.
  EXPECT_NE(text.find("\"idVendor\" = 1356\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"idProduct\" = 3495\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"bDeviceClass\" = 0\n"), std::string::npos) << text;
  // This value comes from the folder 1-1.2:1.0 beside the device, so it shows that interfaces are
  // gathered into their device's entry.
  EXPECT_NE(text.find("\"bInterfaceClass\" = 6\n"), std::string::npos) << text;
}

TEST(SysfsUsbRegistry, OrdersByBusAndPortNumbers) {
  // Port 10 comes after port 2 even though "1-10" sorts before "1-2" as text.
  const std::string root = MakeTempDir("sysfs");
  FakeDevice nikon = kNikon;
  nikon.name = "1-2";
  FakeDevice sony = kSony;
  sony.name = "1-10";
  // The Sony is created first, so neither creation order nor text order would put the Nikon ahead.
  AddDevice(root, sony);
  AddDevice(root, nikon);
  // The classifier reports the first camera in the text, so the name alone reveals the rendered
  // order.
  EXPECT_EQ(ClassifyUsbRegistry(RenderSysfsUsbRegistry(root)).name, "Nikon");

  // The bus number counts before the port: 2-7 comes ahead of 3-1 although port 7 is greater than
  // port 1.
  FakeDevice canon = kCanon;
  canon.name = "3-1";
  FakeDevice sonyBus2 = kSony;
  sonyBus2.name = "2-7";
  const std::string root2 = MakeTempDir("sysfs");
  AddDevice(root2, canon);
  AddDevice(root2, sonyBus2);
  EXPECT_EQ(ClassifyUsbRegistry(RenderSysfsUsbRegistry(root2)).name, "Sony Alpha");
}

TEST(SysfsUsbRegistry, DeviceNamesCannotForgeOrSplitEntries) {
  // A printer whose product string carries an entry marker and a camera vendor line: read
  // verbatim it would open a second entry without the printer words and look like a camera.
  const std::string root = MakeTempDir("sysfs");
  FakeDevice forged = kCanonPrinter;
  forged.productName = "PIXMA +-o Cam \"idVendor\" = 1356";
  AddDevice(root, forged);
  const std::string text = RenderSysfsUsbRegistry(root);
  EXPECT_FALSE(ClassifyUsbRegistry(text).attached) << text;
}

TEST(SysfsUsbRegistry, SkipsEntriesWithoutAVendor) {
  const std::string root = MakeTempDir("sysfs");
  // One entry has a vendor that is not a hex number and the other has no vendor file. Neither may
  // leave any trace in the text, not even a heading.
  WriteFile(root + "/1-9/idVendor", "zzzz\n");
  WriteFile(root + "/1-8/product", "no ids\n");
  EXPECT_EQ(RenderSysfsUsbRegistry(root), "");
  // A root that does not exist reads the same as one without usable devices.
  EXPECT_EQ(RenderSysfsUsbRegistry(root + "/missing"), "");
}

TEST(RemoteProcess, FindsAnExactNameInAProcTree) {
  const std::string proc = MakeTempDir("proc");
  WriteFile(proc + "/1/comm", "systemd\n");
  // A longer name that merely starts with the wanted one must not match.
  WriteFile(proc + "/42/comm", "RemoteX\n");
  WriteFile(proc + "/self/comm", "Remote\n");  // not a process folder
  EXPECT_FALSE(IsProcessRunning("Remote", proc));
  WriteFile(proc + "/77/comm", "Remote\n");
  EXPECT_TRUE(IsProcessRunning("Remote", proc));
  // The comparison is case-sensitive.
  EXPECT_FALSE(IsProcessRunning("remote", proc));
}

TEST(RemoteProcess, SeesARealProcessNamedRemote) {
  // A copy of sleep named "Remote" has that process name.
  const std::string dir = MakeTempDir("remote");
  const std::string exe = dir + "/Remote";
  {
    // The inner block closes both streams before the copy is started. That flushes the last bytes,
    // and Linux refuses to execute a file that is still open for writing.
    std::ifstream src("/bin/sleep", std::ios::binary);
    std::ofstream dst(exe, std::ios::binary);
    dst << src.rdbuf();
  }
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  auto child = base::Spawn({exe, "30"}, {});
  ASSERT_TRUE(child.ok()) << child.error();
  bool seen = false;
  // The new name may not be visible the moment Spawn returns, so the lookup is repeated for up to
  // 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = IsProcessRunning("Remote");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is ended and reaped before the expectation, so a failed lookup does not leave it
  // sleeping for the rest of its 30 seconds.
  kill(child->pid, SIGKILL);
  int status = 0;
  waitpid(child->pid, &status, 0);
  EXPECT_TRUE(seen);
}

TEST(DetectSonyStatus, BuildsTheRecordFromTheProbe) {
  const std::string sysfs = MakeTempDir("sysfs");
  const std::string proc = MakeTempDir("proc");
  const std::string master = MakeTempDir("master");
  AddDevice(sysfs, kRootHub);
  AddDevice(sysfs, kCanon);
  ProbeRoots roots{sysfs, proc};

  SonyStatus s = DetectSonyStatus(master, roots);
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.usbConnected);
  EXPECT_EQ(s.cameraBrand, "Canon");
  EXPECT_EQ(s.cameraName, "Canon EOS");
  EXPECT_EQ(s.connectionType, "USB");
  EXPECT_EQ(s.stateCode, "online");
  EXPECT_EQ(s.statusLabel, "CANON COLLEGATA (BETA / WIP)");
  EXPECT_EQ(s.detail, "Collega Sony via cavo USB-C (Canon / Nikon: Work in Progress).");
  EXPECT_TRUE(s.folderReady);
  EXPECT_TRUE(s.saveDirSynced);
  EXPECT_EQ(s.remoteSaveDir, master);
  EXPECT_EQ(s.directSaveDir, master);
  EXPECT_TRUE(s.directEnabled);
  EXPECT_TRUE(s.directAvailable);
  EXPECT_EQ(s.directStoreMode, "pc_and_card");
  EXPECT_EQ(s.directStoreLabel, "PC + Scheda SD");
  EXPECT_FALSE(s.remoteSessionConnected);
  EXPECT_FALSE(s.remoteRunning);

  // The same roots are probed again, so the second call has to read the process tree afresh to
  // notice the new entry.
  WriteFile(proc + "/9/comm", "Remote\n");
  SonyStatus withRemote = DetectSonyStatus(master, roots);
  EXPECT_TRUE(withRemote.remoteRunning);
  // The maker's application does not exist for this platform.
  EXPECT_FALSE(withRemote.remoteInstalled);
  EXPECT_EQ(withRemote.remotePath, "") << "not installed: no location";
}

TEST(DetectSonyStatus, WaitsWithoutCameraOrFolder) {
  const std::string sysfs = MakeTempDir("sysfs");
  // A USB device is present here, but it is mass storage, so the status must stay offline.
  AddDevice(sysfs, kStick);
  SonyStatus s = DetectSonyStatus("", ProbeRoots{sysfs, MakeTempDir("proc")});
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.usbConnected);
  EXPECT_FALSE(s.folderReady);
  EXPECT_FALSE(s.saveDirSynced);
  EXPECT_EQ(s.remoteSaveDir, "");
  EXPECT_EQ(s.stateCode, "offline");
  EXPECT_EQ(s.statusLabel, "IN ATTESA FOTOCAMERA USB (SONY · CANON/NIKON WIP)");
  EXPECT_EQ(s.cameraBrand, "");
  EXPECT_EQ(s.connectionType, "");

  // A folder that does not exist is still reported back as the configured path; only folderReady
  // tells that it cannot be used.
  SonyStatus missing = DetectSonyStatus("/no/such/folder", ProbeRoots{sysfs, "/nonexistent"});
  EXPECT_FALSE(missing.folderReady);
  EXPECT_EQ(missing.remoteSaveDir, "/no/such/folder");
}

TEST(DetectSonyStatus, NamesTheBrandFromTheCameraName) {
  struct Case {
    const char* name;
    const char* brand;
    const char* label;
  };
  // With a device attached, an empty camera name falls back to Sony, and "CANON EOS" shows that
  // the brand is found regardless of case.
  const Case cases[] = {
      {"Sony Alpha", "Sony", "SONY COLLEGATA (TETHER DIRETTO)"},
      {"", "Sony", "SONY COLLEGATA (TETHER DIRETTO)"},
      {"Nikon", "Nikon", "NIKON COLLEGATA (BETA / WIP)"},
      {"CANON EOS", "Canon", "CANON COLLEGATA (BETA / WIP)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformProbe p;
    p.usbAttached = true;
    p.cameraName = c.name;
    SonyStatus s = SonyStatusFromProbe(p, "");
    EXPECT_EQ(s.cameraBrand, c.brand);
    EXPECT_EQ(s.statusLabel, c.label);
    EXPECT_EQ(s.cameraName, *c.name ? c.name : "Sony Alpha");
  }
}

}  // namespace
}  // namespace session
