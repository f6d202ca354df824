/*
 * Moves connections between one epoll thread and detached worker threads. Add puts a socket in the
 * inbox; the lobby thread has its peer judged, watches it, and peeks at its bytes until
 * JudgeArrival finds the request ready or its deadline passes. HandOver then starts a worker or
 * queues the job, and a worker that ends a request sends a kept connection back through the inbox.
 * The watched connections belong to the lobby thread alone, while the inbox, the queue and the
 * counters are shared under mu_. An eventfd wakes the lobby thread when the inbox or the stop flag
 * changes.
 */
#include "app/connection_lobby.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "app/memory.h"

namespace app {
namespace {

// A large body goes to a thread once this much of it waits, at most: enough that a trickling
// client gains nothing over one that sends at once, and far less than a socket buffers.
constexpr size_t kOpenEndedMost = 256 * 1024;
// Also what applies when the buffer size cannot be read, as it then counts as 0.
constexpr size_t kOpenEndedLeast = 4096;

void CloseConnection(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

// Bytes waiting unread in the kernel; a failed query counts as none.
size_t Queued(socket_t sock) {
  int n = 0;
  if (::ioctl(sock, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

Arrival ByLength(size_t queued, size_t openEndedAt, std::uint64_t wholeAt) {
  if (queued >= wholeAt) return Arrival::kWhole;
  return queued >= openEndedAt ? Arrival::kOpenEnded : Arrival::kPartial;
}

}  // namespace

Arrival JudgeArrival(std::string_view head, size_t queued, size_t openEndedAt,
                     const HeaderJudge& refused, std::uint64_t& wholeAt) {
  // The headers were judged on an earlier look, so `head` may be empty here.
  if (wholeAt > 0) return ByLength(queued, openEndedAt, wholeAt);
  // `end` is the line feed of the last header line, so the block takes end + 3 bytes: in "GET /
  // HTTP/1.1\r\n\r\n" it is 15 and the block 18 bytes long.
  const size_t end = head.find("\n\r\n");
  const std::string_view block =
      head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
  // Header lines past the cap, or bytes past it, are answered 400 without waiting for more.
  const auto lines = static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
  if (end == std::string_view::npos) {
    if (lines > kMaxHeaderLines + 2 || head.size() > kMaxHeaderBytes) return Arrival::kWhole;
    return queued >= openEndedAt ? Arrival::kOpenEnded : Arrival::kPartial;
  }
  if (lines > kMaxHeaderLines + 1 || end + 3 > kMaxHeaderBytes) return Arrival::kWhole;
  // The header lines as the library reads them: those that end with CRLF, after the request line.
  RawHeaders raw;
  std::string name, value;
  for (size_t from = block.find('\n') + 1; from < block.size();) {
    const size_t to = block.find('\n', from);
    const std::string_view line = block.substr(from, to - from);
    if (!line.empty() && line.back() == '\r' &&
        SplitHeaderLine(line.substr(0, line.size() - 1), name, value)) {
      raw.emplace_back(std::move(name), std::move(value));
    }
    from = to + 1;
  }
  // The same reading the server judges the request on once a worker serves it.
  httplib::Request req;
  UseJudgedHeadersAsSent(raw, req);
  // wholeAt stays 0 here: the length of a refused request does not matter, as its body is not
  // awaited.
  if (refused(req)) return Arrival::kWhole;
  // A 120-byte block that declares a 500-byte body gives 620; without one usable Content-Length
  // the body counts as 0.
  wholeAt = end + 3 + DeclaredBodyLength(raw);
  // Its client waits for "100 Continue" before it sends the body.
  if (queued < wholeAt && !HeaderValues(raw, "Expect").empty()) return Arrival::kOpenEnded;
  return ByLength(queued, openEndedAt, wholeAt);
}

size_t OpenEndedAt(socket_t sock) {
  // A socket that is not read stops taking bytes well before its buffer size.
  int buffer = 0;
  socklen_t len = sizeof buffer;
  if (::getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, &len) != 0 || buffer < 0) buffer = 0;
  // A buffer of 212992 bytes gives 53248; one of 8192 would give 2048 and is raised to 4096.
  return std::clamp(static_cast<size_t>(buffer) / 4, kOpenEndedLeast, kOpenEndedMost);
}

ConnectionLobby::ConnectionLobby(ConnectionLimits limits, int threads, Serve serve,
                                 HeaderJudge refused, PeerJudge peers)
    : limits_(limits),
      threads_(threads),
      serve_(std::move(serve)),
      refused_(std::move(refused)),
      peers_(std::move(peers)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      peek_(kMaxHeaderBytes + 1) {
  if (epoll_ < 0 || wake_ < 0) throw std::system_error(errno, std::generic_category(), "epoll");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  // Started in the body, not the initialiser list: the loop uses members declared after thread_,
  // which must exist first.
  thread_ = std::thread([this] { Loop(); });
}

ConnectionLobby::~ConnectionLobby() {
  // Joins the lobby thread and waits for the workers before the descriptors close, since workers
  // still write to wake_.
  Stop();
  ::close(epoll_);
  ::close(wake_);
}

void ConnectionLobby::Add(socket_t sock) {
  Waiting conn;
  conn.sock = sock;
  conn.since = Clock::now();
  conn.openEndedAt = OpenEndedAt(sock);
  {
    std::lock_guard lock(mu_);
    // Checked under the lock TakeInbox swaps under, so no socket is left in the inbox after its
    // last round.
    if (stopping_) {
      CloseConnection(sock);
      return;
    }
    inbox_.push_back(conn);
  }
  Notify();
}

void ConnectionLobby::Stop() {
  {
    std::lock_guard lock(mu_);
    // Only the first call gets past this, so the thread is joined once.
    if (stopping_) return;
    stopping_ = true;
  }
  Notify();
  thread_.join();
  std::unique_lock lock(mu_);
  // Queued requests are waited for as well: workers that finish go on to take them.
  idle_.wait(lock, [this] { return running_ == 0 && stalled_ == 0 && ready_.empty(); });
}

void ConnectionLobby::Notify() {
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

ConnectionLobby::Clock::time_point ConnectionLobby::Deadline(const Waiting& conn) const {
  // A request's time runs from its first byte, so later bytes do not extend it.
  return conn.started ? conn.firstByte + limits_.request : conn.since + limits_.idle;
}

void ConnectionLobby::Loop() {
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    if (nextSweep_ != Clock::time_point::max()) {
      // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextSweep_ - Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    }
    const int n = ::epoll_wait(epoll_, events, 64, timeout);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        continue;
      }
      auto it = waiting_.find(fd);
      if (it != waiting_.end()) {
        Look(it->second, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
      }
    }
    if (!TakeInbox()) break;
    const auto now = Clock::now();
    if (now >= nextSweep_) Sweep(now);
  }
  for (auto& [fd, conn] : waiting_) CloseConnection(fd);
  waiting_.clear();
}

bool ConnectionLobby::TakeInbox() {
  std::vector<Waiting> taken;
  bool stopping = false;
  {
    std::lock_guard lock(mu_);
    taken.swap(inbox_);
    stopping = stopping_;
  }
  if (stopping) {
    for (const auto& conn : taken) CloseConnection(conn.sock);
    return false;
  }
  // The new connections' peers, judged together.
  std::vector<socket_t> fresh;
  for (const auto& conn : taken) {
    // Kept-alive connections come back through the inbox already judged and are not judged again.
    if (!conn.judged) fresh.push_back(conn.sock);
  }
  std::vector<bool> admitted;
  // Called without mu_, so a slow judgement does not block Add or the workers.
  if (!fresh.empty()) admitted = peers_(fresh);
  size_t next = 0;
  for (auto& conn : taken) {
    // `next` moves only for new connections: with kept A and new B and C, B takes verdict 0 and C
    // verdict 1. A missing verdict counts as a refusal.
    if (!conn.judged) conn.judged = next < admitted.size() && admitted[next++];
    if (conn.judged) {
      Watch(conn);
    } else {
      CloseConnection(conn.sock);
    }
  }
  return !stopping;
}

void ConnectionLobby::Watch(Waiting conn) {
  epoll_event ev{};
  // Edge-triggered: woken when bytes arrive, not again for bytes already looked at.
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = conn.sock;
  // Adding a socket reports bytes that are already there, even edge-triggered, so a request that
  // came before this is not missed.
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, conn.sock, &ev) != 0) {
    CloseConnection(conn.sock);
    return;
  }
  nextSweep_ = std::min(nextSweep_, Deadline(conn));
  waiting_[conn.sock] = conn;
}

void ConnectionLobby::Look(Waiting& conn, bool hungUp) {
  const size_t queued = Queued(conn.sock);
  if (queued == 0) {
    if (hungUp) Drop(conn.sock);
    return;
  }
  if (!conn.started) {
    conn.started = true;
    conn.firstByte = Clock::now();
    // The request's deadline may come before the idle one the sweep was set for.
    nextSweep_ = std::min(nextSweep_, Deadline(conn));
  }
  std::string_view head;
  if (conn.wholeAt == 0) {
    const ssize_t n =
        ::recv(conn.sock, peek_.data(), std::min(queued, peek_.size()), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) head = std::string_view(peek_.data(), static_cast<size_t>(n));
  }
  Arrival arrival = JudgeArrival(head, queued, conn.openEndedAt, refused_, conn.wholeAt);
  // Nothing more will come: the library answers what there is.
  if (arrival == Arrival::kPartial && hungUp) arrival = Arrival::kWhole;
  // This erases the map entry `conn` refers to, so it must not be used afterwards; the same goes
  // for Drop above.
  if (arrival != Arrival::kPartial) HandOver(conn.sock, arrival == Arrival::kOpenEnded);
}

void ConnectionLobby::Sweep(Clock::time_point now) {
  nextSweep_ = Clock::time_point::max();
  // Collected first, because handing over and dropping erase from the map being walked.
  std::vector<socket_t> expired;
  for (const auto& [fd, conn] : waiting_) {
    const auto deadline = Deadline(conn);
    if (deadline <= now) {
      expired.push_back(fd);
    } else {
      nextSweep_ = std::min(nextSweep_, deadline);
    }
  }
  for (socket_t fd : expired) {
    // A request past its deadline is answered with what came of it (its reads no longer
    // wait); an idle connection just closes.
    if (waiting_[fd].started) {
      HandOver(fd, false);
    } else {
      Drop(fd);
    }
  }
}

void ConnectionLobby::Drop(socket_t sock) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
  waiting_.erase(sock);
  CloseConnection(sock);
}

bool ConnectionLobby::CanStart(Ready& job) const {
  // With 8 threads, a fifth open-ended request waits while whole ones may still take the free
  // places.
  if (running_ >= threads_) return false;
  // One whose body came in full while it waited for a thread is served as a whole one.
  if (job.openEnded && job.conn.wholeAt > 0 && Queued(job.conn.sock) >= job.conn.wholeAt) {
    job.openEnded = false;
  }
  return !job.openEnded || openEndedRunning_ < threads_ / 2;
}

// The socket leaves epoll while a worker reads it. It must, also because Watch adds it again
// later, and adding one still registered fails and closes the connection.
void ConnectionLobby::HandOver(socket_t sock, bool openEnded) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
  auto node = waiting_.extract(sock);
  if (node.empty()) return;
  Ready job{node.mapped(), openEnded};
  std::lock_guard lock(mu_);
  // No thread now: the next one that ends serves it.
  if (!CanStart(job) || !Spawn(job)) ready_.push_back(job);
}

bool ConnectionLobby::Spawn(const Ready& job) {
  // Counted before the thread exists, under mu_, so Stop cannot see zero while one is starting;
  // undone if the system refuses a thread.
  ++running_;
  if (job.openEnded) ++openEndedRunning_;
  try {
    std::thread([this, job] { Work(job); }).detach();
    return true;
  } catch (const std::system_error&) {
    --running_;
    if (job.openEnded) --openEndedRunning_;
    return false;
  }
}

void ConnectionLobby::StartReady() {
  for (;;) {
    // The first that can start, not simply the first: an open-ended job over its limit does not
    // hold up whole ones behind it.
    auto next =
        std::find_if(ready_.begin(), ready_.end(), [this](Ready& r) { return CanStart(r); });
    if (next == ready_.end()) return;
    const Ready job = *next;
    // The job stays queued when no thread starts, for a worker that ends to take.
    if (!Spawn(job)) return;
    ready_.erase(next);
  }
}

bool ConnectionLobby::StepAside(const Ready& job) {
  std::lock_guard lock(mu_);
  // With 8 threads up to 16 workers may be stalled beside the 8 running; the next one to stall
  // keeps its place.
  if (stalled_ >= 2 * threads_) return false;
  --running_;
  if (job.openEnded) --openEndedRunning_;
  ++stalled_;
  StartReady();
  return true;
}

void ConnectionLobby::Work(Ready job) {
  for (;;) {
    Waiting conn = job.conn;
    bool asideNow = false;
    const bool keep = serve_(conn.sock, conn.firstByte, conn.served,
                             [this, &job, &asideNow] { asideNow = StepAside(job); });
    // What the request freed goes back (at most once every few seconds).
    ReturnFreedMemory();
    if (keep) {
      ++conn.served;
      // The next request is judged afresh and the idle time starts again; the peer's verdict and
      // openEndedAt stay.
      conn.started = false;
      conn.wholeAt = 0;
      conn.since = Clock::now();
      // Done while this worker is still counted, so Stop cannot finish, and wake_ cannot close,
      // before the notification is written.
      Return(conn);
    } else {
      CloseConnection(conn.sock);
    }
    std::lock_guard lock(mu_);
    // A worker that stepped aside gave up its running place then; lowering running_ again would
    // count it twice.
    if (asideNow) {
      --stalled_;
    } else {
      --running_;
      if (job.openEnded) --openEndedRunning_;
    }
    auto next =
        std::find_if(ready_.begin(), ready_.end(), [this](Ready& r) { return CanStart(r); });
    if (next == ready_.end()) {
      if (running_ == 0 && stalled_ == 0) idle_.notify_all();
      return;
    }
    // This thread goes on with the next job. Taking it from the queue and counting it happen under
    // one lock, so Stop never finds both empty in between.
    job = *next;
    ready_.erase(next);
    ++running_;
    if (job.openEnded) ++openEndedRunning_;
  }
}

void ConnectionLobby::Return(Waiting conn) {
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      inbox_.push_back(conn);
      kept = true;
    }
  }
  if (kept) {
    Notify();
  } else {
    // Once stopping, the lobby thread may have emptied its inbox for the last time, so the socket
    // is closed here.
    CloseConnection(conn.sock);
  }
}

}  // namespace app
