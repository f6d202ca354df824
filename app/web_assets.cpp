#include "app/web_assets.h"

// Files built into the binary. The page is the document assembled at build time
// (KORVANE_PAGE_FILE), the logo and icon are drawn at build time (KORVANE_LOGO_FILE,
// KORVANE_ICON_FILE); other documents come from app/web (KORVANE_WEB_DIR).
#define KORVANE_EMBED_PATH(sym, path)                                                        \
  __asm__(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" path    \
          "\"\n.global " #sym "_end\n" #sym "_end:\n.byte 0\n.previous\n")

KORVANE_EMBED_PATH(korvane_index_html, KORVANE_PAGE_FILE);
KORVANE_EMBED_PATH(korvane_manual_json, KORVANE_WEB_DIR "/manual.json");
KORVANE_EMBED_PATH(korvane_logo_png, KORVANE_LOGO_FILE);
KORVANE_EMBED_PATH(korvane_favicon_ico, KORVANE_ICON_FILE);

extern "C" const char korvane_index_html[];
extern "C" const char korvane_index_html_end[];
extern "C" const char korvane_manual_json[];
extern "C" const char korvane_manual_json_end[];
extern "C" const char korvane_logo_png[];
extern "C" const char korvane_logo_png_end[];
extern "C" const char korvane_favicon_ico[];
extern "C" const char korvane_favicon_ico_end[];

namespace app {
namespace {

std::string_view span(const char* begin, const char* end) {
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

std::string_view IndexHtml() { return span(korvane_index_html, korvane_index_html_end); }
std::string_view ManualJson() { return span(korvane_manual_json, korvane_manual_json_end); }
std::string_view LogoPng() { return span(korvane_logo_png, korvane_logo_png_end); }
std::string_view FaviconIco() { return span(korvane_favicon_ico, korvane_favicon_ico_end); }

std::string_view WebManifest() {
  return R"({"background_color":"#121519","display":"standalone","icons":[{"sizes":"512x512","src":"/logo.png?v=1.0.0","type":"image/png"}],"id":"/","name":"Korvane by Ostrana","scope":"/","short_name":"Korvane","start_url":"/","theme_color":"#10b981"})";
}

}  // namespace app
