/*
 * Builds an AVI clip as bytes in one growing vector. Each chunk is opened with a zero size that
 * Close patches once its contents are written, so Open and Close calls must nest like brackets,
 * inner before outer. WriteAviClip encodes every frame first, because the headers need the largest
 * payload. It then writes hdrl (avih, and strl holding strh and strf with the palette), then movi
 * with one chunk a frame, and last idx1 from the offsets noted while movi was written.
 */
#include "firmware/ClipEncoder.h"

#include <cstring>

namespace corvane {

namespace {

// An RLE-8 count is one byte, so neither an encoded run nor an absolute run can be longer than
// this.
constexpr size_t kMaxRun = 255;
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutId(std::vector<uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Opens a chunk (or a LIST with its type) and returns where its size goes.
size_t Open(std::vector<uint8_t>& out, const char (&id)[5]) {
  PutId(out, id);
  const size_t at = out.size();
  Put32(out, 0);
  return at;
}
// The returned position is the LIST's size, so Close on it counts the four-byte type as well.
size_t OpenList(std::vector<uint8_t>& out, const char (&type)[5]) {
  const size_t at = Open(out, "LIST");
  PutId(out, type);
  return at;
}
void Close(std::vector<uint8_t>& out, size_t sizeAt) {
  // The size counts the bytes after the size field, not the pad byte that follows. That pad byte
  // keeps the next chunk on an even offset, and the enclosing chunk's size includes it when that
  // chunk closes.
  Set32(out, sizeAt, static_cast<uint32_t>(out.size() - sizeAt - 4));
  if (out.size() % 2 != 0) out.push_back(0);
}

// How many equal bytes start at p (at most limit).
size_t RunLength(const uint8_t* p, size_t limit) {
  // Callers pass a limit of at least one, so p[0] is always in range.
  size_t n = 1;
  while (n < limit && p[n] == p[0]) ++n;
  return n;
}

void EncodeLine(const uint8_t* line, size_t width, std::vector<uint8_t>& out) {
  size_t x = 0;
  while (x < width) {
    const size_t left = width - x;
    const size_t run = RunLength(line + x, left < kMaxRun ? left : kMaxRun);
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(line[x]);
      x += run;
      continue;
    }
    // Gather bytes that do not start a run of two or more.
    size_t n = 1;
    while (n < kMaxRun && x + n < width && !(x + n + 1 < width && line[x + n] == line[x + n + 1])) ++n;
    // A count of 0, 1 or 2 after an escape byte would mean end of line, end of bitmap or delta,
    // not pixels.
    if (n < 3) {
      // An absolute run needs at least three bytes; shorter ones go as runs of one.
      for (size_t i = 0; i < n; ++i) {
        out.push_back(1);
        out.push_back(line[x + i]);
      }
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), line + x, line + x + n);
      // Keeps the next code on an even offset within the bitmap.
      if (n % 2 != 0) out.push_back(0);
    }
    x += n;
  }
}

}  // namespace

