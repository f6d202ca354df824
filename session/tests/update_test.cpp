/*
 * Exercises the update checker end to end against a real TLS server on loopback, then its version,
 * link and JSON helpers on their own. The server issues itself a certificate through the openssl
 * command and answers with canned replies looked up by request path. A test registers a reply,
 * builds a checker aimed at that path and trusting the test CA, and compares the status that
 * CheckNow returns. One server is shared by the whole UpdateCheckTest suite, so replies stay
 * registered from one test to the next, and tests use different paths to stay independent.
 */
#include "session/update.h"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/subprocess.h"

namespace session {
namespace {

// A loopback HTTPS server whose certificate is signed by a CA made for this test run only.
class HttpsFixture {
 public:
  // Tests fill this by position as {status, body, location}, so reordering the members would break
  // those initialisers. An empty location means no Location header is sent.
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;
  };

  HttpsFixture() {
    // mkdtemp overwrites the XXXXXX in place, so the template has to be a writable string that
    // ends in exactly those characters.
    std::string tmpl =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/https.XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    const std::string ext = dir_ + "/ext.cnf";
    {
      // Clients reach the server by IP literal, which is matched against IP entries of
      // subjectAltName and not against the CN, so the certificate needs IP:127.0.0.1. The file
      // must be closed, and so flushed, before openssl reads it below.
      std::FILE* f = std::fopen(ext.c_str(), "w");
      std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n", f);
      std::fclose(f);
    }
    // The three commands depend on each other's output: first a self-signed CA, then a server key
    // with its signing request, then the request signed by that CA with the extensions from
    // ext.cnf.
    Run({"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         dir_ + "/ca.key",
         "-out",
         caFile(),
         "-days",
         "2",
         "-subj",
         "/CN=Korvane Test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", dir_ + "/srv.key", "-out", dir_ + "/srv.csr", "-subj", "/CN=localhost"});
    Run({"openssl", "x509", "-req", "-in", dir_ + "/srv.csr", "-CA", caFile(), "-CAkey",
         dir_ + "/ca.key", "-CAcreateserial", "-out", dir_ + "/srv.pem", "-days", "2", "-extfile",
         ext});

    server_ = std::make_unique<httplib::SSLServer>((dir_ + "/srv.pem").c_str(),
                                                   (dir_ + "/srv.key").c_str());
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before any branch, so slow, truncated and 404 answers count too, and a redirect
      // followed back to this server counts twice.
      requests_++;
      userAgent_ = req.get_header_value("User-Agent");
      accept_ = req.get_header_value("Accept");
      if (req.path == "/slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      // The body stops after the 10 bytes of {"version" and the provider returns false, so the
      // client has a 200 header and a Content-Length of 1000 that is never met. This path is built
      // in and needs no Set call.
      if (req.path == "/truncated") {
        // Promises 1000 bytes, sends 10 and drops the connection.
        res.set_content_provider(1000, "application/json",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write("{\"version\"", 10);
                                   return false;
                                 });
        return;
      }
      // Taken only after the /slow sleep, so a sleeping request does not block Set on the test
      // thread.
      std::lock_guard lock(mu_);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      res.set_content(it->second.body, "application/json");
    });
    // Binding comes before the thread starts so that port_ is known and URL() is usable as soon as
    // the constructor returns. The system picks a free port, which lets several runs share a
    // machine.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The loop after this waits for the accept loop to be up, so no test connects and no
    // destructor calls stop() before the server is listening.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~HttpsFixture() {
    // stop() makes listen_after_bind return, which lets join() finish. Destroying thread_ while it
    // is still joinable would terminate the process.
    server_->stop();
    thread_.join();
  }

  void Set(const std::string& path, Reply reply) {
    std::lock_guard lock(mu_);
    replies_[path] = std::move(reply);
  }
  std::string URL(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  int requests() const { return requests_; }
  std::string userAgent() const { return userAgent_; }
  std::string accept() const { return accept_; }

 private:
  // Returns void because the ASSERT macros expand to a plain return. argv[1] is the openssl
  // subcommand, such as req or x509, and shows in the failure message which step broke.
  static void Run(const std::vector<std::string>& argv) {
    auto out = base::RunAndCapture(argv);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->status, 0) << argv[1];
  }

  std::string dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  // Atomic because server threads increment it while the test thread reads it.
  std::atomic<int> requests_{0};
  std::string userAgent_;
  std::string accept_;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Set up once per suite, not per test, because generating keys and certificates means launching
  // openssl three times.
  static void SetUpTestSuite() { server_ = new HttpsFixture(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The callback captures this, so a checker must not outlive the test object that made it. The
  // default timeout is generous for loopback; only the time-out test shortens it.
  std::unique_ptr<UpdateChecker> Checker(const std::string& path, long timeoutMs = 5000) {
    UpdateCheckerOptions o;
    o.manifestURL = server_->URL(path);
    o.caFile = server_->caFile();
    o.timeoutMs = timeoutMs;
    return std::make_unique<UpdateChecker>(
        "1.0.0", [this] { changes_++; }, o);
  }

  static HttpsFixture* server_;
  // Starts at 0 in each test, since GoogleTest builds a new fixture object per test, while server_
  // is static and shared.
  int changes_ = 0;
};
HttpsFixture* UpdateCheckTest::server_ = nullptr;

// One message covers a time-out, an untrusted certificate, a refused redirect and an unreachable
// address, so tests using it cannot tell these causes apart.
constexpr const char* kNoConnection =
    "Connessione assente o server aggiornamenti non raggiungibile.";

TEST_F(UpdateCheckTest, ComparesTheDocumentWithOurVersion) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* kind;
    const char* latest;
    bool available;
    const char* error;
  };
  // Well-formed JSON of just over 300,000 bytes offering a newer version, so its size is the only
  // reason for it to be refused.
  const std::string big = R"({"version":"9.9.9","pad":")" + std::string(300000, 'x') + "\"}";
  // In the error rows latest falls back to the running 1.0.0 and nothing is offered. A version
  // that is missing or does not parse gets the version message, while bad JSON, a non-object or a
  // member of the wrong type gets the format message. The 500 row carries a valid 9.0 manifest to
  // show that the HTTP status outranks the body.
  const Case cases[] = {
      {"newer with a leading v", R"({"version":"v1.2"})", 200, "included_update", "1.2", true, ""},
      {"newer patch", R"({"version":" 1.0.1 "})", 200, "included_update", "1.0.1", true, ""},
      {"same", R"({"version":"1.0.0"})", 200, "up_to_date", "1.0.0", false, ""},
      {"pre-release of the same", R"({"version":"1.0.0-beta"})", 200, "up_to_date", "1.0.0-beta",
       false, ""},
      {"older", R"({"version":"0.9.9"})", 200, "up_to_date", "0.9.9", false, ""},
      {"one part", R"({"version":"2"})", 200, "error", "1.0.0", false,
       "Versione nel manifest non valida."},
      {"four parts", R"({"version":"1.2.3.4"})", 200, "error", "1.0.0", false,
       "Versione nel manifest non valida."},
      {"letters", R"({"version":"1.x"})", 200, "error", "1.0.0", false,
       "Versione nel manifest non valida."},
      {"no version", R"({})", 200, "error", "1.0.0", false, "Versione nel manifest non valida."},
      {"malformed", R"({"version": "1.2")", 200, "error", "1.0.0", false,
       "Formato manifest aggiornamenti non valido."},
      {"array", R"(["1.2"])", 200, "error", "1.0.0", false,
       "Formato manifest aggiornamenti non valido."},
      {"version of the wrong type", R"({"version": 2})", 200, "error", "1.0.0", false,
       "Formato manifest aggiornamenti non valido."},
      {"highlights of the wrong type", R"({"version":"2.0","highlights_it":[1]})", 200, "error",
       "1.0.0", false, "Formato manifest aggiornamenti non valido."},
      {"over the body cap", big, 200, "error", "1.0.0", false,
       "Formato manifest aggiornamenti non valido."},
      {"not found", "", 404, "error", "1.0.0", false,
       "Controllo aggiornamenti non disponibile (HTTP 404)."},
      {"server error", R"({"version":"9.0"})", 500, "error", "1.0.0", false,
       "Controllo aggiornamenti non disponibile (HTTP 500)."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/case" + std::to_string(n++) + "/korvane/version.json";
    server_->Set(path, {c.status, c.body, ""});
    auto checker = Checker(path);
    UpdateStatus s = checker->CheckNow();
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.latestVersion, c.latest);
    EXPECT_EQ(s.available, c.available);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.currentVersion, "1.0.0");
    // A UTC stamp such as 2026-12-16T09:00:00Z is 20 characters long: 10 for the date, 1 for T, 8
    // for the time and 1 for Z.
    EXPECT_EQ(s.checkedAt.size(), 20u) << s.checkedAt;
    // CheckNow also stores what it returns, so a later Status() must give an equal value.
    EXPECT_EQ(checker->Status(), s);
  }
  EXPECT_EQ(server_->accept(), "application/json");
  EXPECT_EQ(server_->userAgent(), "Korvane/1.0.0 (linux/amd64)");
}

