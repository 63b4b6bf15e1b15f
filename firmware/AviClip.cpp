/*
 * Reads an 8-bit AVI clip held in memory into a list of whole frames, each stored top row first.
 * ReadAviClip walks the top-level RIFF chunks with WalkChunks: the hdrl list goes to
 * ParseHeaderList, which reads avih and hands the strl list to ParseStreamList and then
 * ParseFormat, all filling one Header; the movi list goes to CollectFrames. Each frame chunk is
 * then decoded, through DecodeRle8 or as padded rows, onto one canvas that carries pixels from
 * frame to frame, and a flipped copy of the canvas becomes each frame. Every size and offset is
 * checked against the bytes given before it is read.
 */
#include "firmware/AviClip.h"

#include <cstring>
#include <functional>

namespace corvane {

namespace {

// Packs four characters little-endian, the order Le32 reads them in, so FourCc("RIFF") equals Le32
// of the bytes R, I, F, F.
constexpr uint32_t FourCc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kRiff = FourCc("RIFF");
constexpr uint32_t kAvi = FourCc("AVI ");
constexpr uint32_t kList = FourCc("LIST");
constexpr uint32_t kHdrl = FourCc("hdrl");
constexpr uint32_t kAvih = FourCc("avih");
constexpr uint32_t kStrl = FourCc("strl");
constexpr uint32_t kStrh = FourCc("strh");
constexpr uint32_t kStrf = FourCc("strf");
constexpr uint32_t kVids = FourCc("vids");
constexpr uint32_t kMovi = FourCc("movi");
constexpr uint32_t kFrameDib = FourCc("00db");
constexpr uint32_t kFrameCompressed = FourCc("00dc");

// A chunk shorter than these sizes is refused before any field at those offsets is read.
constexpr size_t kAvihMinSize = 40;  // up to and including dwHeight
constexpr size_t kStrhMinSize = 36;  // up to and including dwLength
constexpr size_t kBitmapInfoHeaderSize = 40;
// Lists inside lists: a real clip nests three deep at most; a file that
// nests deeper is not walked, so its depth cannot exhaust the stack.
constexpr int kMaxListDepth = 8;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Chunk {
  uint32_t id = 0;
  size_t offset = 0;  // of the data, after the eight-byte header
  size_t size = 0;
};

// Calls visit for each chunk between begin and end. False when a chunk's
// header or data runs past end. A missing pad byte after the very last
// chunk is forgiven, as every reader does.
bool WalkChunks(const uint8_t* data, size_t begin, size_t end, const std::function<bool(const Chunk&)>& visit,
                std::string* error) {
  size_t pos = begin;
  while (pos < end) {
    // end - pos is computed before anything is added, so no sum can wrap around; the same holds
    // for the data-size test below.
    if (end - pos < 8) {
      *error = "A chunk header is cut short.";
      return false;
    }
    Chunk chunk;
    chunk.id = Le32(data + pos);
    chunk.size = Le32(data + pos + 4);
    chunk.offset = pos + 8;
    if (chunk.size > end - chunk.offset) {
      *error = "A chunk runs past the end of its container.";
      return false;
    }
    if (!visit(chunk)) return false;
    pos = chunk.offset + chunk.size;
    // An odd-sized chunk is followed by a pad byte: a chunk of size 5 whose data starts at 28 ends
    // at 33, and the next header is read at 34.
    if (chunk.size % 2 != 0 && pos < end) ++pos;
  }
  return true;
}

struct Header {
  bool haveAvih = false;
  uint32_t microSecondsPerFrame = 0;
  uint32_t totalFrames = 0;
  int streams = 0;
  bool haveVideo = false;
  uint32_t rate = 0, scale = 0;
  bool haveFormat = false;
  int width = 0;
  int height = 0;  // signed: negative is a top-down uncompressed bitmap
  uint32_t compression = 0;
  std::array<PaletteColor, 256> palette{};
  int paletteSize = 0;
};

bool ParseFormat(const uint8_t* data, const Chunk& chunk, Header* h, std::string* error) {
  if (chunk.size < kBitmapInfoHeaderSize) {
    *error = "The video format is cut short.";
    return false;
  }
  const uint8_t* p = data + chunk.offset;
  const uint32_t headerSize = Le32(p);
  const int32_t width = static_cast<int32_t>(Le32(p + 4));
  const int32_t height = static_cast<int32_t>(Le32(p + 8));
  const uint16_t bitCount = Le16(p + 14);
  const uint32_t compression = Le32(p + 16);
  const uint32_t colorsUsed = Le32(p + 32);
  // The palette follows headerSize, not a fixed 40, so a longer header is stepped over; a size
  // past the chunk is refused.
  if (headerSize < kBitmapInfoHeaderSize || headerSize > chunk.size) {
    *error = "The video format has a bad header size.";
    return false;
  }
  if (bitCount != 8) {
    *error = "Only clips of 8 bits a pixel are played.";
    return false;
  }
  if (compression != kBiRgb && compression != kBiRle8) {
    *error = "Only uncompressed and RLE-8 clips are played.";
    return false;
  }
  // INT32_MIN has no positive counterpart: test the range before negating.
  if (width < 1 || width > kAviMaxDimension || height < -kAviMaxDimension || height > kAviMaxDimension || height == 0) {
    *error = "The clip's frame size is out of range.";
    return false;
  }
  if (height < 0 && compression == kBiRle8) {
    *error = "An RLE-8 clip cannot be stored top-down.";
    return false;
  }
  if (colorsUsed > 256) {
    *error = "The clip's palette is too large.";
    return false;
  }
  // colorsUsed 0 means a full 256 colours; only as many as the chunk holds are read, so a 40-byte
  // header in a 1064-byte chunk leaves room for 256 and a 1000-byte chunk cuts it to 240.
  const size_t wanted = colorsUsed == 0 ? 256 : colorsUsed;
  const size_t room = (chunk.size - headerSize) / 4;
  const size_t count = wanted < room ? wanted : room;
  if (count == 0) {
    *error = "The clip has no palette.";
    return false;
  }
  const uint8_t* entry = p + headerSize;
  for (size_t i = 0; i < count; ++i, entry += 4) {
    // Stored blue, green, red, reserved.
    h->palette[i] = PaletteColor{entry[2], entry[1], entry[0]};
  }
  h->paletteSize = static_cast<int>(count);
  h->width = width;
  h->height = height;
  h->compression = compression;
  h->haveFormat = true;
  return true;
}

bool ParseStreamList(const uint8_t* data, const Chunk& list, Header* h, std::string* error) {
  // The counter rises on each strl list, so a second stream fails before its contents are looked
  // at.
  ++h->streams;
  if (h->streams > 1) {
    *error = "The clip has more than one stream; only silent clips are played.";
    return false;
  }
  bool video = false;
  return WalkChunks(
      data, list.offset + 4, list.offset + list.size,
      [&](const Chunk& c) {
        if (c.id == kStrh) {
          if (c.size < kStrhMinSize) {
            *error = "The stream header is cut short.";
            return false;
          }
          const uint8_t* p = data + c.offset;
          if (Le32(p) != kVids) {
            *error = "The clip's stream is not video; only silent clips are played.";
            return false;
          }
          video = true;
          h->haveVideo = true;
          // scale and rate are kept for ReadAviClip, which falls back on them when avih gives no
          // frame interval.
          h->scale = Le32(p + 20);
          h->rate = Le32(p + 24);
        } else if (c.id == kStrf) {
          if (!video) {
            *error = "The stream format comes before its header.";
            return false;
          }
          return ParseFormat(data, c, h, error);
        }
        return true;
      },
      error);
}

bool ParseHeaderList(const uint8_t* data, const Chunk& list, Header* h, std::string* error) {
  return WalkChunks(
      data, list.offset + 4, list.offset + list.size,
      [&](const Chunk& c) {
        if (c.id == kAvih) {
          if (c.size < kAvihMinSize) {
            *error = "The main header is cut short.";
            return false;
          }
          const uint8_t* p = data + c.offset;
          h->haveAvih = true;
          h->microSecondsPerFrame = Le32(p);
          h->totalFrames = Le32(p + 16);
        } else if (c.id == kList && c.size >= 4 && Le32(data + c.offset) == kStrl) {
          return ParseStreamList(data, c, h, error);
        }
        return true;
      },
      error);
}

// Frame chunks of stream 0 in file order, through any 'rec ' lists.
bool CollectFrames(const uint8_t* data, size_t begin, size_t end, int depth, std::vector<Chunk>* frames,
                   std::string* error) {
  if (depth > kMaxListDepth) {
    *error = "The clip's lists nest too deep.";
    return false;
  }
  return WalkChunks(
      data, begin, end,
      [&](const Chunk& c) {
        if (c.id == kFrameDib || c.id == kFrameCompressed) {
          if (frames->size() >= kAviMaxFrames) {
            *error = "The clip has too many frames.";
            return false;
          }
          frames->push_back(c);
        } else if (c.id == kList && c.size >= 4) {
          // Nested lists are searched with depth + 1, starting after the list type; the depth test
          // above bounds this recursion.
          return CollectFrames(data, c.offset + 4, c.offset + c.size, depth + 1, frames, error);
        }
        // Palette changes, padding and anything else are passed over.
        return true;
      },
      error);
}

bool Fail(std::string* error, const std::string& text, std::string* out) {
  // An empty text means the message is already in *error, set by the walker that failed.
  if (out) *out = text.empty() ? *error : text;
  return false;
}

}  // namespace

bool DecodeRle8(const uint8_t* data, size_t size, int width, int height, std::vector<uint8_t>* pixels) {
  // pixels must already hold width × height bytes; the decoder writes into it and leaves whatever
  // the codes skip untouched, which is how an RLE frame changes only part of the one before.
  if (width < 1 || height < 1 || !pixels || pixels->size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    return false;
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  size_t x = 0, y = 0;  // y counts rows from the bottom, as stored
  size_t i = 0;
  uint8_t* out = pixels->data();
  while (i < size) {
    if (size - i < 2) return false;
    const uint8_t count = data[i];
    const uint8_t value = data[i + 1];
    i += 2;
    if (count > 0) {
      // count > w - x is tested instead of x + count > w; x never exceeds w, so the subtraction
      // cannot wrap, and a run that would cross the row end is refused.
      if (y >= h || count > w - x) return false;
      std::memset(out + y * w + x, value, count);
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        // y may reach h so the last row can end with its own end-of-line code; any pixel write at
        // y == h is refused by the y >= h tests.
        if (++y > h) return false;
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // move right and up
        if (size - i < 2) return false;
        const size_t dx = data[i], dy = data[i + 1];
        i += 2;
        // A delta moves up to 255 across and up, checked against the room left, so a jump lands at
        // most on the row end or just above the last row.
        if (dx > w - x || dy > h - y) return false;
        x += dx;
        y += dy;
        break;
      }
      default: {  // absolute run, padded to a word
        const size_t n = value;
        // An absolute run of n copied bytes is padded to an even count: n = 3 consumes four data
        // bytes, n = 4 consumes four.
        if (n > size - i || y >= h || n > w - x) return false;
        std::memcpy(out + y * w + x, data + i, n);
        x += n;
        i += n + (n & 1);
        break;
      }
    }
  }
  // Data that stops without an end-of-bitmap code ends the bitmap there.
  return true;
}

bool ReadAviClip(const uint8_t* data, size_t size, AviClip* clip, std::string* errorOut) {
  std::string error;
  if (clip) *clip = AviClip{};
  // *clip is reset first so that a failure never leaves a half-filled clip behind.
  if (!clip || (!data && size > 0)) return Fail(&error, "Nothing to read.", errorOut);
  if (size < 12 || Le32(data) != kRiff || Le32(data + 8) != kAvi)
    return Fail(&error, "This is not an AVI clip.", errorOut);
  const size_t riffSize = Le32(data + 4);
  // riffSize is checked against size - 8 so the RIFF end, 8 + riffSize, lies within the buffer;
  // the 12-byte minimum above keeps size - 8 from wrapping.
  if (riffSize < 4 || riffSize > size - 8) return Fail(&error, "The clip is cut short.", errorOut);
  const size_t riffEnd = 8 + riffSize;

  Header header;
  bool haveHeaderList = false, haveMovie = false;
  std::vector<Chunk> frameChunks;
  const bool walked = WalkChunks(
      data, 12, riffEnd,
      [&](const Chunk& c) {
        if (c.id != kList || c.size < 4) return true;
        const uint32_t type = Le32(data + c.offset);
        // Only the first hdrl and the first movi list count; later ones are passed over.
        if (type == kHdrl && !haveHeaderList) {
          haveHeaderList = true;
          return ParseHeaderList(data, c, &header, &error);
        }
        if (type == kMovi && !haveMovie) {
          haveMovie = true;
          return CollectFrames(data, c.offset + 4, c.offset + c.size, 1, &frameChunks, &error);
        }
        return true;
      },
      &error);
  // The index (idx1) only repeats where the movie list's chunks are; the
  // list itself is the authority, so a clip with a stale index still plays.
  if (!walked) return Fail(&error, "", errorOut);
  if (!haveHeaderList || !header.haveAvih) return Fail(&error, "The clip has no main header.", errorOut);
  if (!header.haveVideo || !header.haveFormat) return Fail(&error, "The clip has no video stream.", errorOut);
  if (!haveMovie) return Fail(&error, "The clip has no movie data.", errorOut);
  if (header.totalFrames > kAviMaxFrames) return Fail(&error, "The clip has too many frames.", errorOut);
  if (frameChunks.empty()) return Fail(&error, "The clip has no frames.", errorOut);

  uint32_t interval = header.microSecondsPerFrame;
  // With no interval in avih, scale over rate gives seconds per frame: scale 1 and rate 25 give 1
  // × 1000000 / 25 = 40000 microseconds; the 64-bit product cannot overflow and the result is
  // clamped to 32 bits.
  if (interval == 0 && header.rate != 0 && header.scale != 0) {
    const uint64_t derived = uint64_t{header.scale} * 1000000u / header.rate;
    interval = derived > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(derived);
  }
  if (interval == 0) return Fail(&error, "The clip has no frame rate.", errorOut);

  const size_t w = static_cast<size_t>(header.width);
  const bool topDown = header.height < 0;
  const size_t h = static_cast<size_t>(topDown ? -header.height : header.height);
  const size_t frameBytes = w * h;
  // Dividing the budget by frameBytes, never multiplying, keeps this test from overflowing;
  // frameBytes is at least 1 since width and height were range-checked.
  if (frameChunks.size() > kAviMaxDecodedBytes / frameBytes)
    return Fail(&error, "The clip is too large to play.", errorOut);

  AviClip result;
  result.microSecondsPerFrame = interval;
  result.width = header.width;
  result.height = static_cast<int>(h);
  result.compression = header.compression;
  result.palette = header.palette;
  result.paletteSize = header.paletteSize;
  result.frames.reserve(frameChunks.size());

  // Frames build on each other: an RLE frame may change only some pixels,
  // and an empty chunk repeats the frame before.
  std::vector<uint8_t> canvas(frameBytes, 0);  // rows as stored
  // Uncompressed rows are stored padded to four bytes: a width of 10 gives a stride of 12, of
  // which 10 bytes per row are copied.
  const size_t stride = (w + 3) & ~size_t{3};
  for (size_t n = 0; n < frameChunks.size(); ++n) {
    const Chunk& c = frameChunks[n];
    const uint8_t* p = data + c.offset;
    if (c.size > 0) {
      if (header.compression == kBiRle8) {
        if (!DecodeRle8(p, c.size, header.width, static_cast<int>(h), &canvas))
          return Fail(&error, "Frame " + std::to_string(n + 1) + " is damaged.", errorOut);
      } else {
        // c.size / stride < h checks that h whole rows fit without multiplying; the rows land in
        // the canvas unpadded, in stored order.
        if (c.size / stride < h) return Fail(&error, "Frame " + std::to_string(n + 1) + " is cut short.", errorOut);
        for (size_t row = 0; row < h; ++row) std::memcpy(canvas.data() + row * w, p + row * stride, w);
      }
    }
    std::vector<uint8_t> frame(frameBytes);
    for (size_t row = 0; row < h; ++row) {
      // A bottom-up clip stores its bottom row first, so output row 0 comes from canvas row h - 1;
      // a top-down one is copied row for row.
      const size_t from = topDown ? row : h - 1 - row;
      std::memcpy(frame.data() + row * w, canvas.data() + from * w, w);
    }
    result.frames.push_back(std::move(frame));
  }
  *clip = std::move(result);
  return true;
}

}  // namespace corvane
