#include "bridge/gphoto_service.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bridge
