#include "app/connection_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace app {
namespace {

// Waits for `events` on the socket; 1 when ready, 0 on time-out, -1 on error.
int Wait(socket_t sock, short events, std::chrono::milliseconds timeout) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    return 1;
  }
}

// Reads like recv, again when interrupted.
ssize_t Receive(socket_t sock, char* buf, size_t n, int flags) {
  for (;;) {
    const ssize_t got = ::recv(sock, buf, n, flags);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

void Address(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name.assign(line.substr(0, colon));
  const size_t from = line.find_first_not_of(" \t", colon + 1);
  const size_t to = line.find_last_not_of(" \t");
  if (from == std::string_view::npos) {
    value.clear();
  } else {
    value.assign(line.substr(from, to + 1 - from));
  }
  return true;
}

std::vector<std::string> HeaderValues(const RawHeaders& headers, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) values.push_back(value);
  }
  return values;
}

void UseJudgedHeadersAsSent(const RawHeaders& raw, httplib::Request& req) {
  for (const char* name : kJudgedHeaders) {
    req.headers.erase(name);
    for (auto& value : HeaderValues(raw, name)) req.headers.emplace(name, std::move(value));
  }
}

std::optional<std::uint64_t> PlainLength(std::string_view value) {
  if (value.empty() || value.size() > 18 ||
      value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoull(std::string(value));
}

std::uint64_t DeclaredBodyLength(const RawHeaders& headers) {
  const auto values = HeaderValues(headers, "Content-Length");
  if (values.size() != 1) return 0;
  return PlainLength(values.front()).value_or(0);
}

size_t ConnectionStream::HeaderPart(const char* data, size_t n) {
  // The block ends with the first line that is a bare CRLF, as the library reads it.
  static constexpr char kEnd[] = "\n\r\n";
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == kEnd[endMatch_]) {
      ++endMatch_;
    } else {
      endMatch_ = data[i] == '\n' ? 1 : 0;
    }
    if (endMatch_ == 3) {
      headerRead_ = true;
      return i + 1;
    }
  }
  return n;
}

ssize_t ConnectionStream::Fill() {
  off_ = 0;
  len_ = 0;
  const bool body = headerRead_;
  size_t want = sizeof buf_;
  if (body) {
    // The library has been handed the whole header block by now.
    if (!bodyLeft_) bodyLeft_ = DeclaredBodyLength(headers_);
    // Never a byte past the request: the connection's next request stays in the socket.
    if (*bodyLeft_ == 0) return -1;
    want = static_cast<size_t>(std::min<std::uint64_t>(want, *bodyLeft_));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left.count() <= 0) {
    // Past the deadline only what had arrived by then is read, so the library can answer it.
    if (!afterDeadline_) {
      int queued = 0;
      if (::ioctl(sock_, FIONREAD, &queued) != 0) queued = 0;
      afterDeadline_ = static_cast<size_t>(std::max(queued, 0));
    }
    if (*afterDeadline_ == 0) {
      timedOut_ = true;
      return -1;
    }
    want = std::min(want, *afterDeadline_);
  }
  const auto timeout = std::min(limits_.read, std::max(left, std::chrono::milliseconds{0}));
  const int ready = Wait(sock_, POLLIN, timeout);
  if (ready == 0 && timeout < limits_.read) timedOut_ = true;
  if (ready <= 0) return -1;
  if (!body) {
    // The header block's end is found before it is taken, so no body byte is taken with it.
    const ssize_t seen = Receive(sock_, buf_, want, MSG_PEEK | MSG_DONTWAIT);
    if (seen <= 0) return seen;
    want = HeaderPart(buf_, static_cast<size_t>(seen));
  }
  const ssize_t n = Receive(sock_, buf_, want, 0);
  if (n <= 0) return n;
  len_ = static_cast<size_t>(n);
  if (body) *bodyLeft_ -= len_;
  if (afterDeadline_) *afterDeadline_ -= std::min(*afterDeadline_, len_);
  return n;
}

void ConnectionStream::EndLine() {
  // As the library reads them: the block ends with a bare CRLF line, and only lines that end
  // with CRLF are headers; every line counts toward the cap.
  if (!firstLine_ && line_ == "\r") {
    inHeaders_ = false;
  } else if (!firstLine_) {
    ++headerLines_;
    std::string name, value;
    if (!line_.empty() && line_.back() == '\r') {
      line_.pop_back();
      if (SplitHeaderLine(line_, name, value)) {
        headers_.emplace_back(std::move(name), std::move(value));
      }
    }
  }
  firstLine_ = false;
  line_.clear();
}

void ConnectionStream::Track(const char* data, size_t n) {
  for (size_t i = 0; i < n && inHeaders_; ++i) {
    if (++headerBytes_ > kMaxHeaderBytes || headerLines_ > kMaxHeaderLines) {
      headerTooLarge_ = true;
      return;
    }
    if (data[i] == '\n') {
      EndLine();
    } else if (line_.size() <= CPPHTTPLIB_HEADER_MAX_LENGTH) {
      line_ += data[i];
    }
  }
}

bool ConnectionStream::InStep() const {
  if (MustClose() || !headerRead_ || inHeaders_ || off_ != len_) return false;
  return bodyLeft_.value_or(DeclaredBodyLength(headers_)) == 0;
}

bool ConnectionStream::is_readable() const {
  return off_ < len_ || Wait(sock_, POLLIN, limits_.read) > 0;
}

bool ConnectionStream::is_writable() const {
  return Wait(sock_, POLLOUT, limits_.write) > 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  // Past the header caps the library sees a broken request and answers 400.
  if (headerTooLarge_) return -1;
  if (off_ == len_) {
    const ssize_t got = Fill();
    if (got <= 0) return got;
  }
  const size_t n = std::min(size, len_ - off_);
  // Followed before the library sees the bytes: a block one byte past the cap must not reach it
  // whole.
  Track(buf_ + off_, n);
  if (headerTooLarge_) return -1;
  std::memcpy(ptr, buf_ + off_, n);
  off_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (stalled_ && Wait(sock_, POLLOUT, std::chrono::milliseconds{0}) == 0) {
    // The client is not reading: whoever waits on that need not wait for this worker.
    std::exchange(stalled_, nullptr)();
  }
  if (!is_writable()) return -1;
  for (;;) {
    const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    Address(addr, len, ip, port);
  }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    Address(addr, len, ip, port);
  }
}

}  // namespace app
