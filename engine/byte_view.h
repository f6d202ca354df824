#pragma once
// The one reader of outside bytes (JPEG segments, TIFF directories, IPTC blocks): every access
// checks offset + length in 64-bit and answers "not available" instead of reading past the end.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

using Bytes = std::vector<std::uint8_t>;

enum class Endian { Little, Big };

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Decoders of values already known to be in range (the span must hold enough bytes).
inline std::uint16_t LoadU16(const std::uint8_t* p, Endian e) {
  return e == Endian::Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                             : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t LoadU32(const std::uint8_t* p, Endian e) {
  return e == Endian::Little ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24))
                             : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}

inline void AppendU16(Bytes& out, std::uint16_t v, Endian e) {
  if (e == Endian::Little) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  } else {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
}
inline void AppendU32(Bytes& out, std::uint32_t v, Endian e) {
  for (int i = 0; i < 4; ++i) {
    int shift = e == Endian::Little ? 8 * i : 8 * (3 - i);
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}
inline void AppendText(Bytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// A view over untrusted bytes: every accessor is bounds-checked.
class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // True when [at, at + len) lies inside the data; never overflows.
  bool has(std::uint64_t at, std::uint64_t len) const { return at <= size() && len <= size() - at; }
  std::optional<std::uint8_t> u8(std::uint64_t at) const {
    if (!has(at, 1)) return std::nullopt;
    return bytes_[at];
  }
  std::optional<std::uint16_t> u16(std::uint64_t at, Endian e) const {
    if (!has(at, 2)) return std::nullopt;
    return LoadU16(bytes_.data() + at, e);
  }
  std::optional<std::uint32_t> u32(std::uint64_t at, Endian e) const {
    if (!has(at, 4)) return std::nullopt;
    return LoadU32(bytes_.data() + at, e);
  }
  std::optional<std::span<const std::uint8_t>> slice(std::uint64_t at, std::uint64_t len) const {
    if (!has(at, len)) return std::nullopt;
    return bytes_.subspan(at, len);
  }
  // The bytes from `at` to the end (empty when `at` is past it).
  std::span<const std::uint8_t> tail(std::uint64_t at) const {
    return at >= size() ? std::span<const std::uint8_t>{} : bytes_.subspan(at);
  }
  bool startsWith(std::uint64_t at, std::string_view text) const {
    return has(at, text.size()) &&
           (text.empty() || std::memcmp(bytes_.data() + at, text.data(), text.size()) == 0);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace engine
