#pragma once
// Where the local server's connections wait without a thread. One thread watches every
// connection that is not being served and hands a connection to a worker thread only once its
// request has arrived whole, so clients that send a byte now and then, or keep a connection
// idle, never hold the threads the page's requests need. The waiting requests stay in the
// kernel's socket buffers: they are only peeked at, a bounded amount at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "app/connection_stream.h"

namespace app {

// What has arrived of a connection's next request.
enum class Arrival {
  kPartial,    // more must come before it can be served
  kWhole,      // serving it needs no more bytes: complete, refused on its headers, or past a cap
  kOpenEnded,  // to be served while the rest arrives: a client waiting for "100 Continue", or
               // a large body from a client faster than the socket buffer
};

// Judges a request on its headers alone (as sent): true when it is refused before its body is
// read.
using HeaderJudge = std::function<bool(const httplib::Request&)>;

// Judges new connections by who is at their other end: for each, true when it may be served.
using PeerJudge = std::function<std::vector<bool>(const std::vector<socket_t>&)>;

// Judges the bytes at the front of a connection: `head` holds the first of them (all, or at
// least kMaxHeaderBytes + 1), `queued` how many arrived in all; past `openEndedAt` bytes a
// request is served while the rest arrives. `wholeAt` is set to the request's length once its
// header block is complete; from then on only `queued` is looked at.
Arrival JudgeArrival(std::string_view head, size_t queued, size_t openEndedAt,
                     const HeaderJudge& refused, std::uint64_t& wholeAt);

// How much of a request may wait in the socket before it is served while the rest arrives: a
// quarter of the socket's receive buffer (an unread socket stops taking bytes well before it is
// full), from 4 KiB to 256 KiB.
size_t OpenEndedAt(socket_t sock);

class ConnectionLobby {
 public:
  using Clock = std::chrono::steady_clock;
  // Serves one request of the connection `sock` (`served` requests came before it on it) whose
  // first byte arrived at `firstByte`; true when the connection stays open for another. It
  // calls `stalled` when its reply waits for a client that does not read.
  using Serve = std::function<bool(socket_t sock, Clock::time_point firstByte, int served,
                                   ConnectionStream::Stalled stalled)>;

  // At most `threads` requests are served at once, and at most half of them open-ended ones,
  // so the other half is always there for whole requests. A reply whose client stops reading
  // gives up its place while it waits (up to twice `threads` of them at once), so clients that
  // ask and never read cannot hold the threads the page's requests need. New connections are
  // judged by `peers` on the lobby's thread, all that came since it last looked at once: the
  // accepting thread never waits for it, and a flood of connections costs one judgement per
  // batch, not one each.
  ConnectionLobby(ConnectionLimits limits, int threads, Serve serve, HeaderJudge refused,
                  PeerJudge peers);
  ~ConnectionLobby();
  ConnectionLobby(const ConnectionLobby&) = delete;
  ConnectionLobby& operator=(const ConnectionLobby&) = delete;

  // Takes a new connection: it waits here for its first request once its peer is judged.
  void Add(socket_t sock);
  // Closes every waiting connection at once and waits for the requests being served; their
  // connections close after the reply.
  void Stop();

 private:
  struct Waiting {
    socket_t sock = INVALID_SOCKET;
    int served = 0;
    Clock::time_point since;  // when it came to wait here
    bool started = false;     // a byte of its request has arrived
    Clock::time_point firstByte;
    std::uint64_t wholeAt = 0;  // the request's length once its headers are judged
    size_t openEndedAt = 0;
    bool judged = false;  // its peer may be served
  };
  struct Ready {
    Waiting conn;
    bool openEnded;
  };

  void Loop();
  // Takes what other threads handed over; false once stopping.
  bool TakeInbox();
  void Watch(Waiting conn);
  void Look(Waiting& conn, bool hungUp);
  void Sweep(Clock::time_point now);
  void HandOver(socket_t sock, bool openEnded);
  void Drop(socket_t sock);
  Clock::time_point Deadline(const Waiting& conn) const;
  void Notify();
  // Worker side, under mu_.
  bool CanStart(Ready& job) const;
  // Starts a thread for `job`; false when none can be started now.
  bool Spawn(const Ready& job);
  // Starts what waits for a thread and can start.
  void StartReady();
  // The worker of `job` waits for its client to read: its place goes to the next job; false
  // when too many wait so already.
  bool StepAside(const Ready& job);
  void Work(Ready job);
  void Return(Waiting conn);

  const ConnectionLimits limits_;
  const int threads_;
  const Serve serve_;
  const HeaderJudge refused_;
  const PeerJudge peers_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;

  // Lobby thread only.
  std::unordered_map<socket_t, Waiting> waiting_;
  Clock::time_point nextSweep_ = Clock::time_point::max();
  std::vector<char> peek_;

  std::mutex mu_;  // guards what follows
  std::condition_variable idle_;
  std::vector<Waiting> inbox_;  // new and kept-alive connections for the lobby thread
  bool stopping_ = false;
  std::deque<Ready> ready_;  // whole or open-ended requests waiting for a thread
  int running_ = 0;
  int openEndedRunning_ = 0;
  int stalled_ = 0;  // workers that stepped aside, waiting for their client to read
};

}  // namespace app
