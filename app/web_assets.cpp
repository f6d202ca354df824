#include "app/web_assets.h"

// Files built into the binary. The page is the document assembled at build time
// (KORVANE_PAGE_FILE); other documents come from app/web (KORVANE_WEB_DIR).
#define KORVANE_EMBED_PATH(sym, path)                                                        \
  __asm__(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" path    \
          "\"\n.global " #sym "_end\n" #sym "_end:\n.byte 0\n.previous\n")

KORVANE_EMBED_PATH(korvane_index_html, KORVANE_PAGE_FILE);

extern "C" const char korvane_index_html[];
extern "C" const char korvane_index_html_end[];

namespace app {

std::string_view IndexHtml() {
  return {korvane_index_html, static_cast<size_t>(korvane_index_html_end - korvane_index_html)};
}

}  // namespace app
