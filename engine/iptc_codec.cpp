#include "engine/iptc_codec.h"

#include "base/text.h"
#include "engine/exif_text.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_writer.h"

namespace engine {

std::string_view CutUtf8(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    DecodeUtf8At(s, i);
    if (i > maxBytes) break;
    end = i;
  }
  return s.substr(0, end);
}

void AppendIptcDataset(Bytes& out, std::uint8_t record, std::uint8_t number,
                       std::string_view value) {
  value = CutUtf8(value, kMaxIptcValueBytes);
  out.push_back(0x1C);
  out.push_back(record);
  out.push_back(number);
  AppendU16(out, static_cast<std::uint16_t>(value.size()), Endian::Big);
  AppendText(out, value);
}

std::optional<std::vector<IptcDataset>> ParseIptcDatasets(std::span<const std::uint8_t> data) {
  ByteView v(data);
  std::vector<IptcDataset> out;
  std::uint64_t p = 0;
  while (p < v.size()) {
    if (*v.u8(p) != 0x1C) {
      // Padding after the last dataset is allowed; anything else is damage.
      for (std::uint64_t q = p; q < v.size(); ++q) {
        if (*v.u8(q) != 0) return std::nullopt;
      }
      break;
    }
    auto head = v.slice(p, 5);
    if (!head) return std::nullopt;
    std::uint16_t len = LoadU16(head->data() + 3, Endian::Big);
    if (len & 0x8000) return std::nullopt;
    auto value = v.slice(p + 5, len);
    if (!value) return std::nullopt;
    out.push_back({(*head)[1], (*head)[2], std::string(AsText(*value))});
    p += 5 + len;
  }
  return out;
}

std::optional<std::vector<PhotoshopResource>> ParsePhotoshopResources(
    std::span<const std::uint8_t> app13) {
  ByteView v(app13);
  if (!v.startsWith(0, kPhotoshopIdent)) return std::nullopt;
  std::vector<PhotoshopResource> out;
  std::uint64_t p = kPhotoshopIdent.size();
  while (p < v.size()) {
    if (!v.startsWith(p, "8BIM")) {
      for (std::uint64_t q = p; q < v.size(); ++q) {
        if (*v.u8(q) != 0) return std::nullopt;
      }
      break;
    }
    auto id = v.u16(p + 4, Endian::Big);
    auto nameLen = v.u8(p + 6);
    if (!id || !nameLen) return std::nullopt;
    std::uint64_t nameTotal = (1 + std::uint64_t{*nameLen} + 1) & ~std::uint64_t{1};
    auto name = v.slice(p + 6, nameTotal);
    auto size = v.u32(p + 6 + nameTotal, Endian::Big);
    if (!name || !size) return std::nullopt;
    std::uint64_t dataAt = p + 6 + nameTotal + 4;
    auto data = v.slice(dataAt, *size);
    if (!data) return std::nullopt;
    out.push_back({*id, Bytes(name->begin(), name->end()), Bytes(data->begin(), data->end())});
    p = dataAt + *size + (*size & 1);
  }
  return out;
}

Bytes EncodePhotoshopResources(const std::vector<PhotoshopResource>& resources) {
  Bytes out;
  AppendText(out, kPhotoshopIdent);
  for (const auto& r : resources) {
    AppendText(out, "8BIM");
    AppendU16(out, r.id, Endian::Big);
    if (r.name.empty()) {
      out.push_back(0);
      out.push_back(0);
    } else {
      out.insert(out.end(), r.name.begin(), r.name.end());
    }
    AppendU32(out, static_cast<std::uint32_t>(r.data.size()), Endian::Big);
    out.insert(out.end(), r.data.begin(), r.data.end());
    if (r.data.size() % 2) out.push_back(0);
  }
  return out;
}

std::string ExtractIptcCaptionFromBytes(std::span<const std::uint8_t> app13) {
  ByteView v(app13);
  if (v.size() < 18) return "";
  std::uint64_t p = v.startsWith(0, kPhotoshopIdent) ? kPhotoshopIdent.size() : 0;
  std::vector<std::string> keywords;
  std::string headline, title, other;
  bool done = false;
  while (!done && v.has(p, 12)) {
    if (!v.startsWith(p, "8BIM")) {
      auto rest = AsText(v.tail(p));
      auto at = rest.find("8BIM");
      if (at == std::string_view::npos) break;
      p += at;
      if (!v.has(p, 12)) break;
    }
    std::uint16_t id = *v.u16(p + 4, Endian::Big);
    std::uint64_t nameTotal = (1 + std::uint64_t{*v.u8(p + 6)} + 1) & ~std::uint64_t{1};
    auto size = v.u32(p + 6 + nameTotal, Endian::Big);
    if (!size) break;
    std::uint64_t dataAt = p + 6 + nameTotal + 4;
    auto data = v.slice(dataAt, *size);
    if (!data) break;
    if (id == kIptcResourceId && *size > 0) {
      ByteView d(*data);
      std::uint64_t q = 0;
      while (q < d.size()) {
        if (*d.u8(q) != 0x1C) {
          ++q;
          continue;
        }
        auto head = d.slice(q, 5);
        if (!head) break;
        std::uint16_t len = LoadU16(head->data() + 3, Endian::Big);
        if (len & 0x8000) break;
        auto value = d.slice(q + 5, len);
        if (!value) break;
        q += 5 + len;
        if ((*head)[1] != 2) continue;
        std::string text = base::Trim(AsText(*value));
        if (text.empty()) continue;
        switch ((*head)[2]) {
          case iptc::kCaption:
            return text;
          case iptc::kKeywords:
            keywords.push_back(text);
            break;
          case iptc::kHeadline:
            if (headline.empty()) headline = text;
            break;
          case iptc::kObjectName:
            if (title.empty()) title = text;
            break;
          case iptc::kCategory:
          case iptc::kSpecialInstructions:
          case iptc::kCredit:
          case iptc::kSource:
            if (other.empty()) other = text;
            break;
          default:
            break;
        }
      }
    }
    p = dataAt + *size + (*size & 1);
  }
  if (!keywords.empty()) {
    std::string joined;
    for (size_t i = 0; i < keywords.size(); ++i) joined += (i ? " · " : "") + keywords[i];
    return joined;
  }
  if (!headline.empty()) return headline;
  if (!title.empty()) return title;
  return other;
}

Bytes BuildIptcApp13Payload(std::span<const std::uint8_t> existing, std::string_view tagText,
                            std::string_view target, std::string_view author,
                            std::string_view copyright) {
  std::string t = NormalizeTagTarget(target);
  std::string tag = base::Trim(tagText);
  std::string who = base::Trim(author);
  std::string rights = base::Trim(copyright);
  if (!t.starts_with("iptc_") && t != "all" && who.empty() && rights.empty()) {
    return Bytes(existing.begin(), existing.end());
  }
  Bytes data;
  data.push_back(0x1C);
  data.push_back(1);
  data.push_back(iptc::kCodedCharacterSet);
  AppendU16(data, static_cast<std::uint16_t>(iptc::kUtf8Escape.size()), Endian::Big);
  AppendText(data, iptc::kUtf8Escape);
  auto add = [&](std::uint8_t number, std::string_view value) {
    if (!value.empty()) AppendIptcDataset(data, 2, number, value);
  };
  if (t != "iptc_byline") add(iptc::kByline, who);
  add(iptc::kCopyrightNotice, rights);
  for (std::uint8_t number : IptcDatasetsForTarget(t)) add(number, tag);
  return EncodePhotoshopResources({{kIptcResourceId, {}, std::move(data)}});
}

}  // namespace engine
