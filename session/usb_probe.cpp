/*
 * Works out whether a known camera is on USB by writing the sysfs devices as a text listing and
 * then searching that text. RenderSysfsUsbRegistry builds one entry per device, and
 * ClassifyUsbRegistry splits the listing and picks the first acceptable entry.
 * detectSonyCameraPlatform joins this with a process scan and the remote application lookups, and
 * SonyStatusFromProbe turns the result into a status record. The functions here share no mutable
 * state, but writer and classifier depend on the same exact marker, key names and spacing.
 */
#include "session/usb_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/remote_app.h"

namespace session {

namespace {

// Written at the start of each entry and searched for by SplitEntries. SafeName breaks up the same
// characters in device text, so a change here must be made there too.
constexpr std::string_view kEntryMarker = "+-o ";

// Lower-cased words of registry entries that are never cameras (printers, scanners, audio
// devices, game pads).
constexpr std::array<std::string_view, 13> kNotCameraWords = {"printer",
                                                              "scanner",
                                                              "pixma",
                                                              "imageformula",
                                                              "selphy",
                                                              "headset",
                                                              "headphone",
                                                              "audio",
                                                              "microphone",
                                                              "playstation",
                                                              "dualsense",
                                                              "dualshock",
                                                              "wireless controller"};

// idText is searched for literally, so its quotes, spaces and decimal number must match what
// RenderSysfsUsbRegistry prints.
struct KnownVendor {
  std::string_view idText;
  std::string_view name;
};
constexpr std::array<KnownVendor, 3> kCameraVendors = {{
    {"\"idVendor\" = 1356", "Sony Alpha"},
    {"\"idVendor\" = 1193", "Canon EOS"},
    {"\"idVendor\" = 1200", "Nikon"},
}};

// The first piece is whatever precedes the first marker, which is empty for a rendered listing and
// matches no vendor. The pieces are views, so the registry text must outlive them.
std::vector<std::string_view> SplitEntries(std::string_view registry) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = registry.find(kEntryMarker, start);
    if (at == std::string_view::npos) {
      pieces.push_back(registry.substr(start));
      return pieces;
    }
    pieces.push_back(registry.substr(start, at - start));
    start = at + kEntryMarker.size();
  }
}

// The first line of a sysfs attribute, trimmed; nullopt when it cannot be read.
std::optional<std::string> ReadAttr(const std::string& dir, const char* name) {
  std::ifstream in(base::JoinPath(dir, name));
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  return base::Trim(line);
}

// At most eight digits, so the value stays below 2^32. "04a9" gives 4 * 256 + 10 * 16 + 9 = 1193.
// A "0x" prefix, a sign or any other character gives nullopt.
std::optional<long> ParseHex(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 8) return std::nullopt;
  long v = 0;
  for (char c : *text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

// A device-supplied name as one harmless registry value: no control characters, no quotes and
// no entry marker, so it can neither end its entry nor fake another one.
std::string SafeName(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    // Without the unsigned cast, bytes of multi-byte UTF-8 characters could be negative, test as
    // below 0x20 and turn into blanks.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += ' ';
    } else if (c == '"') {
      out += '\'';
    } else {
      out += c;
    }
  }
  // "cam+-o x" becomes "cam+ -o x". The marker is broken even without its trailing blank, and the
  // replacement holds no new match, so the search moves on.
  for (size_t i = 0; (i = out.find("+-o", i)) != std::string::npos;) out.replace(i, 3, "+ -o");
  return base::SanitizeUtf8(out);
}

// Holds the finished entry text beside its sort keys, so entries can be rendered in directory
// order and put in order afterwards.
struct SysfsDevice {
  std::string name;  // "1-1.4", "usb2"
  int bus = 0;
  std::vector<int> ports;
  std::string rendered;
};

// "1.4" becomes {1, 4}. A part stops at its first non-digit, and a part without leading digits
// counts as 0.
std::vector<int> ParsePorts(std::string_view devpath) {
  std::vector<int> ports;
  for (const auto& part : base::Split(devpath, '.')) {
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      v = v * 10 + (c - '0');
      // Stopping just past this bound keeps v far from int overflow, however long the digits run.
      if (v > 100000) break;
    }
    ports.push_back(v);
  }
  return ports;
}

