// The costs the local API's guards add: the lookup of a loopback peer's owner on every new
// connection (the kernel's socket table asked for one socket, against reading /proc), and the
// memory a manifest at the size cap takes while it is read.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "app/peer_owner.h"
#include "studio/manifest_index.h"

namespace {

struct Pair {
  int listener = -1, client = -1, accepted = -1;
  Pair() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&addr), len);
    accepted = accept(listener, nullptr, nullptr);
  }
  ~Pair() {
    close(accepted);
    close(client);
    close(listener);
  }
};

void BM_PeerOwnerSocketTable(benchmark::State& state) {
  Pair p;
  for (auto _ : state) benchmark::DoNotOptimize(app::LoopbackPeerOwner(p.accepted));
}
BENCHMARK(BM_PeerOwnerSocketTable);

void BM_PeerOwnerProcTables(benchmark::State& state) {
  Pair p;
  for (auto _ : state) benchmark::DoNotOptimize(app::LoopbackPeerOwnerFromProc(p.accepted));
}
BENCHMARK(BM_PeerOwnerProcTables);

// A new loopback connection as the server takes it, without and with the owner's lookup.
void BM_ConnectAccept(benchmark::State& state) {
  for (auto _ : state) {
    Pair p;
    if (state.range(0)) benchmark::DoNotOptimize(app::PeerIsOurUser(p.accepted));
  }
}
BENCHMARK(BM_ConnectAccept)->Arg(0)->Arg(1);

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The resident peak a manifest adds while it is read and indexed: null shots filling the byte
// cap (refused, far past the shot cap), or real shots up to the shot cap (read whole).
void BM_Manifest(benchmark::State& state) {
  const bool nulls = state.range(0) == 0;
  const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string path = dir + "/_tg_tags_categoria.json";
  {
    std::ofstream out(path, std::ios::binary);
    out << R"({"categories":{"c":{"shots":[)";
    const size_t count = nulls ? (studio::kMaxManifestBytes - 64) / 5 : studio::kMaxManifestShots;
    for (size_t i = 0; i < count; ++i) {
      if (i) out << ",";
      if (nulls) {
        out << "null";
      } else {
        out << R"({"stem":"DSC)" << i << R"(","tag":")" << i % 3000 << R"( Atleta"})";
      }
    }
    out << "]}}}";
  }
  const long before = PeakKb();
  size_t tags = 0;
  for (auto _ : state) {
    studio::EventManifestTagIndex idx;
    idx.LoadManifestFile(path);
    tags = idx.byStemOnly.size();
    benchmark::DoNotOptimize(tags);
  }
  state.counters["peak_added_MB"] = static_cast<double>(PeakKb() - before) / 1024.0;
  state.counters["tags"] = static_cast<double>(tags);
  std::remove(path.c_str());
}
BENCHMARK(BM_Manifest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
