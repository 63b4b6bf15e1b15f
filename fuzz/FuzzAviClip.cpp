// The clip the progress window plays is built in, but the reader takes any
// file: a damaged or hostile clip must end in a clean failure. A clip that
// reads is written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/AviClip.h"
#include "firmware/ClipEncoder.h"

namespace {

void CheckClip(const corvane::AviClip& clip) {
  if (clip.width < 1 || clip.width > corvane::kAviMaxDimension || clip.height < 1 ||
      clip.height > corvane::kAviMaxDimension || clip.frames.empty() || clip.frames.size() > corvane::kAviMaxFrames ||
      clip.paletteSize < 1 || clip.paletteSize > 256 || clip.microSecondsPerFrame == 0)
    __builtin_trap();
  const size_t frameBytes = static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height);
  if (clip.frames.size() * frameBytes > corvane::kAviMaxDecodedBytes) __builtin_trap();
  for (const auto& frame : clip.frames)
    if (frame.size() != frameBytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::AviClip clip;
  std::string error;
  if (!corvane::ReadAviClip(data, size, &clip, &error)) {
    if (error.empty() || !clip.frames.empty() || clip.width != 0) __builtin_trap();
  } else {
    CheckClip(clip);
    const size_t decoded = clip.frames.size() * static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height);
    if (decoded <= (1u << 20)) {
      const std::vector<uint8_t> written = corvane::WriteAviClip(clip);
      corvane::AviClip back;
      if (!corvane::ReadAviClip(written.data(), written.size(), &back, &error)) __builtin_trap();
      if (back.frames != clip.frames || back.width != clip.width || back.height != clip.height ||
          back.compression != clip.compression || back.paletteSize != clip.paletteSize ||
          back.microSecondsPerFrame != clip.microSecondsPerFrame)
        __builtin_trap();
      for (int i = 0; i < clip.paletteSize; ++i)
        if (!(back.palette[i] == clip.palette[i])) __builtin_trap();
    }
  }

  // The same bytes as one RLE-8 bitmap of a size the first two bytes give.
  if (size >= 2) {
    const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0xEE);
    corvane::DecodeRle8(data + 2, size - 2, width, height, &pixels);
    if (pixels.size() != static_cast<size_t>(width) * height) __builtin_trap();
  }
  return 0;
}
