#pragma once
// Small folders and files for the catalogue tests.

#include <cstdint>
#include <string>
#include <string_view>

namespace viewer::testing {

// A fresh folder below TMPDIR.
std::string MakeTempDir();
void WriteText(const std::string& path, std::string_view text);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
// Sets the modification time (seconds and nanoseconds since 1970).
void SetMtime(const std::string& path, std::int64_t sec, long nsec = 0);
// A small valid JPEG, optionally with an XMP packet in its own APP1 segment.
std::string MakeJpeg(std::string_view xmpPacket = "");

}  // namespace viewer::testing
