#pragma once
// Who owns the other end of a loopback connection. Every account on the computer can reach a
// port on 127.0.0.1; the local API is the operator's alone, so a connection is served only when
// the program at its other end runs as the same user as this one.

#include <sys/types.h>

#include <optional>
#include <vector>

namespace app {

// The user that owns the socket at the other end of the loopback TCP connection `sock` (an
// accepted one), or nothing when it cannot be found: a peer that already closed its socket
// (whatever account the kernel still lists for it), one in another network namespace, or a
// connection that is not loopback TCP over IPv4.
std::optional<uid_t> LoopbackPeerOwner(int sock);

// The same read from /proc/net/tcp and tcp6, which LoopbackPeerOwner falls back on when the
// kernel cannot be asked for the one socket.
std::optional<uid_t> LoopbackPeerOwnerFromProc(int sock);

// For each of `socks`, true when its peer is a live socket of this program's user; anything
// else, unknown included, is refused. Where the kernel cannot be asked for one socket, its text
// tables are read once for the whole batch.
std::vector<bool> PeersAreOurUser(const std::vector<int>& socks);
bool PeerIsOurUser(int sock);

// The owner of an entry of the kernel's socket table (its TCP state, user and inode), when it
// is a live socket a program holds; nothing for a closed one.
std::optional<uid_t> LiveOwner(unsigned state, uid_t uid, unsigned long long inode);

}  // namespace app