TEST_F(UpdateCheckTest, KeepsOnlyHttpsLinksOfTheDocument) {
  // A plain http download link is dropped without failing the manifest, the padded date is trimmed
  // and the unknown member "extra" is ignored.
  server_->Set("/links", {200, R"({"version":"1.3.0","release_date":" 2026-12-01 ",
    "download_url":"http://example.com/dl","release_page_url":"https://example.com/notes",
    "highlights_it":["Più veloce"],"highlights_en":["Faster"],"extra":{"a":1}})",
                          ""});
  UpdateStatus s = Checker("/links")->CheckNow();
  EXPECT_EQ(s.kind, "included_update");
  EXPECT_EQ(s.releaseDate, "2026-12-01");
  EXPECT_EQ(s.downloadURL, "");
  EXPECT_EQ(s.releasePageURL, "https://example.com/notes");
  EXPECT_EQ(s.highlightsIt, std::vector<std::string>{"Più veloce"});
  EXPECT_EQ(s.highlightsEn, std::vector<std::string>{"Faster"});
  const std::string json = base::WriteJson(ToJson(s));
  EXPECT_EQ(json.find("download_url"), std::string::npos);
  EXPECT_EQ(json.find("\"error\""), std::string::npos);

  // Up to date: the release page stays, the download link and highlights do not.
  server_->Set("/links-same", {200, R"({"version":"1.0.0",
    "download_url":"https://example.com/dl","release_page_url":"https://example.com/notes",
    "highlights_it":["x"]})",
                               ""});
  UpdateStatus same = Checker("/links-same")->CheckNow();
  EXPECT_EQ(same.kind, "up_to_date");
  EXPECT_EQ(same.downloadURL, "");
  EXPECT_EQ(same.releasePageURL, "https://example.com/notes");
  EXPECT_TRUE(same.highlightsIt.empty());
}

