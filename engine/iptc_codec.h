#pragma once
// IPTC datasets inside the Photoshop resource block of an APP13 segment: strict parsing for
// edits that must keep every other dataset and resource, and the encoders.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/byte_view.h"
#include "engine/metadata_writer.h"

namespace engine {

inline constexpr std::size_t kMaxIptcValueBytes = 2000;
inline constexpr std::uint16_t kIptcResourceId = 0x0404;

struct IptcDataset {
  std::uint8_t record = 0;
  std::uint8_t number = 0;
  std::string value;
  bool operator==(const IptcDataset&) const = default;
};

// Datasets of the IPTC block the program writes as the race tag or the author.
namespace iptc {
inline constexpr std::uint8_t kCodedCharacterSet = 90;  // record 1
inline constexpr std::uint8_t kObjectName = 5;
inline constexpr std::uint8_t kCategory = 15;
inline constexpr std::uint8_t kKeywords = 25;
inline constexpr std::uint8_t kSpecialInstructions = 40;
inline constexpr std::uint8_t kByline = 80;
inline constexpr std::uint8_t kHeadline = 105;
inline constexpr std::uint8_t kCredit = 110;
inline constexpr std::uint8_t kSource = 115;
inline constexpr std::uint8_t kCopyrightNotice = 116;
inline constexpr std::uint8_t kCaption = 120;
inline constexpr std::string_view kUtf8Escape = "\x1B%G";
}  // namespace iptc

// The longest prefix of `s` of at most `maxBytes` bytes that ends on a UTF-8 character
// boundary (invalid bytes count as characters of their own).
std::string_view CutUtf8(std::string_view s, std::size_t maxBytes);

// 0x1C, record, number, 16-bit length, value cut to kMaxIptcValueBytes at a character boundary.
void AppendIptcDataset(Bytes& out, std::uint8_t record, std::uint8_t number,
                       std::string_view value);

// Strict parse of IPTC data (no extended datasets, nothing past the end); nullopt when damaged.
std::optional<std::vector<IptcDataset>> ParseIptcDatasets(std::span<const std::uint8_t> data);

struct PhotoshopResource {
  std::uint16_t id = 0;
  Bytes name;  // the Pascal name as stored: length byte, text, padding to even
  Bytes data;
};

// Strict parse of an APP13 payload ("Photoshop 3.0\0" then 8BIM resources back to back);
// nullopt when it is something else or damaged.
std::optional<std::vector<PhotoshopResource>> ParsePhotoshopResources(
    std::span<const std::uint8_t> app13);

// An APP13 payload from resources (each padded to even).
Bytes EncodePhotoshopResources(const std::vector<PhotoshopResource>& resources);

// The APP13 payload with the race-tag datasets set or cleared and every other dataset and
// Photoshop resource kept; an error when a block that must change cannot be parsed.
base::Result<Bytes> EditIptcApp13(std::span<const std::uint8_t> existing, const RaceTagEdit& edit);

}  // namespace engine
