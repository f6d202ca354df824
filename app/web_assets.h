#pragma once
// Documents built into the program (the page, manifest, logo, icon, manual).

#include <string_view>

namespace app {

std::string_view IndexHtml();

}  // namespace app
