// The Korvane window on a private X display: window, menu accelerators, pick dialog, drops,
// page calls and every way of quitting. The program runs with a spy script in its page that
// reports the page's calls to a loopback sink in this test.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "engine/image.h"
#include "engine/jpeg_encode.h"
#include "engine/metadata_reader.h"
#include "engine/tests/tiff_fixture.h"

// What a window manager sends when the operator closes window `id` (x_close.cpp).
bool SendDeleteWindow(const std::string& id);

namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Korvane by Ostrana v1.0.0";
// Generous bounds for a loaded machine; they only keep a broken run from hanging.
constexpr auto kPatience = 300s;
// A first page that has not painted by then will not paint (see Start).
constexpr auto kFirstPaint = 120s;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The start of a page script: report(kind, data) sends one event to the sink at `sinkPort`.
std::string ReporterScript(int sinkPort) {
  return R"JS(
  const sink = 'http://127.0.0.1:)JS" +
         std::to_string(sinkPort) + R"JS(/ev';
  let seq = 0;
  // Requests may overtake each other: the sequence number keeps the order of the calls.
  function report(kind, data) {
    fetch(sink, { method: 'POST', mode: 'no-cors', keepalive: true,
                  body: JSON.stringify({ seq: seq++, kind: kind, data: data,
                                         href: location.href }) });
  }
)JS";
}

// The spy: replaces the page's functions once the page has loaded, reports every call, and
// keeps one value in local storage. It hides the page and shows one marker square, so the
// screenshot shows the window's own background around the marker.
std::string SpyScript(int sinkPort) {
  return "(function () {" + ReporterScript(sinkPort) + R"JS(
  function install() {
    window.sfShortcut = function (id) { report('shortcut', id); };
    window.onNativeDropPaths = function (paths) { report('drop', paths); };
    window.refreshState = function () { report('refresh', null); };
    window.onLiveCameraDownload = function (s) { report('download', s); };
  }
  addEventListener('load', function () {
    install();
    const kept = localStorage.getItem('korvane_probe');
    localStorage.setItem('korvane_probe', 'kept');
    for (const el of [document.documentElement, document.body]) {
      el.style.setProperty('background', 'transparent', 'important');
    }
    document.body.style.setProperty('visibility', 'hidden', 'important');
    const m = document.createElement('div');
    m.style.cssText = 'position:fixed;right:0;bottom:0;width:80px;height:80px;' +
                      'background:rgb(200,30,60);visibility:visible;z-index:2147483647';
    document.documentElement.appendChild(m);
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { report('ready', kept); });
    });
  });
})();
)JS";
}

// The page as the operator sees it, with a reporter: once the session's photos are in the
// filmstrip it reports "ready"; then every change of the selection pill ("selection"); `look`
// reports where elements are and what the page paints them with; `field` what a text field
// holds selected.
std::string LookScript(int sinkPort) {
  return "(function () {" + ReporterScript(sinkPort) + R"JS(
  window.korvaneLook = function (ids) {
    const out = { innerHeight: innerHeight, items: {} };
    for (const id of ids) {
      const n = document.getElementById(id);
      const r = n.getBoundingClientRect();
      out.items[id] = { x: r.left, y: r.top, w: r.width, h: r.height,
                        bg: getComputedStyle(n).backgroundColor,
                        whole: n.scrollWidth <= n.clientWidth };
    }
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { report('look', out); });
    });
  };
  // The layout faults an operator would see: side panels that scroll sideways, toolbars not
  // wholly inside the window, the competitor list out of reach, catalogue badges that meet.
  function measureLayout() {
    const out = { innerWidth: innerWidth, innerHeight: innerHeight, sideways: [], outside: [],
                  listReachable: false, clashes: [], panel: null,
                  cards: document.querySelectorAll('#viewerGrid .vcard').length };
    for (const n of document.querySelectorAll('.panel-left, .rail-right, .wm-left')) {
      if (n.clientWidth > 0 && n.scrollWidth > n.clientWidth) {
        out.sideways.push(n.className + ' ' + n.scrollWidth + ' > ' + n.clientWidth);
      }
    }
    const left = document.querySelector('.panel-left');
    if (left.clientWidth > 0) {
      const r = left.getBoundingClientRect();
      out.panel = { x: r.left, y: r.top, w: left.clientWidth, h: r.height };
    }
    out.toolbarRows = {};
    for (const id of ['stageToolbar', 'viewerToolbar']) {
      const bar = document.getElementById(id);
      const r = bar.getBoundingClientRect();
      if (!r.width) continue;
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        out.outside.push(id);
      }
      // Rows of controls, hidden ones that keep their place included: a control whose top is
      // below the bottom of the row so far starts another.
      let rows = 0, bottom = -Infinity;
      const controls = [...bar.querySelectorAll('*')].filter(n => n.parentElement === bar ||
        n.parentElement.classList.contains('vt-group'));
      for (const b of controls.map(n => n.getBoundingClientRect()).filter(b => b.width > 0)
                              .sort((a, b) => a.top - b.top)) {
        if (b.top >= bottom - 0.5) { rows++; bottom = b.bottom; }
        else bottom = Math.max(bottom, b.bottom);
      }
      out.toolbarRows[id] = rows;
    }
    out.hud = { exifLine: document.getElementById('exifLine').textContent, cut: [] };
    for (const id of ['exifLine', 'hudTag']) {
      const n = document.getElementById(id);
      if (!(n.clientWidth > 0) || n.scrollWidth > n.clientWidth) out.hud.cut.push(id);
    }
    const list = document.getElementById('cardList');
    if (list.getBoundingClientRect().width) {
      const rail = list.closest('.rail-right');
      const keep = rail.scrollTop;
      list.scrollIntoView({ block: 'nearest' });
      const r = list.getBoundingClientRect();
      const box = rail.getBoundingClientRect();
      out.listReachable = r.top >= box.top - 0.5 && r.top < box.bottom && r.top < innerHeight;
      rail.scrollTop = keep;
    }
    // The competitor list: a list of a few columns fits its sheet, and a name cut short ends in
    // an ellipsis (its clipping box says so), as the operator reads it.
    const sheet = document.getElementById('excelSheet');
    out.sheet = { rows: sheet.querySelectorAll('tbody tr').length, width: sheet.scrollWidth,
                  room: sheet.clientWidth, bare: [] };
    // Headers and bibs cut: their text laid out past the inside of their cell (an ellipsis, or
    // lines hidden below it).
    out.sheet.cut = [];
    const headers = [...sheet.querySelectorAll('thead th')];
    const bibs = [...sheet.querySelectorAll('tbody td')].filter(td => /^\d+$/.test(td.textContent));
    for (const cell of [...headers, ...bibs]) {
      const range = document.createRange();
      range.selectNodeContents(cell);
      const text = range.getBoundingClientRect();
      const box = cell.getBoundingClientRect();
      const style = getComputedStyle(cell);
      if (text.right > box.right - parseFloat(style.paddingRight) + 0.5 ||
          text.bottom > box.bottom - parseFloat(style.paddingBottom) + 0.5) {
        out.sheet.cut.push(cell.textContent);
      }
    }
    out.sheet.last = (sheet.querySelector('tbody tr:last-child td:nth-child(2)') || {}).textContent;
    for (const cell of sheet.querySelectorAll('th, td')) {
      for (const n of [cell, ...cell.querySelectorAll('*')]) {
        const style = getComputedStyle(n);
        if (n.scrollWidth > n.clientWidth + 1 && style.overflowX !== 'visible' &&
            style.textOverflow !== 'ellipsis') {
          out.sheet.bare.push(cell.textContent);
        }
      }
    }
    for (const card of document.querySelectorAll('#viewerGrid .vcard')) {
      const c = card.getBoundingClientRect();
      const parts = ['vc-num', 'vc-name', 'vc-stars', 'vc-btns', 'vc-subject', 'vc-cat', 'vc-rej']
        .map(k => [k, card.querySelector('.' + k)])
        .filter(p => p[1] && p[1].textContent && getComputedStyle(p[1]).display !== 'none')
        .map(p => [p[0], p[1].getBoundingClientRect()]);
      for (const [k, r] of parts) {
        if (r.left < c.left || r.right > c.right || r.top < c.top || r.bottom > c.bottom) {
          out.clashes.push(card.dataset.rel + ' ' + k + ' outside');
        }
      }
      for (let i = 0; i < parts.length; i++) {
        for (let j = i + 1; j < parts.length; j++) {
          const a = parts[i][1], b = parts[j][1];
          if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
            out.clashes.push(card.dataset.rel + ' ' + parts[i][0] + '/' + parts[j][0]);
          }
        }
      }
    }
    return out;
  }
  // Measured once the page has drawn the window's size, as the operator sees it.
  window.korvaneLayout = function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { report('layout', measureLayout()); });
    });
  };
  // What the stage shows: the name above it, its own picture drawn, a stand-in drawn in its
  // place, or the loading sign.
  function stageNow() {
    const shown = id => {
      const n = document.getElementById(id);
      return !n.classList.contains('hidden') && n.style.visibility !== 'hidden' &&
             n.getBoundingClientRect().width > 0;
    };
    const img = document.getElementById('stageImg');
    return { name: document.getElementById('fileBadge').textContent,
             picture: shown('stageImg') && img.complete && img.naturalWidth > 0,
             standIn: shown('stageStandIn') && document.getElementById('stageStandIn').width > 0,
             loading: shown('stageLoading') };
  }
  // Once every thumbnail of the filmstrip is drawn, picks `rel` as a click does and reports what
  // the stage shows in that same task ("pick"), then once its own picture has come ("picked").
  window.korvanePick = function (rel) {
    const ready = setInterval(function () {
      const thumbs = [...document.querySelectorAll('#filmstrip .thumb img')];
      if (!thumbs.length || thumbs.some(i => !i.complete || !i.naturalWidth)) return;
      clearInterval(ready);
      document.querySelector('#filmstrip .thumb[data-rel="' + rel + '"]').click();
      report('pick', stageNow());
      const started = Date.now();
      const loaded = setInterval(function () {
        const now = stageNow();
        if ((now.picture && !now.standIn && !now.loading) || Date.now() - started > 60000) {
          clearInterval(loaded);
          report('picked', now);
        }
      }, 20);
    }, 50);
  };
  window.korvaneField = function (id) {
    const n = document.getElementById(id);
    report('field', { start: n.selectionStart, end: n.selectionEnd, length: n.value.length });
  };
  addEventListener('load', function () {
    const wait = setInterval(function () {
      if (document.querySelectorAll('#filmstrip .thumb').length < 3) return;
      clearInterval(wait);
      const pill = document.getElementById('selPill');
      new MutationObserver(function () {
        report('selection', pill.classList.contains('hidden') ? '' : pill.textContent);
      }).observe(pill, { attributes: true, childList: true, characterData: true, subtree: true });
      report('ready', null);
    }, 50);
  });
})();
)JS";
}

