#include "app/connection_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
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
  const auto end = std::chrono::steady_clock::now() + idle;
  while (off_ == len_) {
    if (stopping) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = Wait(sock_, POLLIN, std::min(left, kSlice));
    if (ready < 0) return false;
    if (ready > 0 && Fill() <= 0) return false;
  }
  inHeaders_ = true;
  firstLine_ = true;
  lineLen_ = 0;
  last_ = 0;
  deadline_ = std::chrono::steady_clock::now() + limits_.headers;
  return true;
}

ssize_t ConnectionStream::Fill() {
  off_ = 0;
  len_ = 0;
  auto timeout = limits_.read;
  if (inHeaders_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    timeout = std::min(timeout, left);
    if (timeout.count() <= 0) {
      timedOut_ = true;
      return -1;
    }
  }
  const int ready = Wait(sock_, POLLIN, timeout);
  if (ready == 0 && inHeaders_ && std::chrono::steady_clock::now() >= deadline_) timedOut_ = true;
  if (ready <= 0) return -1;
  for (;;) {
    const ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) len_ = static_cast<size_t>(n);
    return n;
  }
}

void ConnectionStream::Track(const char* data, size_t n) {
  for (size_t i = 0; i < n && inHeaders_; ++i) {
    const char c = data[i];
    if (c != '\n') {
      ++lineLen_;
      last_ = c;
      continue;
    }
    // The headers end with an empty line after the request line.
    if (!firstLine_ && lineLen_ == 1 && last_ == '\r') inHeaders_ = false;
    firstLine_ = false;
    lineLen_ = 0;
    last_ = 0;
  }
}

bool ConnectionStream::is_readable() const {
  return off_ < len_ || Wait(sock_, POLLIN, limits_.read) > 0;
}

bool ConnectionStream::is_writable() const {
  return Wait(sock_, POLLOUT, limits_.write) > 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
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
