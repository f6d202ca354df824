#include "base/hash.h"

#include <openssl/evp.h>

namespace base {
namespace {

std::string DigestHex(const EVP_MD* md, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(len) * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  return DigestHex(EVP_md5(), data);
}
std::string Sha1Hex(std::string_view data) {
  return DigestHex(EVP_sha1(), data);
}
std::string Sha256Hex(std::string_view data) {
  return DigestHex(EVP_sha256(), data);
}

}  // namespace base
