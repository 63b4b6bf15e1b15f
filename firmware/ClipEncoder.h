#pragma once
// Writer of the clips AviClip reads: RLE-8 compression of 8-bit frames and
// the RIFF AVI around them (one silent video stream, with an index). Used by
// the build's clip generator and by the reader's round-trip tests.

#include <cstdint>
#include <vector>

#include "firmware/AviClip.h"

namespace corvane {

// Compresses one frame given top-down (width * height palette indices) into
// an RLE-8 bitmap, bottom-up as bitmaps are stored: runs of equal bytes as
// encoded runs, the rest as absolute runs padded to a word, each line closed
// with end-of-line and the bitmap with end-of-bitmap.
std::vector<uint8_t> EncodeRle8(const uint8_t* topDownPixels, int width, int height);

// Writes `clip` as a RIFF AVI: frames RLE-8 compressed ('00dc') when
// clip.compression is kBiRle8, else stored as rows padded to four bytes
// ('00db'); the palette's first paletteSize entries (all 256 when 0); the
// frame rate from microSecondsPerFrame. Every frame must hold width *
// height bytes; a clip without a size or with a frame of another size
// gives nothing.
std::vector<uint8_t> WriteAviClip(const AviClip& clip);

}  // namespace corvane
