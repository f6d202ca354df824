#pragma once
// One request of a client connection of the local server, read and written by us rather than
// the library: reads and writes have time limits, a whole request (headers and body) must arrive
// within a deadline counted from its first byte, its header block is capped in bytes and lines,
// and nothing past the request's own bytes is read, so a kept-alive connection can wait for its
// next request without a thread (ConnectionLobby).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

namespace app {

struct ConnectionLimits {
  std::chrono::milliseconds read{10000};
  std::chrono::milliseconds write{5000};
  // From a request's first byte to its last, body included: a request that never ends is cut.
  std::chrono::milliseconds request{10000};
  // How long a connection may wait for its first or next request.
  std::chrono::milliseconds idle{2000};
};

// The header block of one request: far above what a browser sends (about 1 KiB, 20 lines).
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;

using RawHeaders = std::vector<std::pair<std::string, std::string>>;

// A header line without its line break: its name and its value without surrounding blanks;
// false when it has no colon.
bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value);
// The values of the headers named `name` (any case), in their order.
std::vector<std::string> HeaderValues(const RawHeaders& headers, std::string_view name);
// A Content-Length value that is one plain decimal number (the library would read "-1" as
// 2^64 - 1); nothing for any other text.
std::optional<std::uint64_t> PlainLength(std::string_view value);
// The headers a request is judged on before it is served. The lobby and the server both read
// them as sent: the library drops a header whose value is empty and decodes %xx in the others,
// so its own reading could pass what the lobby refused, or wait for a body it never checked.
inline constexpr const char* kJudgedHeaders[] = {
    "Host", "Origin", "Sec-Fetch-Site", "Transfer-Encoding", "Content-Encoding", "Content-Length"};
// Gives `req` the judged headers exactly as `raw` holds them, and no other reading of them.
void UseJudgedHeadersAsSent(const RawHeaders& raw, httplib::Request& req);
// The body length the headers declare: 0 without a usable single Content-Length (such a request
// has no body, or is refused on its headers before its body is read).
std::uint64_t DeclaredBodyLength(const RawHeaders& headers);

class ConnectionStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  // Told once, the first time a reply must wait for its client to read.
  using Stalled = std::function<void()>;

  // One request whose first byte arrived at `firstByte`: its deadline counts from there.
  ConnectionStream(socket_t sock, ConnectionLimits limits, Clock::time_point firstByte,
                   Stalled stalled = {})
      : sock_(sock),
        limits_(limits),
        stalled_(std::move(stalled)),
        deadline_(firstByte + limits.request) {}

  // True once a request was not complete in time or its header block passed the caps: the
  // connection must close.
  bool MustClose() const { return timedOut_ || headerTooLarge_; }
  // True when the library read the request exactly to its end, so the connection's next bytes
  // are the next request's.
  bool InStep() const;

  // Gives `req` the judged headers of the request as sent (UseJudgedHeadersAsSent).
  void UseHeadersAsSent(httplib::Request& req) const { UseJudgedHeadersAsSent(headers_, req); }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Refills the empty buffer with at most the rest of the request: the bytes read, 0 at the end
  // of the stream, -1 on an error, a time-out, or a read past the request's end.
  ssize_t Fill();
  // How many of the `n` bytes at the front of the socket belong to the header block; notes
  // where it ends.
  size_t HeaderPart(const char* data, size_t n);
  // Follows the header lines handed to the library: where they end, their count and size,
  // and the lines themselves.
  void Track(const char* data, size_t n);
  void EndLine();

  socket_t sock_;
  ConnectionLimits limits_;
  Stalled stalled_;
  char buf_[4096];
  size_t off_ = 0;
  size_t len_ = 0;
  // What was taken from the socket: the header block up to its blank line, then the body.
  int endMatch_ = 0;  // characters of "\n\r\n" matched so far
  bool headerRead_ = false;
  std::optional<std::uint64_t> bodyLeft_;
  // What the library was handed.
  bool inHeaders_ = true;
  bool firstLine_ = true;
  std::string line_;
  size_t headerBytes_ = 0;
  size_t headerLines_ = 0;
  RawHeaders headers_;                   // as sent
  std::optional<size_t> afterDeadline_;  // bytes that had arrived when the deadline passed
  bool timedOut_ = false;
  bool headerTooLarge_ = false;
  Clock::time_point deadline_;
};

}  // namespace app
