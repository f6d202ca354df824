#pragma once
// libjpeg's error handling for our decoder and encoder (internal): a fatal error formats its
// message and jumps back to the setjmp of the call that ran libjpeg.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace engine {

struct JpegErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

}  // namespace engine
