#include "app/peer_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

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

}  // namespace

// A socket its program closed lingers in the table (time-wait, or orphaned while it closes)
// without an inode, and a time-wait one is reported as root's: served as the operator's, it
// would let any account reach a Korvane run as root by closing its socket before we take the
// connection.
std::optional<uid_t> LiveOwner(unsigned state, uid_t uid, unsigned long long inode) {
  if (inode == 0 || state == TCP_TIME_WAIT || state == TCP_CLOSE) return std::nullopt;
  return uid;
}

namespace {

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
        owner = LiveOwner(msg->idiag_state, msg->idiag_uid, msg->idiag_inode);
        break;
      }
    }
  } else {
    unavailable = true;
  }
  ::close(nl);
  return owner;
}

// "ADDRESS:PORT" as the text tables write an IPv4 end.
std::string TableEnd(const sockaddr_in& end) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", end.sin_addr.s_addr, ntohs(end.sin_port));
  return text;
}

// One line of a text table, "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...":
// false when it has fewer fields.
bool TableFields(std::string_view line, std::string_view (&fields)[10]) {
  size_t at = 0;
  for (auto& field : fields) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return false;
    const size_t end = std::min(line.find(' ', at), line.size());
    field = line.substr(at, end - at);
    at = end;
  }
  return true;
}

template <typename T>
bool Number(std::string_view text, T& value, int base) {
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return err == std::errc() && end == text.data() + text.size();
}

// The kernel's text tables, for a kernel built without socket diagnostics: they list every
// socket, so they are read only then, and once for a whole batch of connections; a line is
// looked at further only when its other end is one of ours. An IPv6 socket may reach 127.0.0.1
// through its mapped address.
std::vector<std::optional<uid_t>> ProcTablesOwners(const std::vector<Ends>& batch) {
  std::vector<std::optional<uid_t>> owners(batch.size());
  std::vector<bool> found(batch.size(), false);
  const std::string mapped = "0000000000000000FFFF0000";
  const char* tables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
  const auto allFound = [&] { return std::find(found.begin(), found.end(), false) == found.end(); };
  // The kernel makes the table as it is read: reading stops once every peer is found.
  for (int six = 0; six < 2 && !allFound(); ++six) {
    // The peer's own end and ours, as the peer's entry lists them.
    std::unordered_map<std::string, size_t> wanted;
    std::vector<std::string> ours;
    for (size_t i = 0; i < batch.size(); ++i) {
      const std::string prefix = six ? mapped : "";
      const std::string remote = prefix + TableEnd(batch[i].ours);
      wanted[prefix + TableEnd(batch[i].peer) + " " + remote] = i;
      if (std::find(ours.begin(), ours.end(), remote) == ours.end()) ours.push_back(remote);
    }
    const int fd = ::open(tables[six], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string pending;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
      pending.append(chunk, static_cast<size_t>(n));
      size_t from = 0;
      for (size_t eol; (eol = pending.find('\n', from)) != std::string::npos; from = eol + 1) {
        std::string_view fields[10];
        if (!TableFields(std::string_view(pending).substr(from, eol - from), fields) ||
            std::find(ours.begin(), ours.end(), fields[2]) == ours.end()) {
          continue;
        }
        const auto it = wanted.find(std::string(fields[1]) + " " + std::string(fields[2]));
        unsigned state = 0, uid = 0;
        unsigned long long inode = 0;
        if (it == wanted.end() || found[it->second] || !Number(fields[3], state, 16) ||
            !Number(fields[7], uid, 10) || !Number(fields[9], inode, 10)) {
          continue;
        }
        found[it->second] = true;
        owners[it->second] = LiveOwner(state, static_cast<uid_t>(uid), inode);
      }
      pending.erase(0, from);
      if (allFound()) break;
    }
    ::close(fd);
  }
  return owners;
}

}  // namespace

std::optional<uid_t> LoopbackPeerOwnerFromProc(int sock) {
  const auto ends = EndsOf(sock);
  return ends ? ProcTablesOwners({*ends}).front() : std::nullopt;
}

std::optional<uid_t> LoopbackPeerOwner(int sock) {
  const auto ends = EndsOf(sock);
  if (!ends) return std::nullopt;
  bool unavailable = false;
  if (auto owner = AskSocketTable(*ends, unavailable)) return owner;
  if (!unavailable) return std::nullopt;
  return ProcTablesOwners({*ends}).front();
}

std::vector<bool> PeersAreOurUser(const std::vector<int>& socks) {
  std::vector<bool> ours(socks.size(), false);
  std::vector<size_t> unasked;
  std::vector<Ends> unaskedEnds;
  for (size_t i = 0; i < socks.size(); ++i) {
    const auto ends = EndsOf(socks[i]);
    if (!ends) continue;
    bool unavailable = false;
    const auto owner = AskSocketTable(*ends, unavailable);
    if (unavailable) {
      unasked.push_back(i);
      unaskedEnds.push_back(*ends);
    } else {
      ours[i] = owner && *owner == ::geteuid();
    }
  }
  if (unasked.empty()) return ours;
  const auto owners = ProcTablesOwners(unaskedEnds);
  for (size_t k = 0; k < unasked.size(); ++k) {
    ours[unasked[k]] = owners[k] && *owners[k] == ::geteuid();
  }
  return ours;
}

bool PeerIsOurUser(int sock) {
  return PeersAreOurUser({sock}).front();
}

}  // namespace app
