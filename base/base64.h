#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), as data addresses need it.

#include <string>
#include <string_view>

namespace base {

std::string Base64Encode(std::string_view data);

}  // namespace base
