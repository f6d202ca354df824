/*
 * Exercises the program from end to end inside a temporary folder: built-in assets and list
 * readers first, then a real server driven over HTTP through tagging, previews and both exports.
 * The steps run in a fixed order, because later ones use the files, folders and loaded list that
 * earlier ones left behind. The first mismatch throws, and unwinding stops the server and removes
 * the folder before the entry point turns the failure into exit code 2. The photo's hash, taken at
 * the start, is compared at the very end to show that the original was left alone.
 */
#include "app/self_test.h"

#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/self_test_fixtures.h"
#include "app/server.h"
#include "app/web_assets.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/paths.h"
#include "engine/decode.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/look_table.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"
#include "engine/tag_store.h"
#include "session/app_state.h"
#include "session/config.h"
#include "session/excel_reader.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The first failed check; it never leaves this file.
struct CheckFailed {
  std::string message;
};

// Code after a call may rely on the condition, for instance by dereferencing a result just
// checked. The message is built before the call even when the check passes, so its expressions
// must be valid in both outcomes.
void Check(bool ok, const std::string& message) {
  if (!ok) throw CheckFailed{message};
}

// The result is cut at 511 characters. Arguments go through C varargs, so a std::string must be
// passed as c_str().
std::string Printf(const char* format, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// An empty file is a success with empty text. After a read error the bytes read so far are still
// returned, so callers have to look at ok and not at the text.
std::string ReadFile(const std::string& path, bool* ok) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  if (f == nullptr) return text;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  *ok = std::ferror(f) == 0;
  std::fclose(f);
  return text;
}

void WriteFile(const std::string& path, std::string_view bytes, const std::string& what) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may only reach the disk on closing, so a full disk can show up here after
  // fwrite has reported success.
  if (f != nullptr && std::fclose(f) != 0) Check(false, what + " failed");
  Check(ok && ::chmod(path.c_str(), 0644) == 0, what + " failed");
}

