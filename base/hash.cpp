/*
 * Hashes a byte string with OpenSSL and gives the digest as lower-case hex, or an empty string
 * when the algorithm is unavailable or hashing fails. Each public function keeps its fetched
 * algorithm in a static that is set on the first call, so a failed fetch also lasts for the whole
 * run.
 */
#include "base/hash.h"

#include <openssl/evp.h>

namespace base {
namespace {

// Each algorithm is looked up once: a lookup per digest would take the library's lock every time.
const EVP_MD* Algorithm(const char* name) {
  return EVP_MD_fetch(nullptr, name, nullptr);
}

std::string DigestHex(const EVP_MD* md, std::string_view data) {
  if (md == nullptr) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(len) * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first: the byte 0xA7 becomes "a7".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  static const EVP_MD* const kMd5 = Algorithm("MD5");
  return DigestHex(kMd5, data);
}
std::string Sha1Hex(std::string_view data) {
  static const EVP_MD* const kSha1 = Algorithm("SHA1");
  return DigestHex(kSha1, data);
}
std::string Sha256Hex(std::string_view data) {
  static const EVP_MD* const kSha256 = Algorithm("SHA256");
  return DigestHex(kSha256, data);
}

}  // namespace base
