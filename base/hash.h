#pragma once
// Message digests as lower-case hexadecimal text (cache keys, file names derived from paths).

#include <string>
#include <string_view>

namespace base {

std::string Md5Hex(std::string_view data);
std::string Sha1Hex(std::string_view data);
std::string Sha256Hex(std::string_view data);

}  // namespace base