TEST_F(UpdateCheckTest, RefusesPlainHttpAddressesAndRedirects) {
  server_->Set("/final", {200, R"({"version":"1.1"})", ""});
  server_->Set("/to-https", {302, "", server_->URL("/final")});
  EXPECT_EQ(Checker("/to-https")->CheckNow().latestVersion, "1.1");

  std::string plain = server_->URL("/final");
  // Swaps the five characters of "https" for "http" and keeps host, port and path, so only the
  // scheme differs from an address that works.
  plain.replace(0, 5, "http");
  server_->Set("/to-http", {302, "", plain});
  UpdateStatus redirected = Checker("/to-http")->CheckNow();
  EXPECT_EQ(redirected.kind, "error");
  EXPECT_EQ(redirected.error, kNoConnection);

  UpdateCheckerOptions o;
  o.manifestURL = plain;
  o.caFile = server_->caFile();
  const int before = server_->requests();
  UpdateStatus direct = UpdateChecker("1.0.0", nullptr, o).CheckNow();
  EXPECT_EQ(direct.kind, "error");
  // An http manifest address gets its own message, unlike the http redirect above, which is
  // reported as a failed connection.
  EXPECT_EQ(direct.error, "URL aggiornamenti non valido");
  EXPECT_EQ(server_->requests(), before);
}

