#pragma once
// One client connection of the local server, read and written by us rather than the library:
// reads and writes have time limits, a whole request (headers and body) must arrive within a
// deadline counted from its first byte, and its header block is capped in bytes and lines, so
// a client that sends a byte now and then, or header lines without end, cannot hold a
// connection or memory for as long as it likes.

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace app {

struct ConnectionLimits {
  std::chrono::milliseconds read{10000};
  std::chrono::milliseconds write{5000};
  // From a request's first byte to its last, body included: a connection that holds a thread
  // with a request that never ends is freed for the others.
  std::chrono::milliseconds request{10000};
};

// The header block of one request: far above what a browser sends (about 1 KiB, 20 lines).
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;

class ConnectionStream final : public httplib::Stream {
 public:
  // `waiting`, when given, counts the connections that wait for a thread.
  ConnectionStream(socket_t sock, ConnectionLimits limits,
                   const std::atomic<int>* waiting = nullptr)
      : sock_(sock), limits_(limits), waiting_(waiting) {}

  // Waits up to `idle` for the next request's first byte; false when none came, the client
  // closed, `stopping` was set, or other connections wait for a thread. The request's
  // deadline starts when it returns true.
  bool BeginRequest(std::chrono::milliseconds idle, const std::atomic<bool>& stopping);
  // True once a request was not complete in time or its header block passed the caps: the
  // connection must close.
  bool MustClose() const { return timedOut_ || headerTooLarge_; }

  // The values of the header lines named `name` (any case) of the current request, exactly as
  // sent: the library decodes %xx in header values, which a check of our own host must not see.
  std::vector<std::string> RawHeaderValues(std::string_view name) const;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  bool Crowded() const { return waiting_ != nullptr && waiting_->load() > 0; }
  // Refills the empty buffer: the bytes read, 0 at the end of the stream, -1 on an error or
  // a time-out.
  ssize_t Fill();
  // Follows the header lines handed to the library: where they end, their count and size,
  // and the lines themselves.
  void Track(const char* data, size_t n);
  void EndLine();

  socket_t sock_;
  ConnectionLimits limits_;
  const std::atomic<int>* waiting_;
  char buf_[4096];
  size_t off_ = 0;
  size_t len_ = 0;
  bool inRequest_ = false;
  bool inHeaders_ = false;
  bool firstLine_ = true;
  std::string line_;
  size_t headerBytes_ = 0;
  size_t headerLines_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;  // as sent
  bool timedOut_ = false;
  bool headerTooLarge_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace app