struct PageEvent {
  std::int64_t seq = 0;  // call order within one page load
  std::string kind;
  base::Json data;
  std::string href;
};

// Receives the spy's reports.
class Sink {
 public:
  Sink() {
    server_.Post("/ev", [this](const httplib::Request& req, httplib::Response& res) {
      auto v = base::ParseJson(req.body);
      if (v && v->is_object()) {
        std::lock_guard lock(mu_);
        PageEvent e{(*v)["seq"].get<std::int64_t>(), (*v)["kind"].get<std::string>(),
                    (*v)["data"], (*v)["href"].get<std::string>()};
        events_.push_back(std::move(e));
        cv_.notify_all();
      }
      res.set_content("", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Sink() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

  // Waits until `count` events of `kind` arrived; returns them.
  std::vector<PageEvent> WaitFor(const std::string& kind, size_t count = 1,
                                 std::chrono::seconds patience = kPatience) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, patience, [&] { return Of(kind).size() >= count; });
    return Of(kind);
  }
  std::vector<PageEvent> All() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::vector<PageEvent> Of(const std::string& kind) const {
    std::vector<PageEvent> out;
    for (const auto& e : events_) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards events_
  std::condition_variable cv_;
  std::vector<PageEvent> events_;
};

std::string Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto r = base::RunAndCapture(args);
  return r.ok() ? base::Trim(r->out) : "";
}

// The first visible window whose name is `name`, waiting for it to appear.
std::string FindWindow(const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    const std::string ids = Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"});
    if (!ids.empty()) return base::Split(ids, '\n').front();
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

bool WindowGone(const std::string& name) {
  return Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}).empty();
}

bool WaitUntilGone(const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!WindowGone(name) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  return WindowGone(name);
}

// The colour of one screen pixel, from a screenshot of the whole display.
std::array<int, 3> ScreenPixel(const std::string& dir, int x, int y) {
  const std::string shot = dir + "/screen.png";
  (void)base::RunAndCapture({"import", "-window", "root", shot});
  const std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
  auto r = base::RunAndCapture({"convert", shot, "-crop", crop, "-depth", "8", "rgb:-"});
  std::array<int, 3> rgb{-1, -1, -1};
  if (!r.ok() || r->out.size() != 3) return rgb;
  for (size_t i = 0; i < 3; ++i) rgb[i] = static_cast<unsigned char>(r->out[i]);
  return rgb;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry WindowGeometry(const std::string& id) {
  Geometry g;
  const std::string out = Xdotool({"getwindowgeometry", "--shell", id});
  for (const auto& line : base::Split(out, '\n')) {
    const auto kv = base::Split(line, '=');
    if (kv.size() != 2) continue;
    if (kv[0] == "X") g.x = std::stoi(kv[1]);
    if (kv[0] == "Y") g.y = std::stoi(kv[1]);
    if (kv[0] == "WIDTH") g.width = std::stoi(kv[1]);
    if (kv[0] == "HEIGHT") g.height = std::stoi(kv[1]);
  }
  return g;
}

bool ProcessRunning(pid_t pid) {
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// WebKit processes (page, network) started for `home`, also those left by an ended program.
bool WebProcessesOf(const std::string& home) {
  const std::string mark = "HOME=" + home;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = entry.path().string();
    if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) continue;
    if (!base::StartsWith(Slurp(dir + "/comm"), "WebKit")) continue;
    for (const auto& var : base::Split(Slurp(dir + "/environ"), '\0')) {
      if (var == mark && ProcessRunning(std::stoi(entry.path().filename().string()))) return true;
    }
  }
  return false;
}

// A loopback port free at the moment.
// The ports `pid` listens on: its sockets' inodes in the kernel's table of TCP sockets.
std::vector<int> ListeningPorts(pid_t pid) {
  std::vector<std::string> inodes;
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (base::StartsWith(target, "socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::vector<int> ports;
  std::istringstream table(Slurp("/proc/" + std::to_string(pid) + "/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (state == "0A" && std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) {
      ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// The port the program `pid` serves on once it listens, 0 before: a listening socket it did
// not inherit from this test.
int ServedPort(pid_t pid) {
  const std::vector<int> ours = ListeningPorts(getpid());
  for (int port : ListeningPorts(pid)) {
    if (std::find(ours.begin(), ours.end(), port) == ours.end()) return port;
  }
  return 0;
}

int FreePort() {
  httplib::Server probe;
  return probe.bind_to_any_port("127.0.0.1");
}

// Waits until a file below `dir` holds `text` (as UTF-8 or UTF-16).
bool WaitForStoredText(const std::string& dir, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const std::string bytes = Slurp(it->path().string());
      if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class KorvaneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/win.XXXXXX";
    root_ = mkdtemp(tmpl.data());
    home_ = root_ + "/home";
    port_ = FreePort();
    base::MakeDirs(home_);
    base::MakeDirs(root_ + "/bin");
    std::ofstream(root_ + "/spy.js") << SpyScript(sink_.port());
    std::ofstream(root_ + "/look.js") << LookScript(sink_.port());
    // camera-bridge stays off the machine's USB: a stand-in that notes its pid and waits for its
    // input to close.
    std::ofstream(root_ + "/bin/camera-bridge")
        << "#!/bin/sh\necho $$ >> " << root_ << "/bridge.pids\nexec cat > /dev/null\n";
    chmod((root_ + "/bin/camera-bridge").c_str(), 0755);
    std::ofstream(root_ + "/bin/xdg-open") << "#!/bin/sh\necho \"$1\" >> " << root_
                                           << "/opened\n";
    chmod((root_ + "/bin/xdg-open").c_str(), 0755);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "the program's messages:\n" << Slurp(StderrFile()) << std::flush;
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (commands_) fclose(commands_);
    if (replies_) fclose(replies_);
  }

  // Starts the program and waits until its page has loaded with the spy (or another script).
  void Start(const char* program = KORVANE_PROBE_BIN, const std::string& script = "spy.js") {
    SCOPED_TRACE("start");
    // A restart waits for the previous run's page processes: while they hold the web profile,
    // a new one may find its stored data unreadable.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (WebProcessesOf(home_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    const size_t readyBefore = sink_.WaitFor("ready", 0).size();
    ASSERT_NO_FATAL_FAILURE(Launch(program, script));
    ready_ = sink_.WaitFor("ready", readyBefore + 1, kFirstPaint);
    if (ready_.size() == readyBefore) {
      // Now and then a fresh web view never paints its first page on the virtual display (seen
      // a few times in many runs, never twice in a row): say what was running, then start the
      // program once more. A start that keeps failing still fails below.
      const auto ps = base::RunAndCapture({"ps", "-o", "pid,ppid,stat,etime,time,comm", "--ppid",
                                           std::to_string(pid_), "-p", std::to_string(pid_)});
      std::cerr << "the page was not ready within " << kFirstPaint.count()
                << " s; starting again. Processes:\n"
                << (ps.ok() ? ps->out : "") << std::flush;
      // Its page and network processes go with it, so the next start has the profile alone.
      const auto helpers = base::RunAndCapture({"pgrep", "-P", std::to_string(pid_)});
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      for (const auto& line : base::Split(helpers.ok() ? helpers->out : "", '\n')) {
        if (line.empty()) continue;
        const pid_t helper = std::stoi(line);
        kill(helper, SIGKILL);
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (ProcessRunning(helper) && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(50ms);
        }
      }
      fclose(commands_);
      fclose(replies_);
      const size_t readyNow = sink_.WaitFor("ready", 0).size();
      ASSERT_NO_FATAL_FAILURE(Launch(program, script));
      ready_ = sink_.WaitFor("ready", readyNow + 1);
      ASSERT_GT(ready_.size(), readyNow) << "the page never reported it was ready";
    }
    window_ = FindWindow(kTitle);
    ASSERT_FALSE(window_.empty());
    // No window manager here: give the window the keyboard focus ourselves.
    Xdotool({"windowfocus", "--sync", window_});
  }

  std::string StderrFile() const { return root_ + "/program.stderr"; }

  void Launch(const char* program, const std::string& script) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The program's messages are kept: GTK's warnings are faults too.
      const int err = open(StderrFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) dup2(err, 2);
      close(in[1]);
      close(out[0]);
      setenv("HOME", home_.c_str(), 1);
      // Local storage belongs to the page's origin: every start of one test uses one port, not
      // the shared default that other programs on the machine may hold.
      setenv("KORVANE_PROBE_PORT", std::to_string(port_).c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      setenv("TG_CAMERA_BRIDGE", (root_ + "/bin/camera-bridge").c_str(), 1);
      setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
      // No portal: the dialogs are GTK's own, in this process.
      setenv("GTK_USE_PORTAL", "0", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      // The web page's process sandbox needs user namespaces, which a root CI container lacks.
      if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
      execl(program, program, (root_ + "/" + script).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    commands_ = fdopen(in[1], "w");
    replies_ = fdopen(out[0], "r");
  }

  void Command(const std::string& line) {
    std::fputs((line + "\n").c_str(), commands_);
    std::fflush(commands_);
  }

  // The program's next reply line; "<none>" when it gave none in time.
  std::string Reply() {
    pollfd pfd{fileno(replies_), POLLIN, 0};
    const int waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count();
    if (poll(&pfd, 1, waitMs) != 1) return "<none>";
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, replies_)) return "<closed>";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // Waits for the program to end; its exit status (or -1 when killed by a signal).
  // The real program, without the spy or the probe's commands.
  void StartTheProgramItself() {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", home_.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      setenv("TG_CAMERA_BRIDGE", (root_ + "/bin/camera-bridge").c_str(), 1);
      setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
      execl(KORVANE_BIN, KORVANE_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  int WaitForExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void ExpectNoBridgeLeft() {
    for (const auto& line : base::Split(Slurp(root_ + "/bridge.pids"), '\n')) {
      if (line.empty()) continue;
      const pid_t bridge = std::stoi(line);
      // Its input closed with the program: it ends on its own.
      const auto until = std::chrono::steady_clock::now() + kPatience;
      while (ProcessRunning(bridge) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_FALSE(ProcessRunning(bridge)) << "camera-bridge " << bridge << " left running";
    }
  }

  std::string PageAddress() const { return ready_.back().href; }

  // Photos in the session's capture folder, which the program opens on a fresh home.
  void MakeSessionPhotos(const std::vector<std::string>& names = {"DSC0001.JPG", "DSC0002.JPG",
                                                                  "DSC0003.JPG"}) {
    const std::string master = home_ + "/Desktop/Scatti_Tethering";
    ASSERT_TRUE(base::MakeDirs(master));
    for (const auto& name : names) {
      ASSERT_TRUE(base::RunAndCapture({"convert", "-size", "320x200", "gradient:#26b893-#121417",
                                       master + "/" + name})
                      .ok());
    }
  }

  // Gives the session photo `name` the EXIF record of a camera's shot: model, shutter, aperture,
  // ISO and focal length.
  void AddCameraExif(const std::string& name) {
    namespace tt = engine::tiff_tag;
    using engine::testing::TiffImage;
    const std::string path = home_ + "/Desktop/Scatti_Tethering/" + name;
    const std::string jpeg = Slurp(path);
    TiffImage t(engine::Endian::Little, 700);
    t.Ifd(8, {t.Ascii(tt::kModel, "Canon EOS 40D", 300), t.Long(tt::kExifIFD, 400)});
    t.Ifd(400, {t.Rational(tt::kExposureTime, 1, 1000, 600), t.Rational(tt::kFNumber, 28, 10, 608),
                t.Short(tt::kISO, 400), t.Rational(tt::kFocalLength, 70, 1, 616)});
    engine::Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), t.bytes.begin(), t.bytes.end());
    const engine::Bytes out = engine::testing::JpegWith(
        {engine::testing::Segment(0xE1, app1)}, engine::Bytes(jpeg.begin(), jpeg.end()));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                static_cast<std::streamsize>(out.size()));
  }

  // Where the page shows the elements `ids` and their background colours (look.js).
  base::Json Look(const std::vector<std::string>& ids) {
    const size_t before = sink_.WaitFor("look", 0).size();
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "'" : ",'") + id + "'";
    Command("eval\tkorvaneLook([" + list + "])");
    const auto looks = sink_.WaitFor("look", before + 1);
    return looks.size() > before ? looks.back().data : base::Json();
  }

  // The page's layout faults (look.js korvaneLayout), once the page is laid out for a window
  // `width` wide showing at least `cards` catalogue cards and, with `sheet`, the competitor list
  // drawn and fitted to its width (a frame or two after its rows come).
  base::Json Layout(int width, size_t cards = 0, bool sheet = false) {
    base::Json layout;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      const size_t before = sink_.WaitFor("layout", 0).size();
      Command("eval\tkorvaneLayout()");
      const auto got = sink_.WaitFor("layout", before + 1);
      if (got.size() > before) {
        layout = std::max_element(got.begin(), got.end(), [](const auto& x, const auto& y) {
                   return x.seq < y.seq;
                 })->data;
        const base::Json& list = layout["sheet"];
        const bool fitted = list["rows"].get<int>() > 0 &&
                            list["width"].get<double>() <= list["room"].get<double>();
        // With the sheet, the stage's photo information has come too.
        const bool informed = layout["hud"]["exifLine"].get<std::string>().find("ISO") != std::string::npos;
        if (layout["innerWidth"].get<int>() == width && layout["cards"].get<size_t>() >= cards &&
            (!sheet || (fitted && informed))) {
          break;
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return layout;
  }

  // A screenshot of the whole display, kept beside the test's files and, when KORVANE_SHOTS
  // names a folder, there too.
  std::string Screenshot(const std::string& name) {
    const std::string shot = root_ + "/" + name + ".png";
    (void)base::RunAndCapture({"import", "-window", "root", shot});
    if (const char* keep = std::getenv("KORVANE_SHOTS")) {
      base::MakeDirs(keep);
      std::filesystem::copy_file(shot, std::string(keep) + "/" + name + ".png",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return shot;
  }

  // The columns of the screen rectangle (x, y, w, h) of `shot` where at least `rows` pixels
  // have the colour `rgb`.
  int ColumnsOf(const std::string& shot, int x, int y, int w, int h, std::array<int, 3> rgb,
                int rows) {
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    auto r = base::RunAndCapture({"convert", shot, "-crop", crop, "+repage", "-depth", "8", "rgb:-"});
    if (!r.ok() || r->out.size() != static_cast<size_t>(w * h * 3)) return -1;
    int columns = 0;
    for (int cx = 0; cx < w; ++cx) {
      int hits = 0;
      for (int cy = 0; cy < h; ++cy) {
        const size_t at = static_cast<size_t>((cy * w + cx) * 3);
        std::array<int, 3> px;
        for (size_t i = 0; i < 3; ++i) px[i] = static_cast<unsigned char>(r->out[at + i]);
        bool near = true;
        for (size_t i = 0; i < 3; ++i) near = near && std::abs(px[i] - rgb[i]) <= 6;
        hits += near;
      }
      columns += hits >= rows;
    }
    return columns;
  }

  // The web view's top on the screen: it fills the window below the menu bar.
  int PageTop(const base::Json& look) {
    const Geometry g = WindowGeometry(window_);
    return g.y + g.height - look["innerHeight"].get<int>();
  }

  // Where the program shows the menu item `label` on the screen, waiting for it to show;
  // (-1, -1) when it never showed.
  std::pair<int, int> MenuItemAt(const std::string& label) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      Command("where\t" + label);
      const auto f = base::Split(Reply(), '\t');
      if (f.size() == 3 && f[0] == "at" && f[1] != "-1") return {std::stoi(f[1]), std::stoi(f[2])};
      std::this_thread::sleep_for(100ms);
    }
    return {-1, -1};
  }

  bool WaitUntilMenuGone(const std::string& label) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      Command("where\t" + label);
      if (Reply() == "at\t-1\t-1") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Clicks the shown menu item `label` with the pointer.
  bool ClickMenuItem(const std::string& label) {
    const auto [x, y] = MenuItemAt(label);
    if (x < 0) return false;
    Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
    return true;
  }

  // Waits until the selection pill reads `want`.
  std::string WaitForSelection(const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    std::string pill;
    while (pill != want && std::chrono::steady_clock::now() < until) {
      const auto changes = sink_.WaitFor("selection", 1, 1s);
      pill = changes.empty() ? "" : changes.back().data.get<std::string>();
      if (pill != want) std::this_thread::sleep_for(100ms);
    }
    return pill;
  }

  // The screen pixel at (dx, dy) inside the element `item` of Look's answer `look`.
  std::array<int, 3> PixelIn(const base::Json& look, const std::string& id, double dx, double dy) {
    const Geometry g = WindowGeometry(window_);
    const base::Json& item = look["items"][id];
    // The web view fills the window below the menu bar.
    const int top = g.y + g.height - look["innerHeight"].get<int>();
    return ScreenPixel(root_, g.x + static_cast<int>(item["x"].get<double>() + dx),
                       top + static_cast<int>(item["y"].get<double>() + dy));
  }

  Sink sink_;
  std::string root_, home_, window_;
  int port_ = 0;
  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
  FILE* replies_ = nullptr;
  std::vector<PageEvent> ready_;
};

TEST_F(KorvaneWindow, OpensWithItsTitleSizeMinimumAndDarkBackground) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(base::StartsWith(PageAddress(), "http://127.0.0.1:")) << PageAddress();
  const Geometry g = WindowGeometry(window_);
  EXPECT_EQ(g.width, 1480);
  EXPECT_EQ(g.height, 920);
  // Centred on the 1920x1080 screen.
  EXPECT_EQ(g.x, (1920 - 1480) / 2);
  EXPECT_EQ(g.y, (1080 - 920) / 2);

  auto hints = base::RunAndCapture({"xprop", "-id", window_, "WM_NORMAL_HINTS"});
  ASSERT_TRUE(hints.ok());
  EXPECT_NE(hints->out.find("minimum size: 1024 by 680"), std::string::npos) << hints->out;

  // The spy's marker in the bottom right corner proves the page painted; around it the hidden
  // page lets the window's dark background show.
  const auto marker = ScreenPixel(root_, g.x + g.width - 20, g.y + g.height - 20);
  EXPECT_EQ(marker, (std::array<int, 3>{200, 30, 60}));
  const auto background = ScreenPixel(root_, g.x + g.width / 2, g.y + g.height / 2);
  EXPECT_EQ(background, (std::array<int, 3>{15, 16, 18}));

  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
  ExpectNoBridgeLeft();
}

// "rgb(18, 20, 23)" as numbers.
std::array<int, 3> CssRgb(const std::string& css) {
  std::array<int, 3> rgb{-1, -1, -1};
  std::sscanf(css.c_str(), "rgb(%d, %d, %d)", &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (size_t i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 12) return false;
  }
  return true;
}

std::string Rgb(const std::array<int, 3>& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

TEST_F(KorvaneWindow, ThePageFitsTheWindowInItsOwnColoursAndTheWindowCarriesTheProgramIcon) {
  ASSERT_NO_FATAL_FAILURE(MakeSessionPhotos());
  ASSERT_NO_FATAL_FAILURE(Start(KORVANE_PROBE_BIN, "look.js"));

  // Laid out for the web view below the menu bar, with the fonts the window sets: the camera's
  // download line is whole, and the proofs' progress bar is inside the left column.
  Command("eval\tdocument.getElementById('jobBox').classList.remove('hidden')");
  const base::Json fit = Look({"dlLabel", "jobBox"});
  ASSERT_TRUE(fit.is_object());
  EXPECT_TRUE(fit["items"]["dlLabel"]["whole"].get<bool>());
  const base::Json& job = fit["items"]["jobBox"];
  EXPECT_LE(job["y"].get<double>() + job["h"].get<double>(), fit["innerHeight"].get<double>() - 10);

  // Closed drop-downs beside their text, unticked boxes and radios in their middle: drawn with
  // the page's own background, not the system's pale controls.
  struct Case {
    std::string view, id;
    bool centre;
  };
  const Case kCases[] = {
      {"tether", "namingSelect", false}, {"tether", "metaTarget", false},
      {"tether", "guideSelect", false},  {"watermark", "wmEdge", false},
      {"watermark", "wmOnlyTagged", true}, {"watermark", "wmDestCustom", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    Command("eval\tswitchMode('" + c.view + "')");
    const base::Json look = Look({c.id});
    ASSERT_TRUE(look.is_object());
    const base::Json& item = look["items"][c.id];
    const auto want = CssRgb(item["bg"].get<std::string>());
    EXPECT_EQ(want, (std::array<int, 3>{18, 20, 23}));
    const double dx = c.centre ? item["w"].get<double>() / 2 : 4;
    const auto got = PixelIn(look, c.id, dx, item["h"].get<double>() / 2);
    EXPECT_TRUE(Near(got, want)) << Rgb(got) << " where the page paints " << Rgb(want);
  }

  // The window carries the program's icon in the sizes task bars and switchers show (GTK
  // leaves out what does not fit in one X request), and its class is the one the desktop entry
  // names.
  auto icon = base::RunAndCapture({"xprop", "-id", window_, "_NET_WM_ICON"});
  ASSERT_TRUE(icon.ok());
  for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)", "Icon (64 x 64)"}) {
    EXPECT_NE(icon->out.find(size), std::string::npos) << size << "\n" << icon->out.substr(0, 200);
  }
  auto wmClass = base::RunAndCapture({"xprop", "-id", window_, "WM_CLASS"});
  ASSERT_TRUE(wmClass.ok());
  EXPECT_EQ(base::Trim(wmClass->out), R"(WM_CLASS(STRING) = "korvane", "Korvane")");
  const std::string entry = Slurp(KORVANE_DESKTOP_ENTRY);
  EXPECT_NE(entry.find("\nStartupWMClass=Korvane\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=korvane\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=korvane\n"), std::string::npos) << entry;

  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(KorvaneWindow, CtrlAGoesToThePageFirstSelectingEveryPhotoOrATextFieldsText) {
  ASSERT_NO_FATAL_FAILURE(MakeSessionPhotos());
  ASSERT_NO_FATAL_FAILURE(Start(KORVANE_PROBE_BIN, "look.js"));

  // In a text field Ctrl+A selects the field's text, and no photos.
  Command("eval\tconst f = document.getElementById('tagInput'); f.value = 'Rossi 12'; f.focus();"
          " f.setSelectionRange(3, 3)");
  Command("eval\tkorvaneLook(['tagInput'])");
  sink_.WaitFor("look");
  Xdotool({"key", "ctrl+a"});
  // The key and the question travel apart: ask until the key has arrived.
  const base::Json whole = {{"start", 0}, {"end", 8}, {"length", 8}};
  base::Json selected;
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       selected != whole && std::chrono::steady_clock::now() < until;) {
    const size_t before = sink_.WaitFor("field", 0).size();
    Command("eval\tkorvaneField('tagInput')");
    const auto field = sink_.WaitFor("field", before + 1);
    ASSERT_GT(field.size(), before);
    // Reports may overtake each other: the latest is the one asked last.
    selected = std::max_element(field.begin(), field.end(), [](const auto& x, const auto& y) {
                 return x.seq < y.seq;
               })->data;
    if (selected != whole) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(selected, whole);

  // Elsewhere the page takes Ctrl+A before the Edit menu: every photo is selected.
  Command("eval\tdocument.activeElement.blur()");
  // The page runs commands in order: once the question after the blur is answered, the field
  // has lost the focus, and the key cannot reach it first.
  const size_t asked = sink_.WaitFor("field", 0).size();
  Command("eval\tkorvaneField('tagInput')");
  ASSERT_GT(sink_.WaitFor("field", asked + 1).size(), asked);
  Xdotool({"key", "ctrl+a"});
  EXPECT_EQ(WaitForSelection("3 sel."), "3 sel.");

  // A key the page leaves still reaches the menu.
  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(KorvaneWindow, AtTheOperatorsSizesNothingScrollsSidewaysToolbarsFitAndBadgesStayApart) {
  ASSERT_NO_FATAL_FAILURE(MakeSessionPhotos({"Trofeo_Primavera_Arrivo_Finale_Squadre.JPG",
                                             "Trofeo_Primavera_Arrivo_Finale_0131.JPG",
                                             "DSC0003.JPG"}));
  ASSERT_NO_FATAL_FAILURE(AddCameraExif("DSC0003.JPG"));
  const std::string list = root_ + "/iscritti.csv";
  {
    std::ofstream out(list);
    out << "pettorale;nome;squadra\n";
    // Names and teams as long as a race list has them, longer than a column of the sheet; the
    // five-digit bibs after the short ones.
    for (int i = 1; i <= 230; ++i) {
      out << (i <= 200 ? i : 20000 + i) << ";Atleta " << i
          << " Bartolomeo-Castiglioni della Valle;Squadra Giovanile Alpina " << i % 7 << "\n";
    }
  }
  ASSERT_NO_FATAL_FAILURE(Start(KORVANE_PROBE_BIN, "look.js"));
  // A list loaded and a proof export shown: the side columns as tall as a race day makes them.
  Command("eval\twindow.onNativeDropPaths(['" + list + "'])");
  Command("eval\tdocument.getElementById('jobBox').classList.remove('hidden')");

  // The page's scroll bar thumb, drawn where a panel scrolls sideways.
  const std::array<int, 3> kThumb{55, 62, 72};
  for (const auto& [width, height] : {std::pair{1480, 920}, std::pair{1024, 680}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    Xdotool({"windowsize", window_, std::to_string(width), std::to_string(height)});
    Command("eval\tswitchMode('tether')");
    const base::Json tether = Layout(width, 0, true);
    ASSERT_EQ(tether["innerWidth"].get<int>(), width);
    EXPECT_EQ(tether["sideways"], base::Json::array()) << base::WriteJson(tether);
    EXPECT_EQ(tether["outside"], base::Json::array()) << base::WriteJson(tether);
    EXPECT_TRUE(tether["listReachable"].get<bool>());
    const base::Json& sheet = tether["sheet"];
    EXPECT_LE(sheet["width"].get<double>(), sheet["room"].get<double>())
        << "the list scrolls sideways: " << base::WriteJson(sheet);
    EXPECT_EQ(sheet["bare"], base::Json::array()) << "names cut without an ellipsis";
    EXPECT_EQ(sheet["cut"], base::Json::array()) << "headers or bibs cut";
    EXPECT_LE(tether["toolbarRows"]["stageToolbar"].get<int>(), 2);
    // The photo's information line, exposure included, and its tag read whole on the stage.
    EXPECT_EQ(tether["hud"]["exifLine"], "Canon EOS 40D · 1/1000s · f/2.8 · ISO 400 · 70mm");
    EXPECT_EQ(tether["hud"]["cut"], base::Json::array()) << base::WriteJson(tether["hud"]);
    // The last rows, with the five-digit bibs: whole too.
    Command("eval\tdocument.getElementById('excelSheet').scrollTop = 1e9");
    base::Json end;
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < until;) {
      end = Layout(width, 0, true);
      if (end["sheet"]["last"] == "20230") break;
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(end["sheet"]["last"], "20230");
    EXPECT_EQ(end["sheet"]["cut"], base::Json::array()) << "headers or bibs cut";
    EXPECT_LE(end["sheet"]["width"].get<double>(), end["sheet"]["room"].get<double>());
    // On the screen: no scroll bar along the bottom of the left panel.
    const std::string shot = Screenshot("window-" + size);
    const Geometry g = WindowGeometry(window_);
    const base::Json& panel = tether["panel"];
    ASSERT_TRUE(panel.is_object());
    const int strip = 12;
    const int bars = ColumnsOf(shot, g.x + static_cast<int>(panel["x"].get<double>()),
                               PageTop(tether) + static_cast<int>(panel["y"].get<double>() +
                                                                 panel["h"].get<double>()) - strip,
                               panel["w"].get<int>(), strip, kThumb, 4);
    EXPECT_EQ(bars, 0) << "a scroll bar thumb across " << bars << " columns; see " << shot;

    Command("eval\tswitchMode('viewer')");
    const base::Json viewer = Layout(width, 3);
    ASSERT_GE(viewer["cards"].get<size_t>(), 3u);
    EXPECT_EQ(viewer["clashes"], base::Json::array()) << base::WriteJson(viewer);
    EXPECT_EQ(viewer["outside"], base::Json::array()) << base::WriteJson(viewer);
    EXPECT_LE(viewer["toolbarRows"]["viewerToolbar"].get<int>(), 2);
    Screenshot("window-" + size + "-catalogue");

    Command("eval\tswitchMode('watermark')");
    const base::Json studio = Layout(width);
    EXPECT_EQ(studio["sideways"], base::Json::array()) << base::WriteJson(studio);
    Screenshot("window-" + size + "-watermark");
  }
  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
}

// WebKit hands back even a picture it holds only after the task that asked for it: a photo
// picked in the filmstrip is drawn from its thumbnail in the frame that shows its name.
TEST_F(KorvaneWindow, APickedPhotoIsDrawnOnTheStageInTheFrameThatShowsItsName) {
  ASSERT_NO_FATAL_FAILURE(MakeSessionPhotos());
  ASSERT_NO_FATAL_FAILURE(Start(KORVANE_PROBE_BIN, "look.js"));
  for (const std::string rel : {"DSC0001.JPG", "DSC0002.JPG"}) {
    SCOPED_TRACE(rel);
    const size_t before = sink_.WaitFor("picked", 0).size();
    Command("eval\tkorvanePick('" + rel + "')");
    const auto picked = sink_.WaitFor("picked", before + 1);
    ASSERT_GT(picked.size(), before);
    const base::Json pick = sink_.WaitFor("pick", before + 1).back().data;
    EXPECT_EQ(pick["name"], rel);
    EXPECT_TRUE(pick["picture"].get<bool>() || pick["standIn"].get<bool>()) << base::WriteJson(pick);
    EXPECT_FALSE(pick["loading"].get<bool>()) << "its thumbnail is drawn in the filmstrip";
    // Then its own picture, and nothing over it.
    const base::Json& shown = picked.back().data;
    EXPECT_EQ(shown["name"], rel);
    EXPECT_TRUE(shown["picture"].get<bool>()) << base::WriteJson(shown);
    EXPECT_FALSE(shown["standIn"].get<bool>());
    EXPECT_FALSE(shown["loading"].get<bool>());
  }
  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(KorvaneWindow, EditSelectAllClickedInTheMenuSelectsEveryPhoto) {
  ASSERT_NO_FATAL_FAILURE(MakeSessionPhotos());
  ASSERT_NO_FATAL_FAILURE(Start(KORVANE_PROBE_BIN, "look.js"));
  ASSERT_TRUE(ClickMenuItem("Edit"));
  ASSERT_TRUE(ClickMenuItem("Seleziona tutto"));
  EXPECT_EQ(WaitForSelection("3 sel."), "3 sel.");
  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(KorvaneWindow, ADownloadStartedFromThePageWritesNothingAndAClosedMenuLeavesNoShadow) {
  ASSERT_NO_FATAL_FAILURE(MakeSessionPhotos());
  ASSERT_NO_FATAL_FAILURE(Start(KORVANE_PROBE_BIN, "look.js"));

  // A link of the page that asks the browser to save its file: the window saves nothing.
  Command("eval\tconst a = document.createElement('a'); a.download = 'korvane-scaricato.png';"
          " a.href = '/logo.png'; document.body.append(a); a.click()");
  // The page goes on answering after it: the download had its chance to start.
  const base::Json after = Look({"dlLabel"});
  ASSERT_TRUE(after.is_object());
  std::this_thread::sleep_for(2s);
  std::vector<std::string> saved;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
    if (entry.path().filename().string().find("korvane-scaricato") != std::string::npos) {
      saved.push_back(entry.path().string());
    }
  }
  EXPECT_EQ(saved, std::vector<std::string>{});

  // The Edit menu opened over the page and closed again: the page below looks as before.
  const base::Json look = Look({"stageToolbar"});
  ASSERT_TRUE(look.is_object());
  const int top = PageTop(look);
  const std::string before = Screenshot("menu-before");
  ASSERT_TRUE(ClickMenuItem("Edit"));
  const auto [x, y] = MenuItemAt("Seleziona tutto");
  ASSERT_NE(x, -1);
  ASSERT_GT(y - 60, top);
  Screenshot("menu-open");
  Xdotool({"key", "Escape"});
  Xdotool({"mousemove", "--sync", "5", "5"});
  ASSERT_TRUE(WaitUntilMenuGone("Seleziona tutto"));
  std::this_thread::sleep_for(1s);
  const std::string shown = Screenshot("menu-after");
  auto area = [&, x = x, y = y](const std::string& shot) {
    auto r = base::RunAndCapture({"convert", shot, "-crop",
                                  "160x120+" + std::to_string(x - 80) + "+" + std::to_string(y - 60),
                                  "+repage", "-depth", "8", "rgb:-"});
    return r.ok() ? r->out : std::string();
  };
  const std::string was = area(before), is = area(shown);
  ASSERT_EQ(was.size(), is.size());
  size_t differing = 0;
  for (size_t i = 0; i < was.size(); ++i) {
    differing += std::abs(static_cast<unsigned char>(was[i]) - static_cast<unsigned char>(is[i])) > 24;
  }
  EXPECT_EQ(differing, 0u) << "see " << before << " and " << shown;
  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(KorvaneWindow, PickDialogOpensInTheFolderOfItsValueOrHomeTakesATypedPathAndClosesQuietly) {
  const std::string start = root_ + "/gara";
  const std::string logo = root_ + "/gara/logo.png";
  base::MakeDirs(start);
  ASSERT_TRUE(base::RunAndCapture({"convert", "-size", "8x8", "xc:#26b893", logo}).ok());
  ASSERT_NO_FATAL_FAILURE(Start());

  // Open without choosing anything: the folder the dialog opened in.
  struct Case {
    std::string initial, want;
  };
  const Case kCases[] = {{start, start},
                         {start + "/Selezionate", start},  // not made yet: its parent
                         {logo, start},                    // a file: its folder
                         {"/no/such/folder", home_},
                         {"", home_}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.initial);
    Command("pick\tfolder\tCartella Gara\t" + c.initial);
    const std::string dialog = FindWindow("Cartella Gara");
    ASSERT_FALSE(dialog.empty());
    Xdotool({"windowfocus", "--sync", dialog});
    Xdotool({"key", "Return"});
    EXPECT_EQ(Reply(), "picked\t" + c.want);
    ASSERT_TRUE(WaitUntilGone("Cartella Gara"));
  }

  // A file's path typed with Enter opens it.
  Command("pick\tpng\tLogo Gara\t");
  const std::string dialog = FindWindow("Logo Gara");
  ASSERT_FALSE(dialog.empty());
  Xdotool({"windowfocus", "--sync", dialog});
  Xdotool({"key", "ctrl+l"});
  Xdotool({"type", "--delay", "20", logo});
  Xdotool({"key", "Return"});
  EXPECT_EQ(Reply(), "picked\t" + logo);

  Command("shutdown");
  EXPECT_EQ(WaitForExit(), 0);
  const std::string messages = Slurp(StderrFile());
  EXPECT_EQ(messages.find("CRITICAL"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("Gtk-WARNING"), std::string::npos) << messages;
}

TEST_F(KorvaneWindow, MenuAcceleratorsReachThePageWithTheirActions) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Xdotool({"key", "ctrl+2"});
  Xdotool({"key", "ctrl+3"});
  Xdotool({"key", "ctrl+1"});
  Xdotool({"key", "ctrl+comma"});
  auto shortcuts = sink_.WaitFor("shortcut", 4);
  ASSERT_EQ(shortcuts.size(), 4u);
  // The spy's reports may overtake each other on the way to the sink.
  std::sort(shortcuts.begin(), shortcuts.end(), [](const auto& x, const auto& y) { return x.seq < y.seq; });
  EXPECT_EQ(shortcuts[0].data, "mode_viewer");
  EXPECT_EQ(shortcuts[1].data, "mode_watermark");
  EXPECT_EQ(shortcuts[2].data, "mode_tether");
  EXPECT_EQ(shortcuts[3].data, "open_settings");
  Command("shutdown");
  EXPECT_EQ(WaitForExit(), 0);
  ExpectNoBridgeLeft();
}

TEST_F(KorvaneWindow, PageCallsFromOtherThreadsArriveInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Command("progress\t10\ta.ARW");
  Command("progress\t55\tb.ARW");
  Command("external");
  Command("progress\t100\tc \"</script>\".ARW");
  const auto downloads = sink_.WaitFor("download", 3);
  ASSERT_EQ(downloads.size(), 3u);
  sink_.WaitFor("refresh");
  auto events = sink_.All();
  std::sort(events.begin(), events.end(), [](const auto& x, const auto& y) { return x.seq < y.seq; });
  std::vector<std::string> order;
  for (const auto& e : events) {
    if (e.kind == "download") {
      order.push_back(std::to_string(e.data["download_percent"].get<int>()) + " " +
                      e.data["current_file"].get<std::string>());
    } else if (e.kind == "refresh") {
      order.push_back("refresh");
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"10 a.ARW", "55 b.ARW", "refresh", "100 c \"</script>\".ARW"}));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  ExpectNoBridgeLeft();
}

TEST_F(KorvaneWindow, PickDialogCancelsOnEscapeAndReturnsATypedFolder) {
  const std::string start = root_ + "/gara";
  const std::string chosen = root_ + "/gara/arrivo";
  base::MakeDirs(chosen);
  ASSERT_NO_FATAL_FAILURE(Start());

  // A missing initial folder is ignored; a blank title is the mode's own.
  Command("pick\tfolder\t\t/no/such/folder");
  std::string dialog = FindWindow("Seleziona Cartella");
  ASSERT_FALSE(dialog.empty());
  Xdotool({"windowfocus", "--sync", dialog});
  Xdotool({"key", "Escape"});
  EXPECT_EQ(Reply(), "picked\t");

  Command("pick\tfolder\tSeleziona Cartella Gara\t" + start);
  dialog = FindWindow("Seleziona Cartella Gara");
  ASSERT_FALSE(dialog.empty());
  Xdotool({"windowfocus", "--sync", dialog});
  Xdotool({"key", "ctrl+l"});
  Xdotool({"type", "--delay", "20", chosen});
  Xdotool({"key", "Return"});
  EXPECT_EQ(Reply(), "picked\t" + chosen);

  // The program still quits normally after its dialogs.
  ASSERT_TRUE(SendDeleteWindow(window_));
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(KorvaneWindow, DialogRouteAnswersWhatTheOperatorDidWithTheChooser) {
  const std::string chosen = root_ + "/gara/arrivo";
  base::MakeDirs(chosen);
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string address = PageAddress();
  const int port = std::stoi(address.substr(address.rfind(':') + 1));

  // The route blocks until the chooser closes; the page asks from its own request.
  auto ask = [port](const std::string& body) {
    return std::async(std::launch::async, [port, body] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kPatience).count() * 2, 0);
      auto r = client.Post("/api/dialog", body, "application/json");
      return r ? std::to_string(r->status) + " " + r->body : std::string("<no reply>");
    });
  };

  // An empty body opens the folder chooser; Escape dismisses it.
  auto reply = ask("{}");
  std::string dialog = FindWindow("Seleziona Cartella");
  ASSERT_FALSE(dialog.empty());
  Xdotool({"windowfocus", "--sync", dialog});
  Xdotool({"key", "Escape"});
  EXPECT_EQ(reply.get(), R"(200 {"canceled":true,"ok":true,"path":""})");

  reply = ask(R"({"kind":"folder","title":"Cartella Master","initialdir":")" + root_ + R"("})");
  dialog = FindWindow("Cartella Master");
  ASSERT_FALSE(dialog.empty());
  Xdotool({"windowfocus", "--sync", dialog});
  Xdotool({"key", "ctrl+l"});
  Xdotool({"type", "--delay", "20", chosen});
  Xdotool({"key", "Return"});
  EXPECT_EQ(reply.get(), R"(200 {"canceled":false,"ok":true,"path":")" + chosen + R"("})");

  ASSERT_TRUE(SendDeleteWindow(window_));
  EXPECT_EQ(WaitForExit(), 0);
  ExpectNoBridgeLeft();
}

TEST_F(KorvaneWindow, DroppedFilesReachThePageInOrderAndThePageStays) {
  const std::string a = root_ + "/gara cartella";
  const std::string b = root_ + "/iscritti.csv";
  base::MakeDirs(a);
  std::ofstream(b) << "pettorale;nome\n";
  ASSERT_NO_FATAL_FAILURE(Start());

  // A drag source window in this process, beside the Korvane window.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(source), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(source), 150, 150);
  gtk_window_move(GTK_WINDOW(source), 20, 300);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
  std::vector<std::string> uris;
  for (const auto& p : {a, b}) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    uris.emplace_back(uri);
    g_free(uri);
  }
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                  guint, gpointer user) {
                     const auto& list = *static_cast<std::vector<std::string>*>(user);
                     std::vector<gchar*> v;
                     for (const auto& u : list) v.push_back(const_cast<gchar*>(u.c_str()));
                     v.push_back(nullptr);
                     gtk_selection_data_set_uris(data, v.data());
                   }),
                   &uris);
  GdkDragContext* drag = nullptr;
  g_signal_connect(box, "drag-begin",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer user) {
                     *static_cast<GdkDragContext**>(user) = context;
                   }),
                   &drag);
  gtk_widget_show_all(source);
  while (gtk_events_pending()) gtk_main_iteration();
  const Geometry g = WindowGeometry(window_);

  // Each step of the drag waits for what GTK reports, not for a time: on a loaded machine the
  // drag begins, and the window answers it, late. `nudge` moves the pointer on while waiting,
  // since both sides hear of the drag only through pointer motion.
  const auto runUntil = [](const std::function<bool()>& ready, const std::function<void()>& nudge) {
    for (int i = 0; i < 300 && !ready(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (!ready()) {
        nudge();
        std::this_thread::sleep_for(100ms);
      }
    }
    return ready();
  };
  Xdotool({"mousemove", "--sync", "90", "370", "mousedown", "1"});
  int step = 0;
  const bool began = runUntil([&] { return drag != nullptr; }, [&] {
    step = (step + 1) % 8;
    Xdotool({"mousemove", std::to_string(100 + 8 * step), std::to_string(380 + 8 * step)});
  });
  const bool taken = began && runUntil([&] { return gdk_drag_context_get_selected_action(drag) != 0; }, [&] {
    step = (step + 1) % 8;
    Xdotool({"mousemove", std::to_string(g.x + 600 + 4 * step), std::to_string(g.y + 400 + 4 * step)});
  });
  Xdotool({"mouseup", "1"});
  ASSERT_TRUE(began) << "the drag never began";
  ASSERT_TRUE(taken) << "the window never took the drag";
  for (int i = 0; i < 3000 && sink_.All().size() < ready_.size() + 1; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  const auto drops = sink_.WaitFor("drop");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].data, base::Json::array({a, b}));

  // Still the same page: no new load, and it keeps answering at its address.
  Command("external");
  const auto refresh = sink_.WaitFor("refresh");
  ASSERT_FALSE(refresh.empty());
  for (const auto& e : refresh) EXPECT_EQ(e.href, PageAddress());
  EXPECT_EQ(sink_.WaitFor("ready").size(), 1u);
  gtk_widget_destroy(source);
  kill(pid_, SIGINT);
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(KorvaneWindow, ClosingTheWindowQuitsAndLocalStorageSurvivesARestart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(ready_.back().data.is_null());
  // WebKit writes the page's storage to disk in the background, late on a loaded machine; the
  // quit and restart are tested once the value is there.
  EXPECT_TRUE(WaitForStoredText(home_, "korvane_probe"));
  const std::string origin = PageAddress();
  ASSERT_TRUE(SendDeleteWindow(window_));
  EXPECT_EQ(WaitForExit(), 0);
  ExpectNoBridgeLeft();
  EXPECT_TRUE(WindowGone(kTitle));

  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(PageAddress(), origin);
  EXPECT_EQ(ready_.back().data, "kept");
  Xdotool({"key", "ctrl+q"});
  EXPECT_EQ(WaitForExit(), 0);
  ExpectNoBridgeLeft();
}

// The real program quits in order on SIGINT or SIGTERM whenever they come: while the web
// engine's threads start, or again and again once it is already quitting, with an export to
// stop and the web engine's threads still running.
TEST_F(KorvaneWindow, QuitSignalsEndTheProgramInOrderHoweverEarlyOrOften) {
  const std::string master = root_ + "/Gara/Master";
  base::MakeDirs(master);
  base::MakeDirs(home_ + "/.config/Korvane");
  std::ofstream(home_ + "/.config/Korvane/config_tethering.json")
      << base::WriteJson({{"cartella_remote", master},
                          {"cartella_2000", root_ + "/Gara/2000"},
                          {"cartella_provini", root_ + "/Gara/Provini"},
                          {"migrated_mac_direct_v119", true}});
  engine::Image image(3000, 2000);
  const auto jpeg = engine::encodeJpeg(image, 85);
  ASSERT_TRUE(jpeg.ok());
  for (int i = 0; i < 40; ++i) {
    std::ofstream(master + "/DSC" + std::to_string(10000 + i) + ".JPG", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<long>(jpeg->size()));
  }
  struct Case {
    const char* name;
    std::vector<int> first;  // sent as soon as the port answers, or once the window is up
    bool windowFirst;
    std::vector<int> during;  // sent again once the window has gone, while the program quits
  };
  const Case cases[] = {
      {"SIGTERM as soon as the port answers", {SIGTERM}, false, {}},
      {"SIGTERMs in a row as soon as the port answers", {SIGTERM, SIGTERM, SIGTERM}, false, {}},
      {"SIGINT, then SIGTERMs while an export stops", {SIGINT}, true, {SIGTERM, SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartTheProgramItself();
    ASSERT_GT(pid_, 0);
    if (c.windowFirst) {
      ASSERT_FALSE(FindWindow(kTitle).empty());
      const int port = ServedPort(pid_);
      ASSERT_GT(port, 0);
      httplib::Client api("127.0.0.1", port);
      api.set_read_timeout(60, 0);
      ASSERT_TRUE(api.Post("/api/rescan", "{}", "application/json"));
      auto r = api.Post("/api/export/provini", R"({"export_all":true})", "application/json");
      ASSERT_TRUE(r);
      ASSERT_NE(r->body.find(R"("ok":true)"), std::string::npos) << r->body;
    } else {
      int port = 0;
      const auto until = std::chrono::steady_clock::now() + kPatience;
      while ((port = ServedPort(pid_)) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
      }
      ASSERT_GT(port, 0);
    }
    for (int sig : c.first) kill(pid_, sig);
    if (!c.during.empty()) {
      ASSERT_TRUE(WaitUntilGone(kTitle));
      for (int sig : c.during) kill(pid_, sig);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    ExpectNoBridgeLeft();
    // The next run waits for this one's page processes to let go of the web profile.
    ASSERT_TRUE(WaitUntilGone(kTitle));
  }
}

TEST_F(KorvaneWindow, TheProgramItselfOpensItsWindowAndEndsOnSigterm) {
  // The real program, without the spy: the window appears, the log says so, SIGTERM ends it.
  StartTheProgramItself();
  ASSERT_FALSE(FindWindow(kTitle).empty());
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  ExpectNoBridgeLeft();
  const std::string log = Slurp(home_ + "/.config/Korvane/tethering_mac.log");
  EXPECT_NE(log.find("] Finestra GTK + WebKitGTK avviata su http://127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Fallback browser"), std::string::npos);
  EXPECT_EQ(Slurp(root_ + "/opened"), "");
}

}  // namespace
