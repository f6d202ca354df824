// Outside bytes from a camera: the container parser, the service header rule and the whole
// transaction engine reading from pipes that deliver the fuzz input as USB transfers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "bridge/ptp_container.h"
#include "bridge/ptp_transaction.h"

namespace {

// Transfers come from the input as: one control byte (low bits: status; high bits pick a size
// class), a 16-bit length, then that many bytes.
class FuzzPipes : public bridge::BulkPipes {
 public:
  explicit FuzzPipes(std::span<const std::uint8_t> in) : in_(in) {}
  bridge::PipeIo Write(std::span<const std::uint8_t> data, std::uint32_t) override {
    return {bridge::PipeStatus::kOk, data.size()};
  }
  bridge::PipeIo Read(std::span<std::uint8_t> into, std::uint32_t) override {
    if (pending_.empty() && !Next()) return {bridge::PipeStatus::kTimeout, 0};
    if (status_ != bridge::PipeStatus::kOk) {
      pending_.clear();
      const auto s = status_;
      status_ = bridge::PipeStatus::kOk;
      return {s, 0};
    }
    const std::size_t n = std::min(into.size(), pending_.size());
    std::memcpy(into.data(), pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return {bridge::PipeStatus::kOk, n};
  }
  void ClearHalt(bridge::PipeDirection) override {}
  void Release() override {}

 private:
  bool Next() {
    if (in_.size() < 3) return false;
    const std::uint8_t control = in_[0];
    std::size_t len = in_[1] | (in_[2] << 8);
    in_ = in_.subspan(3);
    len = std::min(len, in_.size());
    pending_.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
    in_ = in_.subspan(len);
    switch (control & 7) {
      case 5:
        status_ = bridge::PipeStatus::kNoDevice;
        break;
      case 6:
        status_ = bridge::PipeStatus::kStall;
        break;
      default:
        status_ = bridge::PipeStatus::kOk;
    }
    // An empty transfer with an OK status stands for a zero-length packet.
    return true;
  }

  std::span<const std::uint8_t> in_;
  std::vector<std::uint8_t> pending_;
  bridge::PipeStatus status_ = bridge::PipeStatus::kOk;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto h = bridge::ptp::ParseHeader(bytes)) {
    const auto stripped = bridge::ptp::StripServiceDataHeader(bytes, h->code);
    if (stripped.size() != bytes.size() && stripped.size() + 12 != bytes.size()) __builtin_trap();
  }
  (void)bridge::ptp::ServiceResponseCode(bytes);
  (void)bridge::ptp::EventCode(bytes);
  for (std::size_t at : {std::size_t{0}, size / 2, size}) {
    (void)bridge::readU16LE(bytes, at);
    (void)bridge::readU32LE(bytes, at);
  }

  FuzzPipes pipes(bytes);
  bool alive = true;
  bridge::UsbPtpRequest request;
  request.opCode = 0x1009;
  request.transactionId = 1;
  request.params = {0xFFFFC001};
  std::size_t lastDone = 0;
  request.progress = [&](std::size_t done, std::size_t total) {
    if (done > total || done < lastDone) __builtin_trap();
    lastDone = done;
  };
  const auto r = bridge::RunUsbPtpTransaction(pipes, alive, request);
  if (r.code != bridge::kUsbPtpOk && r.dataIn) __builtin_trap();
  return 0;
}
