#pragma once
// Reader of the small silent clips the progress window plays: a RIFF AVI
// with one video stream of 8-bit palette pixels, uncompressed or RLE-8.
// Every size and offset in the file is checked before it is used, so a
// damaged or hostile clip ends in a clean failure, never a stray read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Limits beyond which a clip is refused as absurd.
inline constexpr int kAviMaxDimension = 4096;
inline constexpr uint32_t kAviMaxFrames = 10000;
// All decoded frames together (one byte a pixel) stay under this.
inline constexpr size_t kAviMaxDecodedBytes = 64u * 1024u * 1024u;

// The two pixel codings a bitmap header may name.
inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiRle8 = 1;

struct PaletteColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const PaletteColor& o) const { return red == o.red && green == o.green && blue == o.blue; }
};

struct AviClip {
  uint32_t microSecondsPerFrame = 0;
  int width = 0;
  int height = 0;
  uint32_t compression = kBiRgb;
  std::array<PaletteColor, 256> palette{};
  int paletteSize = 0;  // entries the file gave; the rest stay black
  // One palette index a pixel, rows top to bottom, width bytes a row.
  std::vector<std::vector<uint8_t>> frames;
};

// Parses and decodes a whole clip held in memory. On failure returns false,
// leaves *clip empty and says why in *error (when given).
bool ReadAviClip(const uint8_t* data, size_t size, AviClip* clip, std::string* error = nullptr);

// Decodes one RLE-8 bitmap onto `pixels` (width * height bytes, rows bottom
// to top as the bitmap stores them). Pixels the data skips over (delta
// moves, short lines) keep what they held, which is how a clip carries only
// the changes from the frame before. False when the data is cut short or
// would write outside the bitmap.
bool DecodeRle8(const uint8_t* data, size_t size, int width, int height, std::vector<uint8_t>* pixels);

}  // namespace corvane
