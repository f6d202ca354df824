/*
 * Plays a PTP camera behind the BulkPipes interface. A write is parsed as a container and its
 * command runs at once, leaving the answer in outbound_ as transfers; reads then drain that queue
 * by USB packet rules. The camera's state is guarded by mu_, and methods ending in Locked expect
 * it to be held. Each claim gets a new generation_, so pipes from an earlier claim or from before
 * an unplug report no device. SimUsbCameraSource hands out the first camera that can be claimed.
 */
#include "bridge/sim/sim_camera.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "bridge/ptp_codes.h"
#include "bridge/ptp_container.h"

namespace bridge::sim {
namespace {

using ptp::PutU16;
using ptp::PutU32;

// A PTP string: count of UTF-16 units with the terminating zero, then the units (ASCII here).
void PutPtpString(std::vector<std::uint8_t>& out, std::string_view s) {
  // An empty string is the single count byte 0, without a terminator.
  if (s.empty()) {
    out.push_back(0);
    return;
  }
  // A camera writes its names in UTF-16: the UTF-8 name is encoded so.
  std::u16string units;
  // The loop has no step of its own: DecodeUtf8At must advance i.
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = base::DecodeUtf8At(s, i);
    // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  // The count is one byte and includes the terminator, so 254 units plus the zero make the maximum
  // of 255.
  const std::size_t n = std::min<std::size_t>(units.size(), 254);
  out.push_back(static_cast<std::uint8_t>(n + 1));
  for (std::size_t i = 0; i < n; ++i) PutU16(out, units[i]);
  PutU16(out, 0);
}

// A command with one of these codes is held back until its data container arrives.
bool NeedsDataOut(std::uint16_t op) {
  return op == ptp::kOpSonySetPropA || op == ptp::kOpSetDevicePropValue;
}

std::uint16_t FormatOf(std::string_view name) {
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "JPG" || ext == "JPEG" ? 0x3801 : 0xB101;
}

}  // namespace

// The fields are packed without padding, so order and widths fix the offsets: the part before the
// file name takes 52 bytes, and the name's count byte sits at offset 52.
std::vector<std::uint8_t> BuildObjectInfo(std::string_view fileName, std::uint32_t compSize,
                                          std::uint16_t format) {
  std::vector<std::uint8_t> out;
  PutU32(out, 0x00010001);  // StorageID
  PutU16(out, format);
  PutU16(out, 0);  // ProtectionStatus
  PutU32(out, compSize);
  PutU16(out, 0x3801);                         // ThumbFormat
  for (int i = 0; i < 6; ++i) PutU32(out, 0);  // thumb size, thumb and image sizes, bit depth
  PutU32(out, 0);                              // ParentObject
  PutU16(out, 0);                              // AssociationType
  PutU32(out, 0);                              // AssociationDesc
  PutU32(out, 0);                              // SequenceNumber
  PutPtpString(out, fileName);
  PutPtpString(out, "20261216T101500");  // capture date
  PutPtpString(out, "");                 // modification date
  PutPtpString(out, "");                 // keywords
  return out;
}

// Pipes bound to one claim of the body; they die with an unplug or a later claim.
class SimSonyCamera::Pipes : public BulkPipes {
 public:
  Pipes(std::shared_ptr<SimSonyCamera> cam, std::uint64_t generation)
      : cam_(std::move(cam)), generation_(generation) {}
  // Releasing twice is harmless: the first release moves the generation on, so the second is
  // ignored as stale.
  ~Pipes() override { Release(); }
  PipeIo Write(std::span<const std::uint8_t> data, std::uint32_t) override {
    std::lock_guard lock(cam_->mu_);
    return cam_->WriteLocked(generation_, data);
  }
  // The timeout is ignored: with nothing queued, the read reports kTimeout at once instead of
  // waiting.
  PipeIo Read(std::span<std::uint8_t> into, std::uint32_t) override {
    PipeIo io;
    std::uint64_t rate = 0;
    {
      std::lock_guard lock(cam_->mu_);
      io = cam_->ReadLocked(generation_, into);
      rate = cam_->quirks_.bytesPerSecond;
    }
    // The wire takes its time, without holding up the body's other callers.
    if (rate > 0 && io.bytes > 0) {
      // Multiplying first keeps the precision: 4,000,000 bytes at 40,000,000 per second give
      // 100,000 microseconds.
      std::this_thread::sleep_for(std::chrono::microseconds(io.bytes * 1000000 / rate));
    }
    return io;
  }
  void ClearHalt(PipeDirection pipe) override {
    std::lock_guard lock(cam_->mu_);
    cam_->ClearHaltLocked(generation_, pipe);
  }
  void Release() override {
    std::lock_guard lock(cam_->mu_);
    cam_->ReleaseLocked(generation_);
  }