std::vector<uint8_t> EncodeRle8(const uint8_t* topDownPixels, int width, int height) {
  std::vector<uint8_t> out;
  if (width < 1 || height < 1 || !topDownPixels) return out;
  const size_t w = static_cast<size_t>(width);
  // Rows are taken from the bottom of the top-down input, because the bitmap stores its bottom row
  // first.
  for (int row = height - 1; row >= 0; --row) {
    EncodeLine(topDownPixels + static_cast<size_t>(row) * w, w, out);
    // The last row has no end-of-line, because the end-of-bitmap that follows ends it.
    if (row > 0) {
      out.push_back(0);
      out.push_back(0);
    }
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

std::vector<uint8_t> WriteAviClip(const AviClip& clip) {
  const size_t w = static_cast<size_t>(clip.width);
  const size_t h = static_cast<size_t>(clip.height);
  if (clip.width < 1 || clip.height < 1) return {};
  const bool rle = clip.compression == kBiRle8;
  // Rounds the row length up to a multiple of four: a width of 5 gives 8.
  const size_t stride = (w + 3) & ~size_t{3};
  // A paletteSize outside 1..256 writes all 256 entries.
  const uint32_t colors =
      clip.paletteSize > 0 && clip.paletteSize <= 256 ? static_cast<uint32_t>(clip.paletteSize) : 256;

  // The frames' bytes first: the headers name the largest.
  std::vector<std::vector<uint8_t>> payloads;
  size_t largest = 0;
  for (const auto& frame : clip.frames) {
    if (frame.size() != w * h) return {};
    std::vector<uint8_t> bytes;
    if (rle) {
      bytes = EncodeRle8(frame.data(), clip.width, clip.height);
    } else {
      // The padding bytes stay zero, and rows are copied bottom-up.
      bytes.assign(stride * h, 0);
      for (size_t row = 0; row < h; ++row)
        std::memcpy(bytes.data() + (h - 1 - row) * stride, frame.data() + row * w, w);
    }
    if (bytes.size() > largest) largest = bytes.size();
    payloads.push_back(std::move(bytes));
  }

  // The frame rate is rate / scale. For 40000 microseconds a frame this gives 25 / 1; for 33333 it
  // stays 1000000 / 33333.
  uint32_t rate = 1000000, scale = clip.microSecondsPerFrame;
  if (scale != 0 && 1000000 % scale == 0) {
    rate = 1000000 / scale;
    scale = 1;
  }
  const uint32_t frames = static_cast<uint32_t>(clip.frames.size());

  std::vector<uint8_t> out;
  const size_t riff = Open(out, "RIFF");
  PutId(out, "AVI ");

  const size_t hdrl = OpenList(out, "hdrl");
  const size_t avih = Open(out, "avih");
  Put32(out, clip.microSecondsPerFrame);
  // Peak bytes a second, taken as the largest frame at the clip's rate. Example: 2000 bytes at
  // 40000 microseconds gives 50000.
  Put32(out, clip.microSecondsPerFrame ? static_cast<uint32_t>(largest * 1000000 / clip.microSecondsPerFrame) : 0);
  Put32(out, 0);              // padding granularity
  Put32(out, kAvifHasIndex);  // flags
  Put32(out, frames);
  Put32(out, 0);  // initial frames
  Put32(out, 1);  // streams
  Put32(out, static_cast<uint32_t>(largest));
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  Close(out, avih);

  const size_t strl = OpenList(out, "strl");
  const size_t strh = Open(out, "strh");
  PutId(out, "vids");
  Put32(out, 0);  // handler
  Put32(out, 0);  // flags
  Put16(out, 0);  // priority
  Put16(out, 0);  // language
  Put32(out, 0);  // initial frames
  Put32(out, scale);
  Put32(out, rate);
  Put32(out, 0);  // start
  Put32(out, frames);
  Put32(out, static_cast<uint32_t>(largest));
  Put32(out, 0xffffffffu);  // quality: default
  Put32(out, 0);            // sample size: varies
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(w));
  Put16(out, static_cast<uint16_t>(h));
  Close(out, strh);

  const size_t strf = Open(out, "strf");
  // The bitmap header's own size, 40 bytes.
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));
  Put16(out, 1);  // planes
  Put16(out, 8);  // bits a pixel
  Put32(out, rle ? kBiRle8 : kBiRgb);
  // stride * h, even for RLE frames.
  Put32(out, static_cast<uint32_t>(stride * h));  // image size
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, colors);
  Put32(out, 0);  // important colours: all
  for (uint32_t i = 0; i < colors; ++i) {
    // Palette entries are stored blue, green, red and a zero byte.
    out.push_back(clip.palette[i].blue);
    out.push_back(clip.palette[i].green);
    out.push_back(clip.palette[i].red);
    out.push_back(0);
  }
  Close(out, strf);
  Close(out, strl);
  Close(out, hdrl);

  const size_t movi = OpenList(out, "movi");
  // movi points at the LIST's size field, so four bytes on is the 'movi' type. The first frame
  // chunk's offset is therefore 4.
  const size_t moviType = movi + 4;  // index offsets count from the list type
  std::vector<uint32_t> offsets;
  for (const auto& bytes : payloads) {
    // The offset is taken before the chunk is opened, so it points at the frame chunk's id.
    offsets.push_back(static_cast<uint32_t>(out.size() - moviType));
    const size_t chunk = rle ? Open(out, "00dc") : Open(out, "00db");
    out.insert(out.end(), bytes.begin(), bytes.end());
    Close(out, chunk);
  }
  Close(out, movi);

  const size_t idx1 = Open(out, "idx1");
  for (size_t i = 0; i < payloads.size(); ++i) {
    if (rle)
      PutId(out, "00dc");
    else
      PutId(out, "00db");
    // Every frame is flagged a key frame. EncodeRle8 writes every pixel, and stored frames are
    // whole, so no frame depends on the one before.
    Put32(out, kAviifKeyframe);
    Put32(out, offsets[i]);
    // The payload size without the chunk's pad byte, matching the chunk's own size field.
    Put32(out, static_cast<uint32_t>(payloads[i].size()));
  }
  Close(out, idx1);
  // The RIFF is closed last, so its size covers the headers, the movi and the index.
  Close(out, riff);
  return out;
}

}  // namespace corvane
