#include "app/connection_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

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

void Address(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

}  // namespace

bool ConnectionStream::BeginRequest(std::chrono::milliseconds idle,
                                    const std::atomic<bool>& stopping) {
  // Short waits, so a stopping server does not wait for an idle client.
  constexpr std::chrono::milliseconds kSlice{50};
  inRequest_ = false;
  const auto end = std::chrono::steady_clock::now() + idle;
  while (off_ == len_) {
    if (stopping) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // An idle connection gives its thread up at once when others wait for one.
    const bool crowded = Crowded();
    const int ready = Wait(sock_, POLLIN, crowded ? std::chrono::milliseconds{0}
                                                  : std::min(left, kSlice));
    if (ready < 0) return false;
    if (ready == 0 && crowded) return false;
    if (ready > 0 && Fill() <= 0) return false;
  }
  inRequest_ = true;
  inHeaders_ = true;
  firstLine_ = true;
  line_.clear();
  headerBytes_ = 0;
  headerLines_ = 0;
  headers_.clear();
  start_ = std::chrono::steady_clock::now();
  deadline_ = start_ + limits_.request;
  return true;
}

ssize_t ConnectionStream::Fill() {
  off_ = 0;
  len_ = 0;
  auto timeout = limits_.read;
  if (inRequest_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    timeout = std::min(timeout, left);
    if (timeout.count() <= 0) {
      timedOut_ = true;
      return -1;
    }
  }
  const int ready = Wait(sock_, POLLIN, timeout);
  if (ready == 0 && inRequest_ && timeout < limits_.read) timedOut_ = true;
  if (ready <= 0) return -1;
  for (;;) {
    const ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) len_ = static_cast<size_t>(n);
    return n;
  }
}

void ConnectionStream::EndLine() {
  // The headers end with an empty line after the request line.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!firstLine_ && line_.empty()) {
    inHeaders_ = false;
  } else if (!firstLine_) {
    ++headerLines_;
    const size_t colon = line_.find(':');
    if (colon != std::string::npos) {
      const size_t from = line_.find_first_not_of(" \t", colon + 1);
      const size_t to = line_.find_last_not_of(" \t");
      headers_.emplace_back(line_.substr(0, colon),
                            from == std::string::npos ? "" : line_.substr(from, to + 1 - from));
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

std::vector<std::string> ConnectionStream::RawHeaderValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers_) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      values.push_back(value);
    }
  }
  return values;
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
  std::memcpy(ptr, buf_ + off_, n);
  Track(buf_ + off_, n);
  off_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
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