 private:
  std::shared_ptr<SimSonyCamera> cam_;
  std::uint64_t generation_;
};

// The body has to be owned by a shared_ptr, because Claim calls shared_from_this.
std::shared_ptr<SimSonyCamera> SimSonyCamera::Create(SimQuirks quirks, std::string displayName,
                                                     std::uint16_t productId) {
  return std::shared_ptr<SimSonyCamera>(
      new SimSonyCamera(std::move(quirks), std::move(displayName), productId));
}

// sessionOpen_ is taken from the member quirks_, as the parameter has been moved from by then;
// quirks_ must therefore stay declared before it.
SimSonyCamera::SimSonyCamera(SimQuirks quirks, std::string displayName, std::uint16_t productId)
    : quirks_(std::move(quirks)),
      displayName_(std::move(displayName)),
      productId_(productId),
      sessionOpen_(quirks_.sessionAlreadyOpen) {
  // ReadLocked takes remainders by the packet size, so zero would divide by zero.
  if (quirks_.packetSize == 0) quirks_.packetSize = 512;
}

void SimSonyCamera::AddShot(SimShot shot) {
  std::lock_guard lock(mu_);
  shots_.push_back(std::move(shot));
}

std::size_t SimSonyCamera::PendingShots() const {
  std::lock_guard lock(mu_);
  return shots_.size();
}

void SimSonyCamera::Unplug() {
  std::lock_guard lock(mu_);
  UnplugLocked();
}

// Drops what belongs to the connection but keeps the shots, property values and command log.
// Raising the generation keeps old pipes dead even after a replug, and resetting unplugAfter_
// stops the armed unplug from firing again.
void SimSonyCamera::UnplugLocked() {
  plugged_ = false;
  claimed_ = false;
  ++generation_;
  sessionOpen_ = false;
  phase1Done_ = false;
  outbound_.clear();
  awaitingData_.reset();
  unplugAfter_.reset();
}

void SimSonyCamera::Replug() {
  std::lock_guard lock(mu_);
  plugged_ = true;
}

bool SimSonyCamera::Plugged() const {
  std::lock_guard lock(mu_);
  return plugged_;
}

// The countdown covers bytes handed out by reads. Once it is at 0, the next read or write performs
// the unplug.
void SimSonyCamera::UnplugAfterReadBytes(std::size_t bytes) {
  std::lock_guard lock(mu_);
  unplugAfter_ = bytes;
}

// Takes effect at the next transfer in that direction; the halt then lasts until it is cleared or
// the body is claimed anew.
void SimSonyCamera::StallNext(PipeDirection pipe) {
  std::lock_guard lock(mu_);
  (pipe == PipeDirection::kIn ? stallNextIn_ : stallNextOut_) = true;
}

// The queued answer is left untouched, so it can still be read after the timeouts.
void SimSonyCamera::TimeOutReads(int count) {
  std::lock_guard lock(mu_);
  timeOutReads_ = count;
}

std::vector<SimCommand> SimSonyCamera::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

// Commands are logged before they are judged, so refused writes appear here too.
std::vector<SimCommand> SimSonyCamera::PropertyWrites() const {
  std::lock_guard lock(mu_);
  std::vector<SimCommand> out;
  for (const auto& c : commands_) {
    if (NeedsDataOut(c.opCode)) out.push_back(c);
  }
  return out;
}

// Writes are appended, so the search runs backwards to find the latest; 0 also stands for a
// property never written.
std::uint16_t SimSonyCamera::PropertyValue(std::uint16_t prop) const {
  std::lock_guard lock(mu_);
  for (auto it = props_.rbegin(); it != props_.rend(); ++it) {
    if (it->first == prop) return it->second;
  }
  return 0;
}

bool SimSonyCamera::SessionOpen() const {
  std::lock_guard lock(mu_);
  return sessionOpen_;
}

bool SimSonyCamera::Claimed() const {
  std::lock_guard lock(mu_);
  return claimed_;
}

UsbCameraIdentity SimSonyCamera::Identity() const {
  std::lock_guard lock(mu_);
  return UsbCameraIdentity{displayName_, productId_,
                           static_cast<std::uint16_t>(quirks_.packetSize)};
}

// A claim starts with empty queues and no halts, but the PTP session survives a release, so a new
// owner may find it already open.
std::unique_ptr<BulkPipes> SimSonyCamera::Claim() {
  std::lock_guard lock(mu_);
  if (!plugged_ || claimed_) return nullptr;
  claimed_ = true;
  ++generation_;
  outbound_.clear();
  awaitingData_.reset();
  haltIn_ = haltOut_ = false;
  return std::make_unique<Pipes>(shared_from_this(), generation_);
}

bool SimSonyCamera::GoneLocked(std::uint64_t generation) const {
  return !plugged_ || generation != generation_;
}

// The check keeps old pipes, destroyed late, from releasing a newer claim.
void SimSonyCamera::ReleaseLocked(std::uint64_t generation) {
  if (GoneLocked(generation)) return;
  claimed_ = false;
  ++generation_;
  outbound_.clear();
  awaitingData_.reset();
}

void SimSonyCamera::ClearHaltLocked(std::uint64_t generation, PipeDirection pipe) {
  if (GoneLocked(generation)) return;
  (pipe == PipeDirection::kIn ? haltIn_ : haltOut_) = false;
}

PipeIo SimSonyCamera::WriteLocked(std::uint64_t generation, std::span<const std::uint8_t> data) {
  // This comes before the generation check so that a due unplug already shows in this call.
  if (unplugAfter_ && *unplugAfter_ == 0) UnplugLocked();
  if (GoneLocked(generation)) return PipeIo{PipeStatus::kNoDevice, 0};
  if (stallNextOut_) {
    stallNextOut_ = false;
    haltOut_ = true;
  }
  if (haltOut_) return PipeIo{PipeStatus::kStall, 0};
  const auto header = ptp::ParseHeader(data);
  // The pipe accepts bytes that are not one whole container, but no command runs and no answer is
  // queued.
  if (!header || header->length != data.size()) return PipeIo{PipeStatus::kOk, data.size()};
  if (header->type == static_cast<std::uint16_t>(ptp::ContainerType::kCommand)) {
    SimCommand cmd;
    cmd.opCode = header->code;
    cmd.transactionId = header->transactionId;
    // Only whole four-byte words count as parameters: after the 12-byte header, a 20-byte command
    // carries two.
    for (std::size_t at = ptp::kHeaderSize; at + 4 <= data.size(); at += 4) {
      cmd.params.push_back(readU32LE(data, at));
    }
    // A new command abandons whatever the last one left unread.
    outbound_.clear();
    if (NeedsDataOut(cmd.opCode)) {
      awaitingData_ = std::move(cmd);
    } else {
      awaitingData_.reset();
      HandleCommandLocked(cmd);
    }
  } else if (header->type == static_cast<std::uint16_t>(ptp::ContainerType::kData) &&
             awaitingData_ && awaitingData_->transactionId == header->transactionId) {
    // The held command runs only now, with its payload attached; data with another transaction id
    // is accepted and dropped.
    SimCommand cmd = std::move(*awaitingData_);
    awaitingData_.reset();
    cmd.dataOut.assign(data.begin() + ptp::kHeaderSize, data.end());
    HandleCommandLocked(cmd);
  }
  return PipeIo{PipeStatus::kOk, data.size()};
}

// Copies queued transfers until the buffer is full or a short or zero-length packet ends the read.
// With 512-byte packets and zero-length packets on, a 1024-byte transfer read into 1024 bytes
// returns kOk in full, and the next read returns kOk with 0 bytes.
PipeIo SimSonyCamera::ReadLocked(std::uint64_t generation, std::span<std::uint8_t> into) {
  if (unplugAfter_ && *unplugAfter_ == 0) UnplugLocked();
  if (GoneLocked(generation)) return PipeIo{PipeStatus::kNoDevice, 0};
  if (stallNextIn_) {
    stallNextIn_ = false;
    haltIn_ = true;
    outbound_.clear();  // a halted body drops the transaction
  }
  if (haltIn_) return PipeIo{PipeStatus::kStall, 0};
  if (timeOutReads_ > 0) {
    --timeOutReads_;
    return PipeIo{PipeStatus::kTimeout, 0};
  }
  const std::size_t packet = quirks_.packetSize;
  std::size_t got = 0;
  bool ended = false;  // a short or zero-length packet ended the read
  while (got < into.size() && !outbound_.empty()) {
    Transfer& t = outbound_.front();
    const std::size_t remaining = t.bytes.size() - t.offset;
    const std::size_t room = into.size() - got;
    if (remaining == 0) {  // the zero-length packet left behind by a read that was full
      outbound_.pop_front();
      ended = true;
      break;
    }
    std::size_t take = std::min(remaining, room);
    // With 512-byte packets, 700 bytes of room and 2000 waiting, the first round copies 512; the
    // second has room for 188 and returns kError with 512 bytes.
    if (remaining > room && room % packet != 0) {
      // Room for part of a packet only: the host controller reports an overflow.
      take = room - room % packet;
      if (take == 0) return PipeIo{PipeStatus::kError, got};
    }
    if (unplugAfter_) {
      if (*unplugAfter_ == 0) {
        // t refers into outbound_, which the unplug clears, so the read has to return without
        // touching it again.
        UnplugLocked();
        return PipeIo{PipeStatus::kNoDevice, got};
      }
      // With 100 bytes left on the countdown, only 100 are copied, even in the middle of a packet;
      // the next round then unplugs.
      take = std::min(take, *unplugAfter_);
      *unplugAfter_ -= take;
    }
    std::memcpy(into.data() + got, t.bytes.data() + t.offset, take);
    got += take;
    t.offset += take;
    if (t.offset < t.bytes.size()) continue;  // the read is full (or the cable goes next)
    // Has to run before pop_front, which destroys t.
    TransferReadLocked(t);
    if (t.bytes.size() % packet != 0) {
      outbound_.pop_front();
      ended = true;
      break;
    }
    // Without the zero-length packet nothing marks the end: a 1024-byte transfer and a 12-byte one
    // behind it arrive as a single read of 1036 bytes.
    if (!quirks_.zeroLengthPackets) {
      outbound_.pop_front();  // the next transfer's packets run on into this read
      continue;
    }
    if (got < into.size()) {
      outbound_.pop_front();  // the zero-length packet ends this read
      ended = true;
      break;
    }
    // Full exactly at the end: the zero-length packet waits for the next read.
  }
  if (got == 0 && !ended) return PipeIo{PipeStatus::kTimeout, 0};
  // The buffer has room and no packet ended the read, so the host would still be waiting; the
  // bytes copied so far are reported with the timeout.
  if (!ended && got < into.size()) return PipeIo{PipeStatus::kTimeout, got};
  return PipeIo{PipeStatus::kOk, got};
}

void SimSonyCamera::QueueTransferLocked(std::vector<std::uint8_t> bytes, bool deliversShot) {
  outbound_.push_back(Transfer{std::move(bytes), 0, deliversShot});
}

void SimSonyCamera::TransferReadLocked(const Transfer& t) {
  // A shot leaves the buffer only when the host has all of it: an unplug mid-transfer keeps it.
  if (t.deliversShot && !shots_.empty()) shots_.pop_front();
}

// A null data pointer means no data phase, while an empty vector still sends a data container.
// When merged, the shot counts as delivered only after the response bytes have been read too.
void SimSonyCamera::AnswerLocked(std::uint32_t id, std::uint16_t op, std::uint16_t resp,
                                 const std::vector<std::uint8_t>* data, bool deliversShot) {
  auto response = ptp::PackResponse(resp, id);
  if (!data) {
    QueueTransferLocked(std::move(response));
    return;
  }
  auto container = ptp::PackData(op, id, *data);
  if (quirks_.mergeDataAndResponse) {
    container.insert(container.end(), response.begin(), response.end());
    QueueTransferLocked(std::move(container), deliversShot);
  } else {
    QueueTransferLocked(std::move(container), deliversShot);
    QueueTransferLocked(std::move(response));
  }
}

void SimSonyCamera::HandleCommandLocked(const SimCommand& cmd) {
  commands_.push_back(cmd);
  // Missing parameters read as 0, so the cases below need no count check.
  const auto param = [&](std::size_t i) -> std::uint32_t {
    return i < cmd.params.size() ? cmd.params[i] : 0;
  };
  const auto respond = [&](std::uint16_t resp) {
    AnswerLocked(cmd.transactionId, cmd.opCode, resp, nullptr);
  };
  const auto send = [&](const std::vector<std::uint8_t>& data) {
    AnswerLocked(cmd.transactionId, cmd.opCode, ptp::kRespOk, &data);
  };

  if (cmd.opCode == ptp::kOpOpenSession) {
    // The refusals count down: with 2, the first two attempts fail and the third goes on.
    if (quirks_.refuseOpenSession > 0) {
      --quirks_.refuseOpenSession;
      return respond(ptp::kRespGeneralError);
    }
    if (sessionOpen_) return respond(ptp::kRespSessionAlreadyOpen);
    sessionOpen_ = true;
    return respond(ptp::kRespOk);
  }
  // Opening a session is handled above because every other operation is refused without one.
  if (!sessionOpen_) return respond(ptp::kRespSessionNotOpen);

  switch (cmd.opCode) {
    case ptp::kOpCloseSession:
      sessionOpen_ = false;
      phase1Done_ = false;
      return respond(ptp::kRespOk);
    case ptp::kOpSonySdioConnect:
      // Phase 1 must succeed before another phase is accepted, and closing the session or
      // unplugging undoes it.
      if (param(0) == 1) {
        if (quirks_.refusePhase1 > 0) {
          --quirks_.refusePhase1;
          return respond(ptp::kRespAccessDenied);
        }
        phase1Done_ = true;
        return respond(ptp::kRespOk);
      }
      if (!phase1Done_) return respond(ptp::kRespAccessDenied);
      if (param(0) == 3 && quirks_.refusePhase3) return respond(ptp::kRespGeneralError);
      return respond(ptp::kRespOk);
    case ptp::kOpSonySdioGetExtDeviceInfo: {
      // Each of the two known parameter values can be refused separately, so a host's fallback
      // from one to the other can be exercised; other values are refused outright.
      const bool refused = (param(0) == 0x012C && quirks_.refuseExtInfo300) ||
                           (param(0) == 0x00C8 && quirks_.refuseExtInfo200) ||
                           (param(0) != 0x012C && param(0) != 0x00C8);
      if (refused) return respond(ptp::kRespOperationNotSupported);
      std::vector<std::uint8_t> info(quirks_.extInfoSize);
      for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(i);
      return send(info);
    }
    case ptp::kOpSonySetPropA:
    case ptp::kOpSetDevicePropValue:
      if (cmd.opCode == ptp::kOpSonySetPropA && quirks_.refuseSetPropA) {
        return respond(ptp::kRespOperationNotSupported);
      }
      // The value must be exactly two bytes; the transaction still completes, with an error
      // response.
      if (cmd.dataOut.size() != 2) return respond(ptp::kRespGeneralError);
      props_.emplace_back(static_cast<std::uint16_t>(param(0)), readU16LE(cmd.dataOut, 0));
      return respond(ptp::kRespOk);
    case ptp::kOpSony9209:
      return respond(ptp::kRespOk);
    case ptp::kOpGetDevicePropValue: {
      if (param(0) != ptp::kPropSonyPendingObjects) {
        return respond(ptp::kRespDevicePropNotSupported);
      }
      // Bodies set bit 15 while shots wait.
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(shots_.size(), 0x7FFF));
      // Three waiting shots give 0x8003 and none gives 0; the cap of 0x7FFF keeps the count out of
      // bit 15.
      return send(ptp::U16Payload(n == 0 ? 0 : static_cast<std::uint16_t>(0x8000 | n)));
    }
    case ptp::kOpGetObjectInfo:
      // One handle stands for the oldest waiting shot, so the next shot shows under the same
      // handle once this one is delivered.
      if (param(0) != ptp::kSonyBufferObjectHandle || shots_.empty()) {
        return respond(ptp::kRespInvalidObjectHandle);
      }
      return send(BuildObjectInfo(shots_.front().fileName,
                                  static_cast<std::uint32_t>(shots_.front().bytes.size()),
                                  FormatOf(shots_.front().fileName)));
    case ptp::kOpGetObject: {
      if (param(0) != ptp::kSonyBufferObjectHandle || shots_.empty()) {
        return respond(ptp::kRespInvalidObjectHandle);
      }
      // The final true marks the transfer as carrying the shot, so reading it to the end removes
      // it from shots_; an abandoned transfer can be requested again.
      return AnswerLocked(cmd.transactionId, cmd.opCode, ptp::kRespOk, &shots_.front().bytes, true);
    }
    default:
      return respond(ptp::kRespOperationNotSupported);
  }
}

void SimUsbCameraSource::Add(std::shared_ptr<SimSonyCamera> camera) {
  std::lock_guard lock(mu_);
  cameras_.push_back(std::move(camera));
}

void SimUsbCameraSource::SetAdviceWithoutCamera(std::string advice) {
  std::lock_guard lock(mu_);
  advice_ = std::move(advice);
}

int SimUsbCameraSource::OpenCalls() const {
  std::lock_guard lock(mu_);
  return openCalls_;
}

// Bodies are tried in the order they were added, and one that is unplugged or already claimed is
// passed over. The advice is returned only when none can be claimed, and failed attempts count in
// openCalls_ as well.
UsbOpenResult SimUsbCameraSource::Open() {
  std::lock_guard lock(mu_);
  ++openCalls_;
  for (const auto& cam : cameras_) {
    if (auto pipes = cam->Claim()) {
      return UsbOpenResult{std::make_shared<SonyUsbHandle>(std::move(pipes), cam->Identity()), ""};
    }
  }
  return UsbOpenResult{nullptr, advice_};
}

}  // namespace bridge::sim
