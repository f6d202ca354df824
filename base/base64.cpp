/*
 * Encodes bytes of any length by feeding OpenSSL one chunk at a time into a single growing string.
 */
#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace base {

std::string Base64Encode(std::string_view data) {
  std::string out;
  // EVP_EncodeBlock writes 4 bytes per 3 input bytes (rounded up) plus a terminating NUL.
  constexpr size_t kChunk = 3 * 16384;
  // kChunk is a multiple of 3, so "=" padding can arise only in the last chunk.
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    const size_t old = out.size();
    out.resize(old + 4 * ((n + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + old),
                                        reinterpret_cast<const unsigned char*>(data.data() + at),
                                        static_cast<int>(n));
    // Drops the NUL: 4 input bytes reserve 9, keep 8.
    out.resize(old + static_cast<size_t>(written));
  }
  return out;
}

}  // namespace base
