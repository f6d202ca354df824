#pragma once
// A simulated Sony body at the bulk-pipe level. It answers the operations camera-bridge sends
// the way a body in PC-remote mode does, frames its answers in USB packets (a read ends at a
// short packet; optional zero-length packets; data and response optionally merged) and takes
// injected faults: stalls, time-outs, unplugging (also in the middle of a transfer). The real
// transaction engine drives it; tests and camera-bridge-sim use it.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/usb_handle.h"
#include "bridge/usb_pipes.h"

namespace bridge::sim {

// How this body behaves: the quirks, as data.
struct SimQuirks {
  std::size_t packetSize = 512;
  // Ends a transfer whose size is a whole number of packets with a zero-length packet; without
  // it, such a data phase runs on into the response in the same read.
  bool zeroLengthPackets = true;
  // Sends the response in the same transfer as the data.
  bool mergeDataAndResponse = false;
  // OpenSession answers: this many refusals (General Error) first.
  int refuseOpenSession = 0;
  // A session left open by an earlier program: the first OpenSession answers SessionAlreadyOpen.
  bool sessionAlreadyOpen = false;
  // Phase 1 of the extension connection is refused this many times first.
  int refusePhase1 = 0;
  bool refusePhase3 = false;
  bool refuseExtInfo300 = false;
  bool refuseExtInfo200 = false;
  // 0x9205 is not supported, so property writes fall back to 0x1016.
  bool refuseSetPropA = false;
  // Bytes of extension device information returned by 0x9202.
  std::size_t extInfoSize = 200;
  // Speed of the bulk IN pipe; 0 delivers at once.
  std::uint64_t bytesPerSecond = 0;
};

struct SimCommand {
  std::uint16_t opCode = 0;
  std::uint32_t transactionId = 0;
  std::vector<std::uint32_t> params;
  std::vector<std::uint8_t> dataOut;
};

struct SimShot {
  std::string fileName;  // as the body reports it in ObjectInfo (may be empty)
  std::vector<std::uint8_t> bytes;
};

// The ObjectInfo dataset a body returns for a shot.
std::vector<std::uint8_t> BuildObjectInfo(std::string_view fileName, std::uint32_t compSize,
                                          std::uint16_t format);

class SimSonyCamera : public std::enable_shared_from_this<SimSonyCamera> {
 public:
  static std::shared_ptr<SimSonyCamera> Create(SimQuirks quirks = {},
                                               std::string displayName = "ILCE-7M4",
                                               std::uint16_t productId = 0x0D9C);

  // Puts a new shot at the end of the body's buffer.
  void AddShot(SimShot shot);
  std::size_t PendingShots() const;

  // Faults.
  void Unplug();
  void Replug();
  bool Plugged() const;
  // Unplugs once this many more data bytes have been read by the host.
  void UnplugAfterReadBytes(std::size_t bytes);
  // The next call on the pipe stalls; the pipe stays halted until the host clears it.
  void StallNext(PipeDirection pipe);
  // The next `count` reads time out (no data is lost).
  void TimeOutReads(int count);

  // What the body has seen.
  std::vector<SimCommand> Commands() const;
  // Property writes (0x9205 and 0x1016) with their parameter and data bytes.
  std::vector<SimCommand> PropertyWrites() const;
  std::uint16_t PropertyValue(std::uint16_t prop) const;
  bool SessionOpen() const;
  bool Claimed() const;

  // Opens the body as the USB source would: pipes bound to its current plug-in.
  std::unique_ptr<BulkPipes> Claim();
  UsbCameraIdentity Identity() const;

 private:
  class Pipes;
  SimSonyCamera(SimQuirks quirks, std::string displayName, std::uint16_t productId);

  struct Transfer {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    bool deliversShot = false;  // the front shot leaves the buffer once this is read whole
  };

  PipeIo WriteLocked(std::uint64_t generation, std::span<const std::uint8_t> data);
  PipeIo ReadLocked(std::uint64_t generation, std::span<std::uint8_t> into);
  void ClearHaltLocked(std::uint64_t generation, PipeDirection pipe);
  void ReleaseLocked(std::uint64_t generation);
  bool GoneLocked(std::uint64_t generation) const;

  void HandleCommandLocked(const SimCommand& cmd);
  void AnswerLocked(std::uint32_t id, std::uint16_t op, std::uint16_t resp,
                    const std::vector<std::uint8_t>* data, bool deliversShot = false);
  void QueueTransferLocked(std::vector<std::uint8_t> bytes, bool deliversShot = false);
  void UnplugLocked();
  void TransferReadLocked(const Transfer& t);

  mutable std::mutex mu_;  // guards everything below
  SimQuirks quirks_;
  std::string displayName_;
  std::uint16_t productId_;
  bool plugged_ = true;
  std::uint64_t generation_ = 1;  // a new plug-in or claim invalidates older pipes
  bool claimed_ = false;
  bool sessionOpen_ = false;
  bool phase1Done_ = false;
  std::deque<SimShot> shots_;
  std::deque<Transfer> outbound_;
  std::optional<SimCommand> awaitingData_;
  std::vector<SimCommand> commands_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> props_;
  std::optional<std::size_t> unplugAfter_;
  bool haltIn_ = false;
  bool haltOut_ = false;
  bool stallNextIn_ = false;
  bool stallNextOut_ = false;
  int timeOutReads_ = 0;
};

// The USB source for simulated bodies: opens the first plugged body that is not claimed.
class SimUsbCameraSource : public UsbCameraSource {
 public:
  void Add(std::shared_ptr<SimSonyCamera> camera);
  // When set, an open that finds no body reports this advice (e.g. a body in mass-storage mode).
  void SetAdviceWithoutCamera(std::string advice);
  UsbOpenResult Open() override;
  int OpenCalls() const;

 private:
  mutable std::mutex mu_;  // guards the fields below
  std::vector<std::shared_ptr<SimSonyCamera>> cameras_;
  std::string advice_;
  int openCalls_ = 0;
};

}  // namespace bridge::sim