TEST_F(UpdateCheckTest, ChecksTheServerCertificate) {
  server_->Set("/trusted", {200, R"({"version":"1.1"})", ""});
  UpdateCheckerOptions o;
  o.manifestURL = server_->URL("/trusted");  // our test CA is not handed over
  UpdateStatus s = UpdateChecker("1.0.0", nullptr, o).CheckNow();
  EXPECT_EQ(s.kind, "error");
  EXPECT_EQ(s.error, kNoConnection);
}

TEST_F(UpdateCheckTest, ReportsTimeOutsAndCutBodies) {
  server_->Set("/slow", {200, R"({"version":"1.1"})", ""});
  // The handler sleeps 1500 ms against a 300 ms limit, and the registered reply is valid, so only
  // the time-out can produce the error.
  EXPECT_EQ(Checker("/slow", 300)->CheckNow().error, kNoConnection);
  // Headers did arrive here, so a body cut short is reported as a read failure and not as a
  // missing connection.
  EXPECT_EQ(Checker("/truncated")->CheckNow().error, "Lettura risposta aggiornamenti fallita.");
}

TEST_F(UpdateCheckTest, CallsBackOnlyWhenTheOfferChanges) {
  server_->Set("/offer", {200, R"({"version":"1.2"})", ""});
  auto checker = Checker("/offer");
  EXPECT_TRUE(checker->CheckNow().available);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(checker->CheckNow().available);
  EXPECT_EQ(changes_, 1);

  // A failed check withdraws the offer without calling back. The next success is then a change
  // from nothing to 1.2, so the same version is announced again and the count goes from 1 to 2.
  server_->Set("/offer", {503, "", ""});
  UpdateStatus failed = checker->CheckNow();
  EXPECT_EQ(failed.kind, "error");
  EXPECT_FALSE(failed.available);
  EXPECT_EQ(changes_, 1);

  server_->Set("/offer", {200, R"({"version":"1.2"})", ""});
  EXPECT_TRUE(checker->CheckNow().available);
  EXPECT_EQ(changes_, 2);
}

