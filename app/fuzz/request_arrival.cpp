// The lobby's look at a request that is still arriving: any bytes a local program sends, cut
// anywhere, are judged without a crash, and a request once whole stays whole.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/connection_lobby.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks where the bytes are cut, the second the open-ended threshold.
  const std::size_t cut = size * data[0] / 256;
  const std::size_t openEndedAt = 4096 + std::size_t{data[1]} * 1024;
  const std::string_view all(reinterpret_cast<const char*>(data + 2), size - 2);
  const app::HeaderJudge refused = [](const httplib::Request& req) {
    return req.has_header("Origin");
  };
  const auto judge = [&](std::string_view arrived, std::uint64_t& wholeAt) {
    const std::string_view head = arrived.substr(0, app::kMaxHeaderBytes + 1);
    return app::JudgeArrival(head, arrived.size(), openEndedAt, refused, wholeAt);
  };
  std::uint64_t wholeAt = 0;
  const app::Arrival early = judge(all.substr(0, cut), wholeAt);
  const app::Arrival late = judge(all, wholeAt);
  std::uint64_t fresh = 0;
  (void)judge(all, fresh);
  // A request once whole stays whole, and the length taken from its headers while it arrived
  // is the one a first look at all of it finds.
  if (early == app::Arrival::kWhole && late != app::Arrival::kWhole && wholeAt != 0) {
    __builtin_trap();
  }
  if (wholeAt != 0 && fresh != 0 && wholeAt != fresh) __builtin_trap();
  return 0;
}
