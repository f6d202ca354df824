#include "app/web_assets.h"

// The files of app/web are assembled into the binary; KORVANE_WEB_DIR is their folder.
#define KORVANE_EMBED(sym, file)                                                                  \
  __asm__(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" KORVANE_WEB_DIR \
          "/" file "\"\n.global " #sym "_end\n" #sym "_end:\n.byte 0\n.previous\n")

KORVANE_EMBED(korvane_index_html, "index.html");

extern "C" const char korvane_index_html[];
extern "C" const char korvane_index_html_end[];

namespace app {

std::string_view IndexHtml() {
  return {korvane_index_html, static_cast<size_t>(korvane_index_html_end - korvane_index_html)};
}

}  // namespace app