TEST_F(UpdateCheckTest, BackgroundCheckRunsOnceAndEndsWithTheChecker) {
  server_->Set("/bg", {200, R"({"version":"1.0.0"})", ""});
  {
    auto checker = Checker("/bg");
    checker->StartBackgroundCheck();
    // Polls for at most 1000 x 20 ms, or 20 seconds, and stops as soon as the background check has
    // replaced the idle status.
    for (int i = 0; i < 1000 && checker->Status().kind == "idle"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(checker->Status().kind, "up_to_date");
  }
  // Read after the first checker is destroyed, so its requests are already in the count.
  // Destroying the second one at once must cancel its pending check, leaving the number unchanged.
  const int before = server_->requests();
  {
    auto checker = Checker("/bg");
    checker->StartBackgroundCheck();
  }  // gone before its check was due
  EXPECT_EQ(server_->requests(), before);
}

TEST(UpdateChecker, StartsIdle) {
  // A blank version falls back to 1.0.0, and a null callback is accepted. Construction alone
  // leaves the status idle, with no check time in the JSON.
  UpdateChecker checker("  ", nullptr, {"https://127.0.0.1:1/x", "", 5000});
  EXPECT_EQ(
      base::WriteJson(ToJson(checker.Status())),
      R"({"current_version":"1.0.0","latest_version":"1.0.0","available":false,"kind":"idle"})");
  UpdateChecker padded(" 1.0.0 ", nullptr, {"https://127.0.0.1:1/x", "", 5000});
  EXPECT_EQ(padded.Status().currentVersion, "1.0.0");
}

TEST(UpdateChecker, DefaultAddressNeverLeavesTheMachine) {
  // Clears any value inherited from the environment, which would otherwise replace the default
  // address.
  unsetenv(kUpdateURLEnv);
  auto checker = NewUpdateChecker("1.0.0", nullptr);
  EXPECT_EQ(checker->manifestURL(), kDefaultManifestURL);
  UpdateStatus s = checker->CheckNow();
  EXPECT_EQ(s.kind, "error");
  EXPECT_EQ(s.error, kNoConnection);
  EXPECT_FALSE(s.available);

  setenv(kUpdateURLEnv, " https://127.0.0.1:9/korvane/version.json ", 1);
  EXPECT_EQ(NewUpdateChecker("1.0.0", nullptr)->manifestURL(),
            "https://127.0.0.1:9/korvane/version.json");
  // A malformed address does not stop construction; it surfaces only as an error status from
  // CheckNow.
  setenv(kUpdateURLEnv, "not a url", 1);
  EXPECT_EQ(NewUpdateChecker("1.0.0", nullptr)->CheckNow().error, "URL aggiornamenti non valido");
  unsetenv(kUpdateURLEnv);
}

TEST(UpdateStatusJson, OmitsEmptyMembersAndKeepsOrder) {
  UpdateStatus s;
  s.currentVersion = "1.0.0";
  s.latestVersion = "1.2";
  s.releaseDate = "2026-12-01";
  s.available = true;
  s.kind = "included_update";
  s.downloadURL = "https://e.com/d";
  s.highlightsEn = {"a", "b"};
  s.checkedAt = "2026-12-16T09:00:00Z";
  // Compares the whole text, so member order matters. The unset release page, Italian highlights
  // and error are left out, whereas available is written even when false, as StartsIdle shows.
  EXPECT_EQ(base::WriteJson(ToJson(s)),
            R"({"current_version":"1.0.0","latest_version":"1.2","release_date":"2026-12-01",)"
            R"("available":true,"kind":"included_update","download_url":"https://e.com/d",)"
            R"("highlights_en":["a","b"],"checked_at":"2026-12-16T09:00:00Z"})");
}

TEST(SemVer, ParsesAndCompares) {
  struct Case {
    const char* text;
    bool valid;
    long long major, minor, patch;
  };
  // A missing patch counts as 0, leading v letters and spaces around parts are dropped, and a
  // suffix after - or + is ignored. The 20-digit number does not fit in 64 bits and must be
  // invalid, not wrap around.
  const Case cases[] = {
      {"1.2", true, 1, 2, 0},
      {"v1.2.3", true, 1, 2, 3},
      {"V2.0", true, 2, 0, 0},
      {"vV3.1", true, 3, 1, 0},
      {" 1.0.0-beta ", true, 1, 0, 0},
      {"1.0+build.7", true, 1, 0, 0},
      {"1. 2 .3", true, 1, 2, 3},
      {"2", false, 0, 0, 0},
      {"1.2.3.4", false, 0, 0, 0},
      {"1.x", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"-1.2", false, 0, 0, 0},
      {"1..2", false, 0, 0, 0},
      {"v", false, 0, 0, 0},
      {"99999999999999999999.1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SemVer v = parseSemVer(c.text);
    EXPECT_EQ(v.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(v.major, c.major);
      EXPECT_EQ(v.minor, c.minor);
      EXPECT_EQ(v.patch, c.patch);
    }
  }
  EXPECT_EQ(compareSemVer("1.2", "1.0.0"), 1);
  EXPECT_EQ(compareSemVer("1.0.0", "1.0"), 0);
  // Parts compare as numbers, so minor 9 is below 10 although "9" sorts after "1" as text.
  EXPECT_EQ(compareSemVer("1.9.9", "1.10"), -1);
  // An unparsable side compares as equal, so 0 does not prove that two versions match; check valid
  // first where that matters.
  EXPECT_EQ(compareSemVer("garbage", "1.0"), 0);
  EXPECT_EQ(compareSemVer("2.0", "garbage"), 0);
}

TEST(SafeHttpsUrl, KeepsOnlyWellFormedHttpsLinks) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Refusal is an empty string. Accepted links come back normalised: trimmed, with a lowercase
  // scheme and a "/" added when there is no path. A host is required, so a user name or port alone
  // is not enough.
  const Case cases[] = {
      {"https://example.com/notes", "https://example.com/notes"},
      {"  https://example.com/a?b=1#c ", "https://example.com/a?b=1#c"},
      {"HTTPS://example.com/x", "https://example.com/x"},
      {"http://example.com/", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"https://user@/path", ""},
      {"https://:443/path", ""},
      {"https://example.com", "https://example.com/"},
      {"", ""},
      {"ftp://example.com", ""},
      {"javascript:alert(1)", ""},
      {"https://exa mple.com/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safeHTTPSURL(c.in), c.want);
  }
}

}  // namespace
}  // namespace session
