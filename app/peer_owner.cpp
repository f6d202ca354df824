#include "app/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace app {
namespace {

// How long the kernel may take to answer one lookup: it answers at once, this only bounds a
// kernel that never does.
constexpr int kAnswerMillis = 1000;

struct Ends {
  sockaddr_in peer{};
  sockaddr_in ours{};
};

std::optional<Ends> EndsOf(int sock) {
  Ends ends;
  socklen_t len = sizeof ends.peer;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&ends.peer), &len) != 0 ||
      ends.peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  len = sizeof ends.ours;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ends.ours), &len) != 0 ||
      ends.ours.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ends;
}

// The kernel's socket table asked for the one socket whose own end is the peer's address and
// whose other end is ours: an exact lookup, however many sockets the computer has.
// Nothing when the table cannot be asked (`unavailable` is set then) or has no such socket.
std::optional<uid_t> AskSocketTable(const Ends& ends, bool& unavailable) {
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) {
    unavailable = true;
    return std::nullopt;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.req.sdiag_family = AF_INET;
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = ~0U;
  request.req.id.idiag_sport = ends.peer.sin_port;
  request.req.id.idiag_dport = ends.ours.sin_port;
  request.req.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
  request.req.id.idiag_dst[0] = ends.ours.sin_addr.s_addr;
  request.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  if (::sendto(nl, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof request)) {
    alignas(nlmsghdr) char reply[8192];
    pollfd p{nl, POLLIN, 0};
    ssize_t n = -1;
    if (::poll(&p, 1, kAnswerMillis) > 0) n = ::recv(nl, reply, sizeof reply, 0);
    if (n < 0) unavailable = true;
    auto* h = reinterpret_cast<nlmsghdr*>(reply);
    for (int left = static_cast<int>(n); n > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // No such socket is an answer; any other error means the table cannot be asked.
        if (err->error != -ENOENT) unavailable = true;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (msg->id.idiag_sport == ends.peer.sin_port && msg->id.idiag_dport == ends.ours.sin_port) {
        owner = msg->idiag_uid;
        break;
      }
    }
  } else {
    unavailable = true;
  }
  ::close(nl);
  return owner;
}

// The kernel's text tables, for a kernel built without socket diagnostics: they list every
// socket, so they are read only then. An IPv6 socket may reach 127.0.0.1 through its mapped
// address.
std::optional<uid_t> ProcTablesOwner(const Ends& ends) {
  char address[16], port[8], ourPort[8];
  std::snprintf(address, sizeof address, "%08X", ends.peer.sin_addr.s_addr);
  std::snprintf(port, sizeof port, "%04X", ntohs(ends.peer.sin_port));
  const std::string local = std::string(address) + ":" + port;
  std::snprintf(address, sizeof address, "%08X", ends.ours.sin_addr.s_addr);
  std::snprintf(ourPort, sizeof ourPort, "%04X", ntohs(ends.ours.sin_port));
  const std::string remote = std::string(address) + ":" + ourPort;
  const std::string mapped = "0000000000000000FFFF0000";
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const bool six = std::strcmp(table, "/proc/net/tcp6") == 0;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // "sl local rem st tx:rx tr:when retrnsmt uid ..."
      char sl[16], l[64], r[64], st[8], queues[32], timer[32], retr[16];
      unsigned uid = 0;
      if (std::sscanf(line.c_str(), "%15s %63s %63s %7s %31s %31s %15s %u", sl, l, r, st, queues,
                      timer, retr, &uid) != 8) {
        continue;
      }
      const std::string wantLocal = six ? mapped + local : local;
      const std::string wantRemote = six ? mapped + remote : remote;
      if (wantLocal == l && wantRemote == r) return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> LoopbackPeerOwnerFromProc(int sock) {
  const auto ends = EndsOf(sock);
  return ends ? ProcTablesOwner(*ends) : std::nullopt;
}

std::optional<uid_t> LoopbackPeerOwner(int sock) {
  const auto ends = EndsOf(sock);
  if (!ends) return std::nullopt;
  bool unavailable = false;
  if (auto owner = AskSocketTable(*ends, unavailable)) return owner;
  if (!unavailable) return std::nullopt;
  return ProcTablesOwner(*ends);
}

bool PeerIsOurUser(int sock) {
  const auto owner = LoopbackPeerOwner(sock);
  return owner && *owner == ::geteuid();
}

}  // namespace app
