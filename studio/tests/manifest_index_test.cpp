/*
 * Checks how tags listed in event and category manifests are indexed, and which tag a photo gets
 * from them. Most tests write manifests into a temporary event folder, let ScanRoots or
 * LoadManifestFile fill an index, and then ask ResolveTagForFile about photo paths. A photo's own
 * sidecar comes first, then the manifests by folder, category or stem, and an embedded tag comes
 * last. Parsed manifests are also kept outside the indexes and reused by later ones, so some tests
 * control file times and the size of that store.
 */
#include "studio/manifest_index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "engine/jpeg_encode.h"
#include "engine/tag_store.h"
#include "engine/tests/image_fixtures.h"

namespace studio {
namespace {

// The file is closed when its statement ends, so its size and times are settled before a test
// reads or sets them.
void WriteText(const std::string& path, const std::string& text) {
  base::MakeDirs(base::DirName(path));
  std::ofstream(path, std::ios::binary) << text;
}

// A manifest: categories in the given order, each with its folder and shots.
struct Shot {
  // The base stem is optional: left empty, it is not written, and the reader has to derive one
  // from the stem.
  std::string stem, tag, baseStem;
  bool deleted = false;
};
// Name and folder may be empty, in which case the key has to stand in for them.
struct Cat {
  std::string key, name, dir;
  std::vector<Shot> shots;
};
// Goes through a JSON object, so a repeated key would replace the earlier category. Tests that
// need repeated keys, null entries, broken text or a certain order write the manifest as text
// instead.
std::string Manifest(const std::vector<Cat>& cats) {
  base::Json cj = base::Json::object();
  for (const Cat& c : cats) {
    base::Json shots = base::Json::array();
    for (const Shot& s : c.shots) {
      base::Json sj = {{"stem", s.stem}, {"tag", s.tag}};
      if (!s.baseStem.empty()) sj["base_stem"] = s.baseStem;
      // Written only when true, so ordinary shots also cover a manifest that does not have the
      // member.
      if (s.deleted) sj["deleted"] = true;
      shots.push_back(sj);
    }
    cj[c.key] = {{"category_name", c.name}, {"category_dir", c.dir}, {"shots", shots}};
  }
  return base::WriteJson({{"format", "tg-tags-1"}, {"categories", cj}});
}

TEST(ManifestStem, StemAndBaseStem) {
  struct Case {
    std::string in, stem, base;
  };
  // The stem is the file name without folder and last extension, trimmed and in capitals, accented
  // letters included. The base stem also drops a final underscore with one to three digits:
  // DSC_123 gives DSC, while X_1234 has four digits and stays whole. Something must stand before
  // the underscore, so _12 keeps its name, and DSC_12a stays because it does not end in a digit.
  const Case kCases[] = {
      {"img_0042.jpg", "IMG_0042", "IMG_0042"},
      {"DSC01234_2.JPG", "DSC01234_2", "DSC01234"},
      {"A_12", "A_12", "A"},
      {"_12", "_12", "_12"},
      {"DSC_12a", "DSC_12A", "DSC_12A"},
      {"DSC_123.ARW", "DSC_123", "DSC"},
      {"x_1234.jpg", "X_1234", "X_1234"},
      {"x_.jpg", "X_", "X_"},
      {" /a/b/ foto_7 .nef ", "FOTO_7", "FOTO"},
      {"/gara/città_3.jpg", "CITTÀ_3", "CITTÀ"},
      {"archive.tar.gz", "ARCHIVE.TAR", "ARCHIVE.TAR"},
      {".hidden", "", ""},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    const ManifestStem s = normManifestStem(c.in);
    EXPECT_EQ(s.stem, c.stem);
    EXPECT_EQ(s.baseStem, c.base);
  }
}

TEST(ManifestDirKey, TrimmedCleanAbsoluteWithItsCase) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Trimming comes first, then the parent step is folded: Juniores/.. cancels out and the last
  // slash goes, which leaves /Gara/ELITE.
  EXPECT_EQ(normManifestDirKey(" /Gara/Juniores/../ELITE/ "), "/Gara/ELITE");
  EXPECT_EQ(normManifestDirKey("/CITTÀ"), "/CITTÀ");
  // A relative folder is taken from the current directory. The letter case survives here, so rel
  // and REL differ; ignoring case is left to manifestFolderKey.
  EXPECT_EQ(normManifestDirKey("rel"), normManifestDirKey(std::string(cwd) + "/rel"));
  EXPECT_NE(normManifestDirKey("rel"), normManifestDirKey(std::string(cwd) + "/REL"));
  // Blank input stays blank instead of turning into the current directory, which would tie a
  // manifest entry to an unrelated folder.
  EXPECT_EQ(normManifestDirKey(""), "");
  EXPECT_EQ(normManifestDirKey("   "), "");
}

class ManifestIndex : public ::testing::Test {
 protected:
  // The event folder lies one level below the temporary one, because a scan also reads the
  // manifest in the parent folder and that parent must belong to this test alone. The folder
  // itself is not created here; writing the first file below it does that.
  void SetUp() override { root_ = engine::testing::MakeTempDir() + "/Evento"; }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  // The photo usually does not exist on disk, so the answer can come from the manifests alone.
  std::string Resolve(const std::string& photo) { return ResolveTagForFile(&idx_, P(photo)); }
  std::string root_;
  // The fixture is built anew for each test, so this index starts out empty.
  EventManifestTagIndex idx_;
};

TEST_F(ManifestIndex, CategoryManifestDescribesItsOwnFolder) {
  // The file name is found whatever its letter case. The category_dir it holds points elsewhere
  // and is ignored, since a category manifest speaks for the folder it lies in; the last check
  // proves that no entry was made under the other folder.
  WriteText(P("Juniores/_TG_tags_categoria.json"),
            Manifest({{"j", "Juniores", "/somewhere/else", {{"DSC01234", "12 Rossi"}}}}));
  idx_.ScanRoots({root_});
  EXPECT_EQ(Resolve("Juniores/DSC01234.JPG"), "12 Rossi");
  // There is no shot DSC01234_2, so the lookup falls back to the base stem DSC01234.
  EXPECT_EQ(Resolve("Juniores/DSC01234_2.JPG"), "12 Rossi") << "copy number dropped";
  // Keys are the folder key, two colons and the stem.
  EXPECT_EQ(idx_.byDirStem.count(manifestFolderKey("/somewhere/else") + "::DSC01234"), 0u);
}

TEST_F(ManifestIndex, EventManifestCategoryKeyNamesASubfolderWhenItExists) {
  // Juniores is created and Elite is not. That difference alone decides whether a category key is
  // taken as a folder name.
  base::MakeDirs(P("Juniores"));
  WriteText(P("_tg_tags_evento.json"),
            Manifest({{"Juniores", "", "", {{"A1", "1 Uno"}}}, {"Elite", "", "", {{"B1", "2 Due"}}}}));
  idx_.ScanRoots({root_});
  EXPECT_EQ(idx_.byDirStem.count(manifestFolderKey(P("Juniores")) + "::A1"), 1u);
  EXPECT_EQ(idx_.byDirStem.count(manifestFolderKey(P("Elite")) + "::B1"), 0u)
      << "no folder Elite: reachable by category name and stem only";
  // The category part of a key is in small letters and the stem in capitals.
  EXPECT_EQ(idx_.byCatStem.at("elite::B1"), "2 Due");
  EXPECT_EQ(Resolve("Altro/B1.jpg"), "2 Due") << "by stem alone";
}

TEST_F(ManifestIndex, AmbiguousStemsResolveOnlyByFolderOrCategory) {
  // Both categories list the same two stems. IMG_1 has different tags in them and IMG_2 the same
  // one, so the checks can tell a conflict from a harmless repeat.
  WriteText(P("_tg_tags_evento.json"),
            Manifest({{"a", "Juniores", P("Juniores"), {{"IMG_1", "1 A"}, {"IMG_2", "2 X"}}},
                      {"b", "Elite", P("Elite"), {{"IMG_1", "9 B"}, {"IMG_2", "2 X"}}}}));
  idx_.ScanRoots({root_});
  EXPECT_EQ(Resolve("Juniores/IMG_1.jpg"), "1 A");
  EXPECT_EQ(Resolve("Elite/IMG_1.jpg"), "9 B");
  EXPECT_EQ(Resolve("Altro/IMG_1.jpg"), "") << "two tags: the stem alone is ambiguous";
  EXPECT_EQ(Resolve("Altro/IMG_2.jpg"), "2 X") << "same tag twice stays unambiguous";
  // This folder is not the one in the manifest, but its name equals the category's when letter
  // case is ignored, and that settles the otherwise ambiguous stem.
  EXPECT_EQ(Resolve("elsewhere/juniores/IMG_1.jpg"), "1 A") << "category by folder name";
}

TEST_F(ManifestIndex, ABaseStemGivesATagOnlyWhenEveryShotSharingItAgrees) {
  // IMG_9 and IMG_10 share the base stem IMG with different tags: untagged neighbours get
  // nothing, while copies of a single original (DSC01234, K_1 and K_2 alike) keep its tag.
  WriteText(P("_tg_tags_evento.json"),
            Manifest({{"g", "Gara", P("Gara"),
                       {{"IMG_9", "9 Neri"},
                        {"IMG_10", "10 Verdi"},
                        {"DSC01234", "12 Rossi"},
                        {"K_1", "3 Blu"},
                        {"K_2", "3 Blu"},
                        {"Z_5", "5 Gialli", "Q"},
                        {"Q_7", "7 Viola"}}}}));
  idx_.ScanRoots({root_});
  struct Case {
    std::string photo, want;
  };
  // K_3 is not listed, but K_1 and K_2 share its base K and agree, so it gets 3 Blu. Q_1 gets
  // nothing: Z_5 names Q as its base with 5 Gialli, while Q_7 has the same base with 7 Viola. A
  // listed shot such as IMG_9 keeps its tag, because its full stem is found without the base.
  const Case kCases[] = {
      {"IMG_1.jpg", ""},           {"IMG_2.jpg", ""},
      {"IMG.jpg", ""},             {"IMG_9.jpg", "9 Neri"},
      {"IMG_10.jpg", "10 Verdi"},  {"DSC01234.jpg", "12 Rossi"},
      {"DSC01234_2.jpg", "12 Rossi"}, {"K_3.jpg", "3 Blu"},
      {"Q_1.jpg", ""},             {"Z_5.jpg", "5 Gialli"},
  };
  // Through the folder table, the category table (a folder named like the category) and the
  // stem-only table (any other folder).
  for (const std::string folder : {"Gara/", "altrove/gara/", "Altro/"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(folder + c.photo);
      EXPECT_EQ(Resolve(folder + c.photo), c.want);
    }
  }
}

// The manifest is another tool's data, written where letter case does not matter: its folders
// match ours whatever their case. A copy of a numbered shot (GARA_001_2, as our own capture and
// catalogue names make) takes that shot's tag.
TEST_F(ManifestIndex, FoldersMatchWhateverTheirCaseAndCopiesTakeTheirShotsTag) {
  // The folders exist with a capital and the manifest writes them differently. The category names,
  // Under 18 and Over 18, match no folder, and J1 has a different tag in each, so only a folder
  // match that ignores case can give the right answer for it.
  base::MakeDirs(P("Juniores"));
  base::MakeDirs(P("Seniores"));
  WriteText(P("_tg_tags_evento.json"),
            Manifest({{"j", "Under 18", root_ + "/juniores", {{"J1", "1 Uno"}, {"J2", "2 Due"}}},
                      {"s", "Over 18", root_ + "/SENIORES", {{"J1", "3 Tre"}, {"S2", "4 Quattro"}}},
                      {"g", "Gara", P("Gara"), {{"GARA_001", "7 ROSSI"}, {"GARA_002", "8 Verdi"}}}}));
  idx_.ScanRoots({root_});
  struct Case {
    const char* photo;
    const char* want;
  };
  // GARA_001_2 loses its copy number and meets the shot GARA_001. The number is dropped once:
  // GARA_003_2 becomes GARA_003, which is not listed, and does not go on to GARA.
  const Case cases[] = {
      {"Juniores/J1.jpg", "1 Uno"},       {"Juniores/J2.jpg", "2 Due"},
      {"Seniores/J1.jpg", "3 Tre"},       {"Seniores/S2.jpg", "4 Quattro"},
      {"Gara/GARA_001_2.jpg", "7 ROSSI"}, {"Altrove/GARA_002_3.JPG", "8 Verdi"},
      {"Gara/GARA_003_2.jpg", ""},  // no shot GARA_003
      {"Gara/GARA_5.jpg", ""},      // GARA_001 and GARA_002 share the base GARA and disagree
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photo);
    EXPECT_EQ(Resolve(c.photo), c.want);
  }
}

