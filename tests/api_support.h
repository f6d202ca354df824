#pragma once
// The real korvane program in a private HOME, driven through its local API: a stand-in
// camera-bridge that only waits for its input to close, and a stand-in xdg-open that records
// what the program asked the desktop to open (the first address is the page's, which gives the
// port).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "engine/image.h"
#include "engine/jpeg_encode.h"
#include "tests/road_support.h"

namespace api {

using namespace std::chrono_literals;

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

using road::Eventually;

// The regular files below `dir`, relative to it; none when it is missing.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  }
  return out;
}

// A JPEG of width x height: a gradient with a dark block (a subject the enhancement lifts).
inline std::string PhotoJpeg(int width, int height) {
  engine::Image img(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = img.at(x, y);
      const bool subject = x > width / 4 && x < width / 2 && y > height / 3;
      p[0] = static_cast<std::uint8_t>(subject ? 40 : x * 255 / width);
      p[1] = static_cast<std::uint8_t>(subject ? 30 : y * 255 / height);
      p[2] = static_cast<std::uint8_t>(subject ? 20 : 160);
    }
  }
  auto jpeg = engine::encodeJpeg(img, 85);
  return jpeg.ok() ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

// "FORMAT WxH" as ImageMagick's identify reads the bytes, "" when it cannot.
inline std::string Identify(const std::string& root, const std::string& bytes) {
  const std::string path = root + "/identify.img";
  WriteFile(path, bytes);
  auto out = base::RunAndCapture({"identify", "-format", "%m %wx%h", path}, true);
  return out.ok() && out->status == 0 ? out->out : "";
}

inline base::Json Parse(const httplib::Result& r) {
  if (!r) return base::Json();
  return base::ParseJson(r->body).value_or(base::Json());
}

// Sends `request` byte for byte (headers as written, the path as written) and returns the whole
// reply; the request should carry "Connection: close".
inline std::string RawRequest(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
      reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// The status code of a raw reply, 0 when there is none.
inline int RawStatus(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.substr(9, 3).c_str());
}

