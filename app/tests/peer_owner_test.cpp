#include "app/peer_owner.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace app {
namespace {

constexpr uid_t kNobody = 65534;

// A loopback listener on a free port.
class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  int Accept() const { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_;
  int port_ = 0;
};

// Sends a byte and closes `fd` once its end is acknowledged: the kernel then keeps it as a
// time-wait entry at once, listed as root's (a socket closed earlier may linger a while as its
// own first).
void SendAndClose(int fd) {
  (void)!write(fd, "x", 1);
  shutdown(fd, SHUT_WR);
  for (int i = 0; i < 60000; ++i) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        info.tcpi_state == TCP_FIN_WAIT2) {
      break;
    }
    usleep(1000);
  }
  close(fd);
}

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Both readings of the owner of an accepted connection agree on who is at the other end: this
// program's user, or another account that connected from a child process. A peer that closed
// its socket before the connection was taken has no owner any more, whatever account the kernel
// still lists for the closed socket (root's, for one in time-wait).
TEST(LoopbackPeerOwner, NamesTheAccountAtTheOtherEnd) {
  struct Case {
    const char* name;
    bool otherAccount;
    bool closedFirst;
  };
  const Case cases[] = {
      {"our own user", false, false},
      {"another account", true, false},
      {"our own user, closed before the accept", false, true},
      {"another account, closed before the accept", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherAccount && geteuid() != 0) {
      GTEST_LOG_(INFO) << "not root: no other account to connect as";
      continue;
    }
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    int client = -1;
    pid_t child = -1;
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const uid_t account = c.otherAccount ? kNobody : geteuid();
    if (c.otherAccount) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(hold[1]);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        const int fd = ConnectTo(listener.port());
        if (fd >= 0 && c.closedFirst) SendAndClose(fd);
        char byte;
        // Holds the connection open until the parent has looked.
        (void)!read(hold[0], &byte, 1);
        _exit(fd < 0 ? 3 : 0);
      }
    } else {
      client = ConnectTo(listener.port());
      ASSERT_GE(client, 0);
      if (c.closedFirst) {
        SendAndClose(client);
        client = -1;
      }
    }
    const int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    if (c.closedFirst) {
      // The kernel lists the closing socket as its account's until it lets go of it.
      for (int i = 0; i < 3000 && (LoopbackPeerOwner(accepted) == account ||
                                   LoopbackPeerOwnerFromProc(accepted) == account);
           ++i) {
        usleep(10000);
      }
    }
    const std::optional<uid_t> want = c.closedFirst ? std::nullopt : std::optional<uid_t>(account);
    EXPECT_EQ(LoopbackPeerOwner(accepted), want);
    EXPECT_EQ(LoopbackPeerOwnerFromProc(accepted), want);
    EXPECT_EQ(PeerIsOurUser(accepted), !c.otherAccount && !c.closedFirst);
    EXPECT_EQ(PeersAreOurUser({accepted, accepted}),
              std::vector<bool>(2, !c.otherAccount && !c.closedFirst));
    close(accepted);
    close(hold[1]);
    close(hold[0]);
    if (client >= 0) close(client);
    if (child > 0) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

// An entry of the socket table names its owner only while a program holds the socket: one in
// time-wait or closed has none, whatever inode and account the table still lists for it.
TEST(LoopbackPeerOwner, OnlyALiveSocketOfTheTableHasAnOwner) {
  struct Case {
    const char* name;
    unsigned state;
    unsigned long long inode;
    bool owned;
  };
  const Case cases[] = {
      {"established", TCP_ESTABLISHED, 4242, true},
      {"closing, still held", TCP_FIN_WAIT2, 4242, true},
      {"established, no inode (orphaned)", TCP_ESTABLISHED, 0, false},
      {"time-wait", TCP_TIME_WAIT, 0, false},
      {"time-wait with an inode", TCP_TIME_WAIT, 4242, false},
      {"closed with an inode", TCP_CLOSE, 4242, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LiveOwner(c.state, kNobody, c.inode),
              c.owned ? std::optional<uid_t>(kNobody) : std::nullopt);
  }
}

// A socket that is not a loopback TCP connection has no peer to vouch for it.
TEST(LoopbackPeerOwner, NothingForASocketWithoutATcpPeer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(LoopbackPeerOwner(pair[0]));
  EXPECT_FALSE(PeerIsOurUser(pair[0]));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace app