// A manifest is parsed once while its file keeps its size and time: the next index reuses it.
TEST_F(ManifestIndex, AnUnchangedManifestIsNotParsedAgain) {
  const std::string path = P("_tg_tags_categoria.json");
  WriteText(path, Manifest({{"c", "C", "", {{"R1", "1 Aaa"}}}}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Makes a new index for each call, so whatever is reused must come from the store shared between
  // indexes.
  auto indexTag = [&] {
    EventManifestTagIndex idx;
    idx.ScanRoots({root_});
    return ResolveTagForFile(&idx, P("R1.jpg"));
  };
  EXPECT_EQ(indexTag(), "1 Aaa");
  // Same size, same time: the parsed form of the first read is used.
  WriteText(path, Manifest({{"c", "C", "", {{"R1", "1 Bbb"}}}}));
  // Puts back the times of the first version. Both tags have the same length, so size and
  // modification time now match and only the content differs.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The old tag is the proof that the file was not parsed a second time.
  EXPECT_EQ(indexTag(), "1 Aaa");
  // A changed file is read again.
  WriteText(path, Manifest({{"c", "C", "", {{"R1", "1 Cccc"}}}}));
  // The new tag is one character longer, so the size differs even if the file system gives both
  // writes the same time.
  EXPECT_EQ(indexTag(), "1 Cccc");
}

// A manifest listing more shots or categories than any event is not read: every entry counts,
// null ones too (each takes room while it is read), and the reading stops at the cap.
TEST_F(ManifestIndex, AManifestPastItsCapsIsNotRead) {
  // Each copy ends with a comma, so a caller must put one more element after the result to keep
  // the JSON valid.
  const auto repeat = [](size_t count, const std::string& item) {
    std::string out;
    out.reserve(count * (item.size() + 1));
    for (size_t i = 0; i < count; ++i) out += item + ",";
    return out;
  };
  // Placed last in the lists, so it is found only when the reading gets to the end.
  const std::string real = R"({"stem":"REAL","tag":"9 Vero"})";
  const std::string realCategory = R"("c":{"category_name":"C","shots":[)" + real + "]}";
  struct Case {
    const char* name;
    std::string categories;
    bool read;
  };
  // The real entry counts too: the cap less one null entries plus it are exactly at the cap, and
  // one more null is past it. In the case of two categories neither list is over the cap by
  // itself, so the count has to run on across categories. Repeated category names count each time,
  // as the case at the cap uses the same name throughout.
  const Case cases[] = {
      {"shots at the cap",
       R"("c":{"shots":[)" + repeat(kMaxManifestShots - 1, "null") + real + "]}", true},
      {"null shots past the cap",
       R"("c":{"shots":[)" + repeat(kMaxManifestShots, "null") + real + "]}", false},
      {"shot objects past the cap",
       R"("c":{"shots":[)" + repeat(kMaxManifestShots, R"({"stem":"S","tag":"t"})") + real + "]}",
       false},
      {"shots past the cap over two categories",
       R"("a":{"shots":[)" + repeat(kMaxManifestShots / 2, "null") + R"(null]},"b":{"shots":[)" +
           repeat(kMaxManifestShots / 2, "null") + real + "]}",
       false},
      {"categories at the cap", repeat(kMaxManifestCategories - 1, "\"n\":null") + realCategory,
       true},
      {"null categories past the cap",
       [&] {
         // Different names this time, so the limit cannot depend on names being repeated.
         std::string many;
         for (size_t i = 0; i < kMaxManifestCategories; ++i) {
           many += "\"n" + std::to_string(i) + "\":null,";
         }
         return many + realCategory;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventManifestTagIndex idx;
    WriteText(P("cap/_tg_tags_categoria.json"), R"({"categories":{)" + c.categories + "}}");
    idx.LoadManifestFile(P("cap/_tg_tags_categoria.json"));
    // When a cap is passed, no part of the manifest may stay in the index; when it is just met,
    // the last shot must be there.
    EXPECT_EQ(idx.byStemOnly.count("REAL") == 1, c.read);
  }
}

// An index made for known photos holds only the entries their lookups can reach (a manifest
// may list half a million shots under folder names as long as the file), and answers every one
// of those photos as an index of the whole manifest does.
TEST_F(ManifestIndex, AnIndexForKnownPhotosHoldsOnlyWhatTheirLookupsReach) {
  // Far longer than common file systems allow for a name. The folder is never created, which is no
  // obstacle because the manifest gives it as a category_dir.
  const std::string longName(4096, 'y');
  WriteText(P("_tg_tags_evento.json"),
            Manifest({{"a",
                       "Juniores",
                       P("Juniores"),
                       {{"IMG_1", "1 A"},
                        {"IMG_2", "2 X"},
                        {"IMG_3", "3 C"},
                        {"X_7", "7 S"},
                        {"OTHER", "5 Z", "RUN"}}},
                      {"b", "Elite", P("Elite"), {{"IMG_1", "9 B"}, {"IMG_2", "2 X"}}},
                      {"c", longName, P(longName), {{"IMG_1", "4 L"}, {"IMG_9", "8 L"}}}}));
  // Between them the photos use the different ways to a tag: the folder for IMG_1, the stem alone
  // for IMG_2, a copy number dropped from IMG_3_2 and X_7_3, and for RUN_5 a base stem that a shot
  // of another name declares.
  const std::vector<std::string> photos = {P("Juniores/IMG_1.jpg"), P("Elite/IMG_1.jpg"),
                                           P("Altro/IMG_2.jpg"),    P("juniores/IMG_3_2.jpg"),
                                           P("Altro/X_7_3.jpg"),    P("Altro/RUN_5.jpg")};
  // A full index of the same manifest serves as the reference, so the smaller one is compared with
  // real answers and not only with expected texts.
  EventManifestTagIndex whole;
  whole.ScanRoots({root_});
  // Must come before the scan, because the entries are chosen while the manifests are loaded.
  idx_.KeepOnlyShotsOf(photos);
  idx_.ScanRoots({root_});
  for (const std::string& photo : photos) {
    SCOPED_TRACE(photo);
    EXPECT_EQ(ResolveTagForFile(&idx_, photo), ResolveTagForFile(&whole, photo));
  }
  EXPECT_EQ(Resolve("Juniores/IMG_1.jpg"), "1 A");
  EXPECT_EQ(Resolve("Altro/RUN_5.jpg"), "5 Z") << "a shot whose base stem is the photo's";

  // No entry is keyed on a stem, folder or category no photo asks with.
  const std::set<std::string> stems = {"IMG_1", "IMG", "IMG_2", "IMG_3_2", "IMG_3",
                                       "X_7_3", "X_7", "RUN_5", "RUN"};
  // Splits a key at its last pair of colons, since a folder path may contain colons itself and a
  // stem comes after the final pair. Both halves must belong to some photo: the stem or base stem
  // it asks with, and its folder or category.
  const auto keyedOnWanted = [&stems](const std::string& key, const std::set<std::string>& heads) {
    const size_t sep = key.rfind("::");
    return stems.count(key.substr(sep + 2)) == 1 && heads.count(key.substr(0, sep)) == 1;
  };
  const std::set<std::string> folders = {manifestFolderKey(P("Juniores")),
                                         manifestFolderKey(P("Elite")),
                                         manifestFolderKey(P("Altro"))};
  const std::set<std::string> categories = {"juniores", "elite", "altro"};
  for (const auto& [key, tag] : idx_.byDirStem) EXPECT_TRUE(keyedOnWanted(key, folders)) << key;
  for (const auto& [key, tag] : idx_.byCatStem) EXPECT_TRUE(keyedOnWanted(key, categories)) << key;
  for (const auto& [key, tag] : idx_.byDirBase.tags)
    EXPECT_TRUE(keyedOnWanted(key, folders)) << key;
  for (const auto& [key, tag] : idx_.byCatBase.tags) {
    EXPECT_TRUE(keyedOnWanted(key, categories)) << key;
  }
  // OTHER can be reached only through its base stem RUN, so its own stem would be an entry that no
  // photo asks for.
  EXPECT_EQ(idx_.byStemOnly.count("OTHER"), 0u);
  EXPECT_EQ(idx_.byStemOnly.count("IMG_9"), 0u);
  EXPECT_EQ(idx_.byBaseOnly.tags.count("OTHER"), 0u);
  EXPECT_EQ(idx_.byCatStem.count(longName + "::IMG_1"), 0u) << "the long name is never a key";
  // The full index does hold the long name, which shows that the check before it does not pass
  // merely because such entries are never made.
  EXPECT_EQ(whole.byCatStem.count(longName + "::IMG_1"), 1u);
}

TEST_F(ManifestIndex, DeletedAndBlankShotsGiveNoTag) {
  // D1 has a real tag but is marked deleted, D2 has a tag of blanks, and D3 has blanks around its
  // tag, which are trimmed.
  WriteText(P("_tg_tags_categoria.json"),
            Manifest({{"c", "C", "", {{"D1", "5 Del", "", true}, {"D2", "   "}, {"D3", " 7 Ok "}}}}));
  idx_.ScanRoots({root_});
  EXPECT_EQ(Resolve("D1.jpg"), "");
  EXPECT_EQ(Resolve("D2.jpg"), "");
  EXPECT_EQ(Resolve("D3.jpg"), "7 Ok");
}

TEST_F(ManifestIndex, BaseStemMemberAddsASecondKey) {
  // The given base stem is treated like a file name: extension and copy number go and capitals are
  // used, so dsc_0009_4.jpg becomes DSC_0009. The four digits left are too many for a copy number
  // and stay.
  WriteText(P("_tg_tags_categoria.json"),
            Manifest({{"c", "C", "", {{"RENAMED", "3 Tre", "dsc_0009_4.jpg"}}}}));
  idx_.ScanRoots({root_});
  EXPECT_EQ(Resolve("DSC_0009.JPG"), "3 Tre");
  EXPECT_EQ(Resolve("renamed.jpg"), "3 Tre");
}

TEST_F(ManifestIndex, SidecarTagWinsOverManifests) {
  WriteText(P("_tg_tags_categoria.json"), Manifest({{"c", "C", "", {{"R1", "1 Manifest"}}}}));
  // Not a real RAW file: its tag is kept in the sidecar beside it, so the photo's own bytes do not
  // matter.
  WriteText(P("R1.ARW"), "raw bytes");
  ASSERT_TRUE(engine::WriteRaceTagForMediaWithMeta(P("R1.ARW"), "2 Sidecar", "", "", "").ok());
  idx_.ScanRoots({root_});
  EXPECT_EQ(Resolve("R1.ARW"), "2 Sidecar");
  // A null index is allowed and means that no manifest is asked; the photo's own files still are.
  EXPECT_EQ(ResolveTagForFile(nullptr, P("R1.ARW")), "2 Sidecar") << "no index needed";
  // A clear that leaves its mark (another program's keyword would read as a tag) stays clear:
  // the manifest's tag does not come back either.
  WriteText(P("R1.xmp"), R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
    xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:subject><rdf:Bag><rdf:li>podium</rdf:li>
    </rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>)");
  // Confirms first that the foreign keyword does read as a tag. Without this the empty result
  // after the clear would prove nothing.
  ASSERT_EQ(Resolve("R1.ARW"), "podium");
  // An empty tag is a clear. It must leave a mark, because with a merely absent tag the keyword or
  // the manifest's 1 Manifest would come back.
  ASSERT_TRUE(engine::WriteRaceTagForMediaWithMeta(P("R1.ARW"), "", "", "", "").ok());
  EXPECT_EQ(Resolve("R1.ARW"), "");
}

TEST_F(ManifestIndex, EmbeddedTagIsTheLastResort) {
  engine::MetadataSettings meta;
  meta.TagDescription = "4 Dentro";
  // The tag goes into the photo's own metadata and no sidecar is written, so it is the one source
  // until the manifest appears.
  const auto jpeg = engine::encodeJpegWithMeta(engine::testing::MakePattern(32, 32), 80,
                                               engine::BuildOutputSegments(nullptr, meta, 32, 32));
  ASSERT_TRUE(jpeg.ok());
  // The photo is the first file below the event folder, and the fixture does not create that
  // folder.
  base::MakeDirs(root_);
  engine::testing::WriteFileBytes(P("E1.jpg"), *jpeg);
  // Asked before any scan, so the index is empty and the lookup has to go on to the file itself.
  EXPECT_EQ(ResolveTagForFile(&idx_, P("E1.jpg")), "4 Dentro");
  WriteText(P("_tg_tags_categoria.json"), Manifest({{"c", "C", "", {{"E1", "5 Fuori"}}}}));
  idx_.ScanRoots({root_});
  // The file still holds 4 Dentro, but a manifest entry is now found before it is opened for its
  // embedded tag.
  EXPECT_EQ(ResolveTagForFile(&idx_, P("E1.jpg")), "5 Fuori");
}

TEST_F(ManifestIndex, WalkSkipsHiddenAndLinkedFoldersAndReadsTheParent) {
  // Lies outside the event, so its shot can get into the index only if the walk follows the link.
  const std::string outside = engine::testing::MakeTempDir();
  WriteText(outside + "/_tg_tags_categoria.json", Manifest({{"c", "C", "", {{"L1", "1 Link"}}}}));
  base::MakeDirs(root_ + "/Gara");
  ASSERT_EQ(symlink(outside.c_str(), P("Gara/linked").c_str()), 0);
  WriteText(P("Gara/.hidden/_tg_tags_categoria.json"), Manifest({{"c", "C", "", {{"H1", "1 Hid"}}}}));
  WriteText(P("Gara/deep/er/_tg_tags_categoria.json"), Manifest({{"c", "C", "", {{"X1", "1 Deep"}}}}));
  // Its category_dir matches no photo here, so P1 can be found by its stem alone.
  WriteText(P("_tg_tags_evento.json"), Manifest({{"c", "C", "/x", {{"P1", "1 Parent"}}}}));
  WriteText(P("Gara/tiny/_tg_tags_categoria.json"), "{\"a\":1}");  // 7 bytes
  // Scans Gara, one level below the event folder, which makes the event folder the parent whose
  // manifest must be read too.
  idx_.ScanRoots({P("Gara")});
  // These photos all lie directly in Gara and have stems that differ, so each answer tells whether
  // one particular manifest was loaded, whatever folder it came from.
  EXPECT_EQ(ResolveTagForFile(&idx_, P("Gara/L1.jpg")), "") << "linked folder not followed";
  EXPECT_EQ(ResolveTagForFile(&idx_, P("Gara/H1.jpg")), "") << "hidden folder not walked";
  EXPECT_EQ(ResolveTagForFile(&idx_, P("Gara/X1.jpg")), "1 Deep");
  EXPECT_EQ(ResolveTagForFile(&idx_, P("Gara/P1.jpg")), "1 Parent") << "parent's manifest";
}

TEST_F(ManifestIndex, MalformedManifestsAddNothing) {
  // One fault in each: a number as stem, a text as deleted, a number as category_dir, a list as
  // categories, and a closing brace too few. Where a good shot M1 stands beside the fault, it must
  // not be kept either: a manifest is taken whole or not at all.
  const std::string kBodies[] = {
      R"({"categories": {"c": {"shots": [{"stem": "M1", "tag": "1"}, {"stem": 5, "tag": "2"}]}}})",
      R"({"categories": {"c": {"shots": [{"stem": "M1", "tag": "1", "deleted": "no"}]}}})",
      R"({"categories": {"c": {"category_dir": 3, "shots": [{"stem": "M1", "tag": "1"}]}}})",
      R"({"categories": [1]})",
      R"({"categories": {"c": {"shots": [{"stem": "M1", "tag": "1"}]}})",
  };
  for (const auto& body : kBodies) {
    SCOPED_TRACE(body);
    EventManifestTagIndex idx;
    WriteText(P("m/_tg_tags_categoria.json"), body);
    idx.LoadManifestFile(P("m/_tg_tags_categoria.json"));
    // M1 could enter by folder, category or stem, so all three tables have to stay empty.
    EXPECT_TRUE(idx.byDirStem.empty() && idx.byCatStem.empty() && idx.byStemOnly.empty());
  }
}

TEST_F(ManifestIndex, OversizedManifestIsNotRead) {
  std::string text = Manifest({{"c", "C", "", {{"BIG1", "1 Big"}}}});
  // Pads with blanks after the JSON to one byte past the limit. The document stays valid, so its
  // size is the only reason to refuse it.
  text.append(kMaxManifestBytes + 1 - text.size(), ' ');
  WriteText(P("_tg_tags_categoria.json"), text);
  idx_.LoadManifestFile(P("_tg_tags_categoria.json"));
  EXPECT_TRUE(idx_.byStemOnly.empty());
  // Cuts off one blank, which leaves exactly the limit.
  text.resize(kMaxManifestBytes);
  WriteText(P("_tg_tags_categoria.json"), text);
  idx_.LoadManifestFile(P("_tg_tags_categoria.json"));
  EXPECT_EQ(idx_.byStemOnly.count("BIG1"), 1u) << "at the limit it is read";
}

TEST_F(ManifestIndex, SameFolderAndStemInTwoCategoriesFollowsFileOrder) {
  // Categories in file order "zeta" then "alpha": the later one in the file wins, every run.
  const std::string text =
      R"({"categories": {"zeta": {"category_dir": ")" + P("Gara") +
      R"(", "shots": [{"stem": "S1", "tag": "1 Zeta"}]}, "alpha": {"category_dir": ")" + P("Gara") +
      R"(", "shots": [{"stem": "S1", "tag": "2 Alpha"}]}}})";
  // The text is written by hand so that the order of the categories is certain. In alphabetical
  // order alpha would come first and 1 Zeta would win, so the expected 2 Alpha shows that the
  // order of the file is followed.
  WriteText(P("_tg_tags_evento.json"), text);
  // A new index each time, so the result must not depend on the order in which a hash table
  // happens to give its entries.
  for (int run = 0; run < 5; ++run) {
    EventManifestTagIndex idx;
    idx.ScanRoots({root_});
    EXPECT_EQ(ResolveTagForFile(&idx, P("Gara/S1.jpg")), "2 Alpha");
  }
}

