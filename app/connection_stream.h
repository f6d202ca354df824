#pragma once
// One client connection of the local server, read and written by us rather than the library:
// reads and writes have time limits, and a request's headers must be complete within a
// deadline counted from its first byte, so a client that sends a byte now and then cannot hold
// a connection for as long as it likes.

#include <atomic>
#include <chrono>
#include <string>

#include <httplib.h>

namespace app {

struct ConnectionLimits {
  std::chrono::milliseconds read{10000};
  std::chrono::milliseconds write{5000};
  std::chrono::milliseconds headers{10000};
};

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, ConnectionLimits limits) : sock_(sock), limits_(limits) {}

  // Waits up to `idle` for the next request's first byte; false when none came, the client
  // closed, or `stopping` was set. The header deadline starts when it returns true.
  bool BeginRequest(std::chrono::milliseconds idle, const std::atomic<bool>& stopping);
  // True once a request's headers were not complete in time: the connection must close.
  bool HeadersTimedOut() const { return timedOut_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Refills the empty buffer: the bytes read, 0 at the end of the stream, -1 on an error or
  // a time-out.
  ssize_t Fill();
  // Follows the header lines handed to the library, to see where they end.
  void Track(const char* data, size_t n);

  socket_t sock_;
  ConnectionLimits limits_;
  char buf_[4096];
  size_t off_ = 0;
  size_t len_ = 0;
  bool inHeaders_ = false;
  bool firstLine_ = true;
  size_t lineLen_ = 0;
  char last_ = 0;
  bool timedOut_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace app
