/*
 * Compares the suggested folder for a table of scan and master folders, against a small tree made
 * on disk first.
 */
#include "viewer/selezionate.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/paths.h"

namespace viewer {
namespace {

TEST(SuggestSelezionateDir, SiblingInsideOrTheMasterFolderDecides) {
  std::string tmpl = std::string(std::getenv("TMPDIR")) + "/sel.XXXXXX";
  // mkdtemp overwrites the six X in its argument, so it needs the writable buffer of tmpl; root
  // then copies the finished path.
  const std::string root = mkdtemp(tmpl.data());
  base::MakeDirs(root + "/Gara/Master");
  base::MakeDirs(root + "/Evento/Provini");
  base::MakeDirs(root + "/Scelte/Selezionate");
  base::MakeDirs(root + "/Altro");
  struct Case {
    std::string scan;
    std::string master;
    std::string want;
  };
  // A scan folder named Master or CAPTURE in any case gives its sibling: /Gara/CAPTURE, which is
  // not on disk, still gives /Gara/Selezionate. A master folder wins over the plain /Altro, while
  // "/" and "." give no suggestion.
  const Case cases[] = {
      {root + "/Gara/Master", "", root + "/Gara/Selezionate"},
      {" " + root + "/Gara/master/ ", "", root + "/Gara/Selezionate"},
      {root + "/Gara/CAPTURE", "", root + "/Gara/Selezionate"},
      {root + "/Gara", "", root + "/Gara/Selezionate"},
      {root + "/Evento", "", root + "/Evento/Selezionate"},
      {root + "/Scelte", "", root + "/Scelte/Selezionate"},
      {root + "/Altro", root + "/Gara/Master", root + "/Gara/Selezionate"},
      {root + "/Altro", root + "/Altro", root + "/Altro/Selezionate"},
      {root + "/Altro", "", root + "/Altro/Selezionate"},
      {"/Master", "", "/Selezionate"},
      {"", root + "/Gara/Master", root + "/Gara/Selezionate"},
      {"", "", ""},
      {"/", "", ""},
      {".", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scan + " | " + c.master);
    EXPECT_EQ(SuggestSelezionateDir(c.scan, c.master), c.want);
  }
}

}  // namespace
}  // namespace viewer
