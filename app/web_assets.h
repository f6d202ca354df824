#pragma once
// Documents built into the program (the page, manifest, logo, icon, manual). None is ever
// written; the routes send them as they are.

#include <string_view>

namespace app {

std::string_view IndexHtml();
// The user manual in both languages, one JSON document.
std::string_view ManualJson();
// The 1024-pixel logo; also served as the 192-pixel one.
std::string_view LogoPng();
// The browser icon: an ICO with PNG images of 16 to 256 pixels.
std::string_view FaviconIco();
// The web application manifest.
std::string_view WebManifest();

}  // namespace app
