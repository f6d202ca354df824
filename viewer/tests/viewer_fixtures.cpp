/*
 * Gives tests real files to work on, with text written and read back byte for byte and timestamps
 * set exactly, and builds JPEG bytes in memory for the caller to save.
 */
#include "viewer/tests/viewer_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/jpeg_encode.h"
#include "engine/tests/image_fixtures.h"

namespace viewer::testing {

std::string MakeTempDir() {
  return engine::testing::MakeTempDir();
}

void WriteText(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  // Follows links, so a dangling link counts as absent.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void SetMtime(const std::string& path, std::int64_t sec, long nsec) {
  struct timespec times[2];
  times[0].tv_sec = sec;
  times[0].tv_nsec = nsec;
  // The access time is set to the same instant.
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string MakeJpeg(std::string_view xmpPacket) {
  auto encoded = engine::encodeJpeg(engine::testing::MakeSolid(8, 8, 90, 120, 200), 80);
  std::string jpeg(encoded->begin(), encoded->end());
  if (xmpPacket.empty()) return jpeg;
  std::string payload = "http://ns.adobe.com/xap/1.0/";
  // Pushed separately because appending a literal would stop at the NUL.
  payload.push_back('\0');
  payload += xmpPacket;
  // The length counts its own two bytes, high byte first: a 300-byte packet gives 300 + 29 + 2 =
  // 331, stored as 01 4B.
  const std::size_t len = payload.size() + 2;
  std::string seg = "\xFF\xE1";
  seg.push_back(static_cast<char>(len >> 8));
  seg.push_back(static_cast<char>(len & 0xFF));
  return jpeg.substr(0, 2) + seg + payload + jpeg.substr(2);
}

}  // namespace viewer::testing
