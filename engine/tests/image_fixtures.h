#pragma once
// Pictures and files made in code for the image tests.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image.h"

namespace engine::testing {

// A smooth, asymmetric test picture (every corner differs, so turns and mirrors show).
Image MakePattern(int width, int height);
// A flat picture of one colour.
Image MakeSolid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                std::uint8_t a = 255);

// Mean absolute difference of R, G and B over two pictures of the same size (-1 otherwise).
double MeanAbsDiff(const Image& a, const Image& b);

// A fresh folder under $TMPDIR.
std::string MakeTempDir();
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Every file below `dir` (links not followed), as paths relative to it, sorted.
std::vector<std::string> ListFilesBelow(const std::string& dir);

// Encoders for fixtures of the other formats.
std::vector<std::uint8_t> EncodePng(const Image& img);
std::vector<std::uint8_t> EncodeWebpLossless(const Image& img);
std::vector<std::uint8_t> EncodeTiff(const Image& img, int orientation = 1);
std::vector<std::uint8_t> EncodeBmp24(const Image& img);
// A 6x4 GIF with a red/green palette whose green index is transparent (checkerboard).
std::vector<std::uint8_t> EncodeGifTwoColours();

// A minimal EXIF APP1 payload ("Exif\0\0" + little-endian TIFF) with one orientation entry.
std::vector<std::uint8_t> ExifWithOrientation(int orientation);

}  // namespace engine::testing
