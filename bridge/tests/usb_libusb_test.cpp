#include "bridge/usb_libusb.h"

#include <gtest/gtest.h>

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
       "Interfaccia USB Sony occupata \xE2\x80\x94 chiudi Foto / Acquisizione Immagini"},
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
  EXPECT_EQ(SonyDisplayName(std::string(300, 'x'), "", 1).size(), 127u);
}

}  // namespace
}  // namespace bridge