// The folder the run works in, removed however the run ends.
class TempFolder {
 public:
  // mkdtemp fills in the X characters in place, so pattern holds the real name afterwards. On
  // failure path_ stays empty, which Run checks before it builds any path from it.
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        base::JoinPath(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "tg_teth_selftest_XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // The error_code form keeps remove_all from reporting a failed removal by throwing; an
    // exception leaving this destructor would end the program, hiding the failed check being
    // unwound.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Each request must come back with status 200 or the run ends. A refusal sent as 200 with "ok"
// false passes here, so callers still check the body.
class ApiClient {
 public:
  explicit ApiClient(int port) : client_("127.0.0.1", port) {
    // Exports and previews run slowly under a sanitizer build; these only bound a stuck server.
    client_.set_read_timeout(std::chrono::seconds(120));
    client_.set_connection_timeout(std::chrono::seconds(10));
  }

  base::Json GetJSON(const std::string& path) {
    auto res = client_.Get(path);
    Check(res && res->status == 200, Printf("GET %s failed: %s", path.c_str(), Why(res).c_str()));
    return Decode(res->body);
  }

  base::Json PostJSON(const std::string& path, const base::Json& value) {
    auto res = client_.Post(path, value.dump(), "application/json");
    Check(res && res->status == 200, Printf("POST %s failed: %s", path.c_str(), Why(res).c_str()));
    return Decode(res->body);
  }

  struct Preview {
    engine::Image image;
    httplib::Headers headers;
    std::string body;
  };

  // Asks for the fixed sample photo and returns the decoded image together with the raw body,
  // because the proof check needs the encoded size as well as the dimensions.
  Preview EnhancePreview(const char* preset, int wm) {
    const std::string path =
        Printf("/api/photo/enhance-preview?file=DSC00100.JPG&preset=%s&wm=%d", preset, wm);
    auto res = client_.Get(path);
    Check(res && res->status == 200, Printf("enhance-preview %s wm=%d failed", preset, wm));
    const auto* data = reinterpret_cast<const std::uint8_t*>(res->body.data());
    auto image = engine::DecodeImageBytes({data, res->body.size()});
    Check(image.ok(), "preview decode failed");
    return {std::move(*image), res->headers, res->body};
  }

 private:
  static std::string Why(const httplib::Result& res) {
    // An empty result means that no reply arrived at all, so there is no status to read; this test
    // has to come first.
    if (!res) return httplib::to_string(res.error());
    return "status " + std::to_string(res->status);
  }

  static base::Json Decode(const std::string& body) { return base::ParseJsonObjectOrEmpty(body); }

  httplib::Client client_;
};

// A missing header reads as an empty string, which fails the text comparisons and becomes 0
// through atoi.
std::string Header(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Only a real JSON true counts: a missing key, the number 1 or the string "true" all give false.
bool IsTrue(const base::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string Text(const base::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Puts a parsed list on one line for a failure message: two columns and one row with index 0 and
// label A give "{Columns:2 Rows:[{Index:0 Label:A}]}".
std::string TableText(const base::Result<session::ExcelTable>& table) {
  if (!table.ok()) return "{}";
  std::string rows;
  for (const auto& row : table->Rows) {
    rows += (rows.empty() ? "" : " ") + std::string("{Index:") + std::to_string(row.Index) +
            " Label:" + row.Label + "}";
  }
  return "{Columns:" + std::to_string(table->Columns.size()) + " Rows:[" + rows + "]}";
}

// The list must hold exactly one row with the expected label, so a header taken for data fails as
// well. The size is tested before Rows[0] is touched.
void CheckList(const std::string& path, const std::string& label, const std::string& failure,
               bool withDetails) {
  auto table = session::LoadCompetitorsTable(path);
  const bool ok = table.ok() && table->Rows.size() == 1 && table->Rows[0].Label == label;
  Check(ok, withDetails ? Printf("%s: %s err=%s", failure.c_str(), TableText(table).c_str(),
                                 table.error().c_str())
                        : failure);
}

// This is the label the list reader is expected to build from the three cells. Run also compares
// it with the tags read back from photos and exports, so a change of separator has to be made on
// both sides.
std::string SampleLabel(const char* bib) {
  return std::string(bib) + " | " + kSampleRider + " | " + kSampleHorse;
}

// The synthetic photo as a camera would write it: JPEG with a camera's EXIF.
std::string MakeSourceJpeg() {
  // The long side of 2600 exceeds both export sizes, 2000 and 600, so the exports have to shrink
  // the photo to pass their dimension checks.
  constexpr int kW = 2600, kH = 1733;
  auto jpeg = engine::encodeJpeg(makeArenaTestPhoto(kW, kH), 92);
  Check(jpeg.ok(), "synthetic photo encoding failed: " + jpeg.error());
  engine::ExtractedMetadata camera;
  camera.IFD0Strings[engine::tiff_tag::kMake] = "SONY";
  camera.IFD0Strings[engine::tiff_tag::kModel] = "ILCE-9M3";
  camera.ExifShorts[34855] = 1600;
  const engine::Bytes exif = engine::BuildExifApp1Payload(&camera, kW, kH, true, "Ostrana",
                                                          "\xC2\xA9 Ostrana", "", "exif_desc", 1);
  // The metadata is put into the finished JPEG, so the pixels are encoded only once.
  const engine::Bytes out = engine::ReplaceJpegMetadataSegments(*jpeg, exif, {}, {});
  return std::string(out.begin(), out.end());
}

// An environment whose home (and so desktop) lies inside the run's folder.
base::UserEnv TestEnv(const std::string& home) {
  base::UserEnv env;
  // Every variable except HOME reads as empty, so the user's own environment cannot steer the
  // state under test. The lambdas hold copies of home and stay valid after this function returns.
  env.getenv = [home](const char* name) {
    return std::string_view(name) == "HOME" ? home : std::string();
  };
  env.accountHome = [home] { return home; };
  return env;
}

// Checks an exported file's byte size, its longer side and its race tag, in that order. The
// invalid format must take a string and then a size_t, and dims one string; they arrive as
// parameters, so the compiler may not catch a mismatch.
void CheckExport(const std::string& path, std::int64_t maxBytes, int side,
                 const std::string& label, const char* invalid, const char* dims,
                 const char* tagMissing) {
  bool readable = false;
  const std::string bytes = ReadFile(path, &readable);
  Check(readable && static_cast<std::int64_t>(bytes.size()) <= maxBytes,
        Printf(invalid, readable ? "<nil>" : "file not readable", bytes.size()));
  auto config = engine::decodeImageConfigFile(path);
  // An unreadable image counts as side 0, which matches no expected size, so the next check
  // reports the decoding error.
  const int larger = config.ok() ? std::max(config->width, config->height) : 0;
  Check(larger == side,
        Printf(dims, config.ok() ? Printf("{Width:%d Height:%d}", config->width, config->height).c_str()
                                 : config.error().c_str()));
  Check(engine::ReadExistingTag(path) == label, tagMissing);
}

void Run(const TempFolder& temp) {
  // 1-2: what is built into the program.
  const std::string_view page = IndexHtml();
  Check(page.size() > 10000 && page.find("v1.0.0") != std::string_view::npos,
        "embedded UI HTML invalid or wrong version");
  Check(LogoPng().size() > 1000 && FaviconIco().size() > 1000, "embedded icons missing");
  // The table has to be loaded before it is sampled. Mid grey must come out as grey: with a
  // tolerance of 0.002 per channel, 0.501 passes and 0.503 fails.
  engine::ensureTalvexLutLoaded();
  Check(engine::IsTalvexLutReady(), "embedded Talvex LUT not ready");
  const engine::RgbF grey = engine::EvalTalvexLut(0.5f, 0.5f, 0.5f);
  Check(std::fabs(grey.r - 0.5f) <= 0.002f && std::fabs(grey.g - 0.5f) <= 0.002f &&
            std::fabs(grey.b - 0.5f) <= 0.002f,
        "LUT neutral shift");

  // 3-6: the folder, the lists and the Master folder.
  Check(!temp.path().empty(), "mkdtemp failed");
  const std::string root = temp.path();
  const std::string userData = base::JoinPath(root, "userdata");
  const std::string master = base::JoinPath(root, "remote");
  const std::string out2000 = base::JoinPath(root, "out_2000");
  const std::string outProvini = base::JoinPath(root, "out_provini");
  Check(::mkdir(userData.c_str(), 0755) == 0 && ::mkdir(master.c_str(), 0755) == 0,
        "mkdir failed");

  const std::string xlsx = base::JoinPath(root, "gara.xlsx");
  const std::string label = SampleLabel("104");
  Check(createMinimalXlsx(xlsx).ok(), "createMinimalXlsx failed");
  CheckList(xlsx, label, "xlsx parse mismatch", true);
  // The same rider and horse under another bib, separated by semicolons, test the text reader
  // apart from the workbook reader.
  const std::string csv = base::JoinPath(root, "gara.csv");
  WriteFile(csv,
            std::string("Pettorale;Cavaliere;Cavallo\n207;") + kSampleRider + ";" + kSampleHorse +
                "\n",
            "csv write");
  CheckList(csv, SampleLabel("207"), "csv parse mismatch", false);

  const std::string source = MakeSourceJpeg();
  const std::string jpegPath = base::JoinPath(master, "DSC00100.JPG");
  const std::string rawPath = base::JoinPath(master, "DSC00101.ARW");
  WriteFile(jpegPath, source, "photo write");
  // The explicit length of 19, four bytes of prefix and 15 of text, is needed because the embedded
  // zero byte would end an ordinary C string after three characters.
  WriteFile(rawPath, std::string_view("II*\0fake-raw-header", 19), "raw write");
  // A third file whose name only looks like a photo's. The state must leave it out, which is why
  // two photos are expected later.
  WriteFile(base::JoinPath(master, "._DSC00100.JPG"), std::string(4096, '\0'), "companion write");
  const std::string sourceSha = base::Sha256Hex(source);

  // 7: the real state and server. Its own settings keep the camera link off, so camera-bridge
  // never starts, and name the Master folder, so the user's default one is never made.
  session::AppConfig config = session::DefaultAppConfig();
  config.cartellaRemote = master;
  config.directTetherEnabled = false;
  // The settings must be on disk before the state is created, since the state receives only the
  // folder and not this config object.
  Check(engine::atomicWriteFile(base::JoinPath(userData, session::kConfigFileName),
                                session::ConfigToJson(config).dump(2), 0644)
            .ok(),
        "settings write failed");
  auto state = session::NewAppState(userData, root, TestEnv(root));
  // Port 0 lets the system choose a free port, so a copy already running does not get in the way;
  // the real number is read back through port().
  auto server = StartHTTPServer(*state, 0);
  Check(server.ok() && (*server)->port() > 0,
        Printf("StartHTTPServer failed: %s", server.ok() ? "<nil>" : server.error().c_str()));
  // The server goes before the state it serves, also when a check below fails.
  struct StopServer {
    HttpServer& server;
    ~StopServer() { server.Shutdown(); }
  } stopServer{**server};
  ApiClient api((*server)->port());

  // 8-13: the page's own calls.
  auto ping = api.GetJSON("/api/ping");
  Check(IsTrue(ping, "ok") && Text(ping, "app_version") == "1.0.0", "ping mismatch");
  // Neither output folder has been created by the run at this point; the export checks later look
  // for their files there.
  auto folders = api.PostJSON("/api/set-folders", {{"cartella_remote", master},
                                                   {"cartella_2000", out2000},
                                                   {"cartella_provini", outProvini}});
  Check(IsTrue(folders, "ok"), "set-folders failed");
  auto list = api.PostJSON("/api/excel/load", {{"path", xlsx}});
  Check(IsTrue(list, "ok") && list.value("count", base::Json()) == 1, "api/excel/load failed");
  auto fullState = api.GetJSON("/api/state");
  auto photos = fullState.find("photos");
  Check(photos != fullState.end() && photos->is_array(), "state has no list of photos");
  Check(photos->size() == 2, Printf("expected 2 real files, got %d", static_cast<int>(photos->size())));

  // No "tag_text" is sent, so the expected label has to come from the list loaded above.
  auto rawTag = api.PostJSON("/api/tag", {{"files", base::Json::array({"DSC00101.ARW"})}, {"advance_excel", true}});
  Check(IsTrue(rawTag, "ok") && Text(rawTag, "tag") == label, "api/tag failed");
  Check(engine::ReadExistingTag(rawPath) == label, "XMP tag readback failed");
  // Here the text is given outright and the list is told not to advance, which covers the other
  // way of tagging.
  auto jpegTag = api.PostJSON(
      "/api/tag", {{"files", base::Json::array({"DSC00100.JPG"})}, {"tag_text", label}, {"advance_excel", false}});
  Check(IsTrue(jpegTag, "ok") && engine::ReadExistingTag(jpegPath) == label, "JPEG tag failed");
  // Puts the first bytes back in case tagging rewrote the photo, since the last step compares it
  // with sourceSha. The label expected in the exports must then come from somewhere other than
  // these bytes.
  WriteFile(jpegPath, source, "photo restore");

  // 14-16: previews.
  auto off = api.EnhancePreview("off", 0);
  auto low = api.EnhancePreview("low", 0);
  auto medium = api.EnhancePreview("medium", 0);
  Check(Header(off.headers, "X-Preview-Mode") == "stage_enhance" &&
            Header(off.headers, "X-Enhance-Preset") == "off",
        "stage preview headers mismatch");
  // A request for "medium" must be answered as "low" too.
  Check(Header(low.headers, "X-Enhance-Preset") == "low" &&
            Header(medium.headers, "X-Enhance-Preset") == "low",
        "expected low optimization normalization");
  // Both measurements use bounds taken from the "off" picture, so they compare the same area as
  // long as the two previews have equal size. The gain must be more than 2: from 100.0, a mean of
  // 102.0 fails and 102.1 passes.
  const int w = off.image.width, h = off.image.height;
  const double before = measureMeanLum(off.image, w / 5, h / 3, w / 2, h * 72 / 100);
  const double after = measureMeanLum(low.image, w / 5, h / 3, w / 2, h * 72 / 100);
  Check(after - before > 2, Printf("preview low optimization failed: %.1f -> %.1f", before, after));
  auto proof = api.EnhancePreview("low", 1);
  Check(Header(proof.headers, "X-Preview-Mode") == "provino_wm" && proof.body.size() <= 61440,
        "provino_wm preview size/header invalid");
  // The size is tested twice, in the headers and in the decoded picture, so headers that disagree
  // with the image fail. The photo is wider than tall, hence the 600 on the width.
  const int side = std::max(std::atoi(Header(proof.headers, "X-Image-Width").c_str()),
                            std::atoi(Header(proof.headers, "X-Image-Height").c_str()));
  Check(side == 600 && proof.image.width == 600, "provino_wm dimension invalid");

  // 17-20: both exports.
  Check(IsTrue(api.PostJSON("/api/export/jpeg2000", {{"files", base::Json::array({"DSC00100.JPG"})}}), "ok"),
        "export 2000 start failed");
  // Started without waiting for the first export, so the two jobs may overlap.
  Check(IsTrue(api.PostJSON("/api/export/provini",
                            {{"files", base::Json::array({"DSC00100.JPG"})}, {"enhancement_preset", "medium"}}),
               "ok"),
        "export provini start failed");
  // Running out of time is not a failure by itself: the loop just ends, and a missing or
  // incomplete file fails the export checks below.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    auto beat = api.PostJSON("/api/heartbeat", base::Json::object());
    auto running = [&beat](const char* job) {
      auto it = beat.find(job);
      // A job that is missing from the reply, or is not an object, counts as still running, so an
      // odd reply leads to more polling and not to checking files too early.
      return it == beat.end() || !it->is_object() || IsTrue(*it, "running");
    };
    if (!running("job_2000") && !running("job_provini")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The limits are in bytes: 1048576 is 1 MiB for the large copy, and 61440 is 60 KiB for the
  // proof, the same bound as for its preview.
  CheckExport(base::JoinPath(out2000, "DSC00100.jpg"), 1048576, 2000, label,
              "2000px export invalid: err=%s len=%zu", "2000px dims mismatch: %s",
              "2000px exported JPEG missing race tag");
  CheckExport(base::JoinPath(outProvini, "DSC00100.jpg"), 61440, 600, label,
              "provino export invalid: err=%s len=%zu", "provino dims mismatch: %s",
              "provino exported JPEG missing race tag");

  // 21: the original never changes.
  bool readable = false;
  // The left side of && is fully evaluated first, so readable is already set by ReadFile when it
  // is tested.
  Check(base::Sha256Hex(ReadFile(jpegPath, &readable)) == sourceSha && readable,
        "original file modified!");
}

}  // namespace

// Returns 0 when every check held and 2 otherwise. CheckFailed does not derive from
// std::exception, so it needs its own handler.
int runSelfTest() {
  try {
    // Declared inside the try block so that the folder is already gone when a handler prints the
    // failure.
    TempFolder temp;
    Run(temp);
  } catch (const CheckFailed& failed) {
    std::fprintf(stderr, "ASSERTION FAILED: %s\n", failed.message.c_str());
    return 2;
  } catch (const std::exception& e) {
    // A reply of an unexpected shape (a JSON member of another type) ends the run the same way.
    std::fprintf(stderr, "ASSERTION FAILED: unexpected reply: %s\n", e.what());
    return 2;
  }
  std::printf("%s\n", kSelfTestPassed);
  std::fflush(stdout);
  return 0;
}

}  // namespace app
