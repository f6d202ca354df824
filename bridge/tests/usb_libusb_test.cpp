/*
 * Checks the libusb layer's helpers and the shipped udev rule, with no USB device needed. The
 * helpers turn interface classes, names and libusb result codes into advice texts, display names
 * and pipe states. The interface and busy-port advice is compared word for word, so a changed
 * message must be changed here too. The last test reads the rule file from the packaging
 * directory, which ties the permission advice to a file that exists and grants access.
 */
#include "bridge/usb_libusb.h"

#include <libusb-1.0/libusb.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bridge {
namespace {

TEST(LibusbLayer, InterfaceClassesGiveTheirAdvice) {
  struct Case {
    std::uint8_t cls;
    bool claimFailed;
    std::string want;  // "" = no advice
  };
  const Case cases[] = {
      {6, false, ""},
      {6, true,
       "Imposta sulla Sony: Menu -> Rete -> Conness./Scatto rem. -> Funzione scatto remoto = ON"},
      {0xFF, false, ""},
      {0xFF, true,
       "Interfaccia USB Sony occupata \xE2\x80\x94 chiudi gli altri programmi che usano la "
       "fotocamera"},
      {8, false,
       "La Sony e' in modalita' Mass Storage! Attiva sulla fotocamera: Funzione scatto remoto (PC "
       "Remote) = ON"},
      {3, false, ""},
      {3, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cls));
    EXPECT_EQ(SonyInterfaceAdvice(c.cls, c.claimFailed).value_or(""), c.want);
  }
}

TEST(LibusbLayer, DisplayNameFallsBackToTheProductId) {
  EXPECT_EQ(SonyDisplayName("ILCE-7M4", "other", 0x0D9C), "ILCE-7M4");
  EXPECT_EQ(SonyDisplayName("", "ILCE-1", 0x0D9C), "ILCE-1");
  EXPECT_EQ(SonyDisplayName("", "", 0x0CCC), "Sony Alpha (0x0CCC)");
  // A long name is cut to 127 bytes: 300 go in, 127 come out.
  EXPECT_EQ(SonyDisplayName(std::string(300, 'x'), "", 1).size(), 127u);
}

TEST(LibusbLayer, ResultsThatMeanThePipesAreGone) {
  struct Case {
    int rc;
    PipeStatus want;
    bool gone;
  };
  const Case cases[] = {
      {LIBUSB_SUCCESS, PipeStatus::kOk, false},
      {LIBUSB_ERROR_TIMEOUT, PipeStatus::kTimeout, false},
      {LIBUSB_ERROR_PIPE, PipeStatus::kStall, false},
      {LIBUSB_ERROR_NO_DEVICE, PipeStatus::kNoDevice, true},
      // A pulled cable first shows as an I/O error: the handle is gone at once.
      {LIBUSB_ERROR_IO, PipeStatus::kNotResponding, true},
      {LIBUSB_ERROR_OVERFLOW, PipeStatus::kError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(PipeStatusOfLibusb(c.rc), c.want);
    // Chained on the mapping, so a code is judged by the state it becomes: a stall or a time-out
    // keeps the handle, a missing device does not.
    EXPECT_EQ(PipeDeviceGone(PipeStatusOfLibusb(c.rc)), c.gone);
  }
}

TEST(LibusbLayer, BusyPortAdviceShowsLibusbsOwnCode) {
  EXPECT_EQ(SonyPortBusyAdvice(LIBUSB_ERROR_BUSY),
            "Porta USB Sony occupata da altra app (LIBUSB_ERROR_BUSY -6) \xE2\x80\x94 chiudi gli "
            "altri programmi che usano la fotocamera");
  // LIBUSB_ERROR_NOT_FOUND is -5; printed as unsigned hex it would read 0xfffffffb, so a match for
  // 0xf would mean that the sign was lost.
  EXPECT_EQ(SonyPortBusyAdvice(LIBUSB_ERROR_NOT_FOUND).find("0xf"), std::string::npos);
}

TEST(LibusbLayer, PermissionAdviceNamesTheShippedUdevRule) {
  EXPECT_NE(kAdviceUsbPermission.find(kUdevRuleFileName), std::string_view::npos);
  std::ifstream in(std::string(KORVANE_PACKAGING_DIR) + "/" + std::string(kUdevRuleFileName));
  ASSERT_TRUE(in) << "the udev rule does not ship";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string rule = ss.str();
  // Every maker the bridge drives, for the user at the seat.
  for (const char* vendor : {"054c", "04a9", "04b0"}) {
    SCOPED_TRACE(vendor);
    // Matched as exact text, quotes and spacing included, so reformatting the rule file fails
    // here.
    EXPECT_NE(rule.find("ATTR{idVendor}==\"" + std::string(vendor) + "\", TAG+=\"uaccess\""),
              std::string::npos);
  }
  // This rule matches the interface triplet instead of a vendor, so it also covers makers not
  // listed above.
  EXPECT_NE(rule.find("ID_USB_INTERFACES}==\"*:060101:*\", TAG+=\"uaccess\""), std::string::npos);
  EXPECT_EQ(rule.find("MODE=\"0666\""), std::string::npos) << "never open to every account";
}

}  // namespace
}  // namespace bridge