TEST_F(ManifestIndex, EachManifestLoadsOncePerScan) {
  WriteText(P("_tg_tags_categoria.json"), Manifest({{"c", "C", "", {{"O1", "1 Once"}}}}));
  // One folder given in three ways: plainly, with a slash at the end, and through a photo path
  // inside it.
  idx_.ScanRoots({root_, root_ + "/", P("O1.jpg")});
  EXPECT_EQ(idx_.ambigStems.size(), 0u);
  EXPECT_EQ(Resolve("O1.jpg"), "1 Once");
}

// The manifests kept between indexes take at most their bound in bytes, whatever they hold:
// categories count as shots do, and long names as short ones. A category with no shot gives no
// tag and is kept not at all, so a manifest of many empty categories takes next to nothing.
TEST_F(ManifestIndex, KeptManifestsStayWithinTheirBoundInBytesWhateverTheyHold) {
  // Repeated in the key and the name of a category, so the names make up most of each manifest and
  // a bound that counted entries alone would be far off.
  const std::string longName(120, 'n');
  struct Case {
    const char* name;
    int manifests, categories, shotsEach;
    size_t bound;  // room for one such manifest or more
  };
  // In the first case the names alone take at least 8 x 300 x 240 = 576,000 bytes in the files,
  // over twice the bound of 262,144, so older manifests have to give way. In the second the bound
  // is wide, and the check is that empty categories add almost nothing.
  const Case cases[] = {
      {"many categories of one shot and long names", 8, 300, 1, 256u << 10},
      {"categories without shots", 6, 3000, 0, 16u << 20},
  };
  // Counts on over both cases, so every manifest gets a folder of its own and none is answered
  // from an earlier one.
  int folder = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t kBound = c.bound;
    LimitManifestCacheForTesting(kBound);
    for (int m = 0; m < c.manifests; ++m, ++folder) {
      const std::string dir = P("f" + std::to_string(folder));
      // Written as text: a document of this many members is slow to build.
      std::string text = R"({"format":"tg-tags-1","categories":{)";
      for (int k = 0; k < c.categories; ++k) {
        if (k) text += ',';
        text += "\"k" + std::to_string(k) + longName + "\":{\"category_name\":\"" + longName +
                std::to_string(k) + "\",\"category_dir\":\"" + dir + "\",\"shots\":[";
        for (int i = 0; i < c.shotsEach; ++i) {
          // The stem holds the numbers of category and shot, so S5_0 is the first shot of the
          // sixth category.
          text += std::string(i ? "," : "") + "{\"stem\":\"S" + std::to_string(k) + "_" +
                  std::to_string(i) + "\",\"tag\":\"7 Verdi\"}";
        }
        text += "]}";
      }
      text += "}}";
      WriteText(dir + "/_tg_tags_evento.json", text);
      // Taken before the scan, so the growth caused by this one manifest can be measured below.
      const size_t before = ManifestCacheBytesForTesting();
      EventManifestTagIndex idx;
      idx.ScanRoots({dir});
      EXPECT_LE(ManifestCacheBytesForTesting(), kBound) << "after manifest " << m;
      if (c.shotsEach > 0) {
        // Keeping within the bound must not cost the index its answers: it is asked right after
        // the scan, whatever the store has kept.
        EXPECT_EQ(ResolveTagForFile(&idx, dir + "/S5_0.jpg"), "7 Verdi");
      } else {
        // Allows 1024 bytes for the manifest's own record, far less than its 3000 names of more
        // than 120 characters would need.
        EXPECT_LE(ManifestCacheBytesForTesting(), before + 1024) << "empty categories kept";
      }
    }
  }
  // The bound belongs to the shared store and not to an index, so it is set again here instead of
  // being left for the tests that follow.
  LimitManifestCacheForTesting(0);
}

}  // namespace
}  // namespace studio