// Stricter than ParsePorts: one non-digit gives the fallback. Six digits at most keep the value
// within 999999.
int ParseInt(const std::optional<std::string>& text, int fallback) {
  if (!text || text->empty() || text->size() > 6) return fallback;
  int v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Where a device sits: bus number and port chain from sysfs, else from its name
// ("usbB" is the root hub of bus B, "B-P.P" a device behind ports P.P).
void PlaceDevice(SysfsDevice& d, const std::string& dir) {
  std::string_view n = d.name;
  int nameBus = 0;
  // A root hub, or a name of neither form, keeps port chain "0". "1-1.4" gives bus 1 and "1.4".
  std::string namePorts = "0";
  if (base::StartsWith(n, "usb")) {
    nameBus = ParseInt(std::string(n.substr(3)), 0);
  } else if (size_t dash = n.find('-'); dash != std::string_view::npos) {
    nameBus = ParseInt(std::string(n.substr(0, dash)), 0);
    namePorts = std::string(n.substr(dash + 1));
  }
  // The name only supplies the fallback; busnum and devpath win when they can be used.
  d.bus = ParseInt(ReadAttr(dir, "busnum"), nameBus);
  auto devpath = ReadAttr(dir, "devpath");
  d.ports = ParsePorts(devpath && !devpath->empty() ? *devpath : namePorts);
}

std::vector<std::string> ListDir(const std::string& root) {
  std::vector<std::string> names;
  DIR* dir = opendir(root.c_str());
  // A folder that cannot be opened looks the same as an empty one, so a machine without it simply
  // reports no camera.
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  closedir(dir);
  return names;
}

}  // namespace

// Exclusions are tested before vendors because one maker can sell both cameras and printers under
// the same vendor number. An excluded entry is skipped and the search goes on with the next.
UsbCameraMatch ClassifyUsbRegistry(std::string_view registry) {
  for (std::string_view piece : SplitEntries(registry)) {
    // Only the word test uses the lower-cased copy. The class and vendor keys are matched in their
    // original case, as the renderer writes them.
    const std::string lower = base::AsciiLower(piece);
    if (std::any_of(kNotCameraWords.begin(), kNotCameraWords.end(),
                    [&](std::string_view w) { return lower.find(w) != std::string::npos; })) {
      continue;
    }
    // USB class 7 is the printer class. It can appear on the device or on just one of its
    // interfaces, so both keys are tested.
    if (piece.find("\"bDeviceClass\" = 7") != std::string_view::npos ||
        piece.find("\"bInterfaceClass\" = 7") != std::string_view::npos) {
      continue;
    }
    for (const auto& vendor : kCameraVendors) {
      if (piece.find(vendor.idText) != std::string_view::npos) {
        // Ends the search, so with two cameras attached the listing order decides which is
        // reported.
        return {true, std::string(vendor.name)};
      }
    }
  }
  return {};
}

std::string RenderSysfsUsbRegistry(const std::string& sysfsRoot) {
  const std::vector<std::string> names = ListDir(sysfsRoot);
  std::vector<SysfsDevice> devices;
  for (const auto& name : names) {
    if (name.find(':') != std::string::npos) continue;  // an interface, rendered with its device
    const std::string dir = base::JoinPath(sysfsRoot, name);
    auto vendor = ParseHex(ReadAttr(dir, "idVendor"));
    // Without a readable vendor number the classifier could not place the device, so it gets no
    // entry.
    if (!vendor) continue;
    SysfsDevice d;
    d.name = name;
    PlaceDevice(d, dir);

    const std::string product = SafeName(ReadAttr(dir, "product").value_or(""));
    const std::string maker = SafeName(ReadAttr(dir, "manufacturer").value_or(""));
    std::ostringstream out;
    // A device at 1-1.4 without a product name opens with "+-o USB device@1-1.4". Even the folder
    // name goes through SafeName.
    out << kEntryMarker << (product.empty() ? "USB device" : product) << "@" << SafeName(name)
        << "  <class IOUSBHostDevice>\n  {\n";
    if (!product.empty()) out << "    \"USB Product Name\" = \"" << product << "\"\n";
    if (!maker.empty()) out << "    \"USB Vendor Name\" = \"" << maker << "\"\n";
    // sysfs holds hexadecimal and the classifier looks for decimal: "054c" is printed here as
    // 1356.
    out << "    \"idVendor\" = " << *vendor << "\n";
    if (auto id = ParseHex(ReadAttr(dir, "idProduct")))
      out << "    \"idProduct\" = " << *id << "\n";
    if (auto cls = ParseHex(ReadAttr(dir, "bDeviceClass"))) {
      out << "    \"bDeviceClass\" = " << *cls << "\n";
    }
    // Interfaces ("<device>:<config>.<number>") are listed beside their device in sysfs; their
    // classes belong to the device's entry so a printer interface excludes the whole device.
    std::vector<std::string> interfaces;
    for (const auto& other : names) {
      // The colon matters: "1-1:" picks up "1-1:1.0" but not "1-1.4:1.0", which belongs to a
      // device behind port 4 of that hub.
      if (base::StartsWith(other, name + ":")) interfaces.push_back(other);
    }
    std::sort(interfaces.begin(), interfaces.end());
    for (const auto& itf : interfaces) {
      auto cls = ParseHex(ReadAttr(base::JoinPath(sysfsRoot, itf), "bInterfaceClass"));
      if (cls) out << "    \"bInterfaceClass\" = " << *cls << "\n";
    }
    out << "  }\n";
    d.rendered = out.str();
    devices.push_back(std::move(d));
  }
  // Directory order is not fixed, and the classifier takes the first match, so sorting keeps the
  // answer steady. Ports compare as numbers, so port 2 precedes port 10, and a hub {1} precedes
  // its device {1, 4}.
  std::sort(devices.begin(), devices.end(), [](const SysfsDevice& a, const SysfsDevice& b) {
    if (a.bus != b.bus) return a.bus < b.bus;
    if (a.ports != b.ports) return a.ports < b.ports;
    return a.name < b.name;
  });
  std::string registry;
  for (const auto& d : devices) registry += d.rendered;
  return registry;
}