class KorvaneApp {
 public:
  // Makes the private HOME with a Master folder and settings that point at it.
  KorvaneApp() {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/api.XXXXXX";
    root = mkdtemp(tmpl.data());
    home = root + "/home";
    data = home + "/.config/Korvane";
    master = root + "/Gara/Master";
    base::MakeDirs(data);
    base::MakeDirs(master);
    base::MakeDirs(root + "/bin");
    WriteFile(root + "/bin/xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + root + "/opened'\n");
    chmod((root + "/bin/xdg-open").c_str(), 0755);
    WriteFile(root + "/bin/camera-bridge", "#!/bin/sh\nexec cat > /dev/null\n");
    chmod((root + "/bin/camera-bridge").c_str(), 0755);
    config = base::Json::object();
    config["cartella_remote"] = master;
    config["cartella_2000"] = root + "/Gara/2000";
    config["cartella_provini"] = root + "/Gara/Provini";
    config["migrated_mac_direct_v119"] = true;
  }

  ~KorvaneApp() {
    if (pid > 0 && !Running()) {
      std::cerr << "korvane ended on its own before the test stopped it: status " << exitStatus
                << std::endl;
    }
    if (pid > 0) Stop();
  }

  // Starts the program with `config` as its settings file and waits for its server.
  bool Start() {
    WriteFile(data + "/config_tethering.json",
              configText.empty() ? base::WriteJson(config) : configText);
    pid = fork();
    if (pid == 0) {
      // Relative paths would name folders of the private root.
      if (chdir(root.c_str()) != 0) _exit(126);
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("TG_CAMERA_BRIDGE", (root + "/bin/camera-bridge").c_str(), 1);
      setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
      // The update check never leaves the machine: nothing listens on port 9 here.
      setenv("KORVANE_UPDATE_URL", "https://127.0.0.1:9/korvane/version.json", 1);
      execl(KORVANE_BIN, KORVANE_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return false;
    const bool up = Eventually([&] {
      const std::string opened = Slurp(root + "/opened");
      const auto eol = opened.find('\n');
      if (eol == std::string::npos) return false;
      port = std::stoi(opened.substr(opened.rfind(':', eol) + 1));
      return true;
    });
    return up && port > 0;
  }

  // SIGTERM, then the exit status.
  int Stop() {
    kill(pid, SIGTERM);
    return Wait();
  }

  int Wait() {
    if (pid > 0) {
      waitpid(pid, &exitStatus, 0);
      pid = -1;
    }
    return exitStatus;
  }

  // False once the program has ended (its status is then kept for Wait).
  bool Running() {
    if (pid <= 0) return false;
    if (waitpid(pid, &exitStatus, WNOHANG) == 0) return true;
    pid = -1;
    return false;
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(120, 0);
    return c;
  }

  base::Json Post(const std::string& path, const base::Json& body) const {
    return Kept("POST " + path, Client().Post(path, base::WriteJson(body), "application/json"));
  }

  base::Json Get(const std::string& path) const { return Kept("GET " + path, Client().Get(path)); }

  // Why the last Post or Get that gave nothing did so (no reply, or a reply that is not JSON),
  // and whether the program still runs.
  std::string LastFailure() {
    std::string why;
    {
      std::lock_guard lock(failureMu_);
      why = lastFailure_;
    }
    if (Running()) return why + "; the program runs";
    const int status = exitStatus;
    return why + "; the program has ended: " +
           (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(WEXITSTATUS(status)));
  }

  base::Json SavedConfig() const {
    return base::ParseJson(Slurp(data + "/config_tethering.json")).value_or(base::Json());
  }

  // What the program handed to the desktop, after the page's own address.
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::istringstream in(Slurp(root + "/opened"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  std::string root, home, data, master;
  base::Json config;
  // When set, the settings file's bytes in place of `config`.
  std::string configText;
  pid_t pid = -1;
  int exitStatus = 0;
  int port = 0;

 private:
  // The reply as JSON; when there is none, notes why for LastFailure.
  base::Json Kept(const std::string& request, const httplib::Result& r) const {
    std::optional<base::Json> body;
    if (r) body = base::ParseJson(r->body);
    if (body) return *std::move(body);
    std::lock_guard lock(failureMu_);
    lastFailure_ =
        r ? request + ": HTTP " + std::to_string(r->status) + " " + r->body.substr(0, 200)
          : request + ": no reply (" + httplib::to_string(r.error()) + ")";
    std::cerr << lastFailure_ << std::endl;
    return base::Json();
  }

  mutable std::mutex failureMu_;
  mutable std::string lastFailure_;
};

// Asks the program to quit while a job writes into `outputs`, confirms the forced quit, and
// checks that it ended in order: status 0, no forced end in the log, and far fewer than `photos`
// outputs (the job stopped when asked), each whole.
inline void ExpectAConfirmedQuitEndsInOrder(KorvaneApp& app, const std::string& outputs,
                                            std::size_t photos) {
  base::Json r = app.Post("/api/shutdown", base::Json::object());
  EXPECT_EQ(r["busy"], true) << "asked first, while the job runs; " << app.LastFailure();
  r = app.Post("/api/shutdown", {{"force", true}});
  ASSERT_EQ(r["ok"], true) << r << app.LastFailure();
  const int status = app.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = Slurp(app.data + "/tethering_mac.log");
  EXPECT_EQ(log.find("Chiusura forzata"), std::string::npos) << log;
  const std::vector<std::string> written = FilesBelow(outputs);
  EXPECT_LT(written.size(), photos / 2) << "the job stopped when asked";
  for (const std::string& name : written) {
    EXPECT_TRUE(name.ends_with(".jpg") && name.front() != '.') << name << ": left half-written";
  }
}

}  // namespace api