// Runs every camera status refresh over every process: one directory listing and one short
// read per process, with no allocation per entry.
bool IsProcessRunning(std::string_view name, const std::string& procRoot) {
  // The unique_ptr closes the folder on every way out, including the early return on a match.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(procRoot.c_str()), closedir);
  if (!dir) return false;
  // A directory entry name has at most 255 bytes, so with "/comm" and the terminator it needs 261.
  char path[300];
  char comm[64];
  while (dirent* e = readdir(dir.get())) {
    const std::string_view entry = e->d_name;
    // Process folders are named by number alone; the other entries of /proc are passed over.
    if (entry.empty() ||
        !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::snprintf(path, sizeof path, "%s/comm", e->d_name);
    const int fd = ::openat(dirfd(dir.get()), path, O_RDONLY | O_CLOEXEC);
    // A process may end between the listing and this open, so a failure means skipping it rather
    // than giving up.
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, comm, sizeof comm);
    ::close(fd);
    if (n <= 0) continue;
    std::string_view text(comm, static_cast<size_t>(n));
    // The kernel ends the name with a newline, which has to go before the exact comparison. It
    // also cuts ordinary process names to 15 characters, so a longer name would not match.
    if (const auto end = text.find('\n'); end != std::string_view::npos) text = text.substr(0, end);
    if (text == name) return true;
  }
  return false;
}

// Only the process scan and the USB listing follow roots; the two remote application lookups take
// no folder and are unaffected by it.
PlatformProbe detectSonyCameraPlatform(const ProbeRoots& roots) {
  PlatformProbe probe;
  probe.remotePath = findMacSonyRemoteApp();
  probe.remoteInstalled = IsRemoteAppInstalled();
  probe.remoteRunning = IsProcessRunning(kRemoteAppName, roots.proc);
  UsbCameraMatch match = ClassifyUsbRegistry(RenderSysfsUsbRegistry(roots.sysfsUsb));
  probe.usbAttached = match.attached;
  probe.cameraName = std::move(match.name);
  return probe;
}

SonyStatus SonyStatusFromProbe(const PlatformProbe& probe, const std::string& masterFolder) {
  // An empty folder setting counts as not ready without asking the file system.
  const bool folderReady = !masterFolder.empty() && engine::dirExists(masterFolder);
  SonyStatus s;
  // These direct-link values do not depend on the probe. UpdateSonyStatusBackground later hands
  // the record to MergeCameraStatus along with the actual settings.
  s.directEnabled = true;
  s.directAvailable = true;
  s.directStoreMode = std::string(kStoreModePcAndCard);
  s.stateCode = "offline";
  s.statusLabel = std::string(kStatusLabelWaiting);
  s.detail = std::string(kStatusDetailWaiting);

  s.remotePath = probe.remotePath;
  s.remoteInstalled = probe.remoteInstalled;
  s.remoteRunning = probe.remoteRunning;
  s.remoteSaveDir = masterFolder;
  s.directSaveDir = masterFolder;
  s.saveDirSynced = folderReady;
  s.folderReady = folderReady;
  s.directStoreLabel = std::string(kStoreLabelPcAndCard);

  // Without a camera the offline state and waiting texts set above remain; the remote application
  // alone does not make the record connected.
  if (probe.usbAttached) {
    s.connected = true;
    s.usbConnected = true;
    s.connectionType = "USB";
    s.cameraName = probe.cameraName.empty() ? "Sony Alpha" : probe.cameraName;
    s.stateCode = "online";
    // The brand is read back from the camera name, so a name containing neither of the two words
    // searched for falls to the last branch.
    const std::string lower = base::AsciiLower(s.cameraName);
    if (lower.find("canon") != std::string::npos) {
      s.cameraBrand = "Canon";
      s.statusLabel = "CANON COLLEGATA (BETA / WIP)";
    } else if (lower.find("nikon") != std::string::npos) {
      s.cameraBrand = "Nikon";
      s.statusLabel = "NIKON COLLEGATA (BETA / WIP)";
    } else {
      s.cameraBrand = "Sony";
      s.statusLabel = "SONY COLLEGATA (TETHER DIRETTO)";
    }
  }
  return s;
}

// Reads sysfs and scans the process table on each call. UpdateSonyStatusBackground therefore
// copies its settings and releases the state lock before calling it.
SonyStatus DetectSonyStatus(const std::string& masterFolder, const ProbeRoots& roots) {
  return SonyStatusFromProbe(detectSonyCameraPlatform(roots), masterFolder);
}

}  // namespace session
