/*
 * Tests the AVI reader and the clip writer by building RIFF files byte by byte, reading them back
 * and checking the decoded AviClip. Put32, Put16, PutId, Chunk, List and Riff assemble
 * little-endian chunks, and Avih, Strh, Strf and Build turn a ClipRecipe of header fields and
 * frame chunks into a whole file. Parameterised suites cover RLE-8 decoding of single frames,
 * damaged files that must be refused with the clip left emptied, and round trips through
 * WriteAviClip. One brute-force test reads every prefix and every single-byte change of a small
 * RLE clip. The encoder tests check exact RLE byte streams and header offsets.
 */
#include "firmware/AviClip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/ClipEncoder.h"

namespace corvane {
namespace {

using Bytes = std::vector<uint8_t>;

// --- Building AVIs by hand, so the tests can say exactly what is in them.

void Put32(Bytes& b, uint32_t v) {
  // Low byte first, so 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies exactly the first four characters of id, so every id passed here must be at least four
// long; "rec " keeps its trailing space.
void PutId(Bytes& b, const std::string& id) { b.insert(b.end(), id.begin(), id.begin() + 4); }

// Lays out a four-character id, the 32-bit size of the data alone, and then the data. A 3-byte
// JUNK chunk takes 8 + 3 + 1 = 12 bytes.
Bytes Chunk(const std::string& id, const Bytes& data) {
  Bytes b;
  PutId(b, id);
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  // The pad byte keeps the next chunk on an even offset and is not counted in the size field.
  if (data.size() % 2) b.push_back(0);
  return b;
}

// The size written by Chunk counts the four type bytes plus every item with its own header and
// padding.
Bytes List(const std::string& type, const std::vector<Bytes>& items) {
  Bytes data;
  PutId(data, type);
  for (const Bytes& i : items) data.insert(data.end(), i.begin(), i.end());
  return Chunk("LIST", data);
}

// Its size covers everything after the first eight bytes. Patching offset 4 changes the RIFF size
// and patching offset 8 changes the form type.
Bytes Riff(const std::vector<Bytes>& items) {
  Bytes data;
  PutId(data, "AVI ");
  for (const Bytes& i : items) data.insert(data.end(), i.begin(), i.end());
  return Chunk("RIFF", data);
}

// The defaults describe a 4 x 2, 8-bit clip of one frame at 100000 microseconds a frame.
// paletteEntries is how many entries are actually written, apart from the declared colorsUsed, so
// tests can declare more colours than the file holds.
struct ClipRecipe {
  uint32_t microSeconds = 100000;
  uint32_t totalFrames = 1;
  int32_t width = 4;
  int32_t height = 2;
  uint16_t bitCount = 8;
  uint32_t compression = kBiRgb;
  uint32_t colorsUsed = 4;
  int paletteEntries = 4;
  std::string streamType = "vids";
  // Each pair is a chunk id and its data, placed in the movie list in this order.
  std::vector<std::pair<std::string, Bytes>> frames;
};

// microSeconds is the first word of the data and totalFrames the fifth, at offset 16. Width and
// height are the ninth and tenth words. HeadersCarryRateAndIndex reads the writer's file at these
// same offsets.
Bytes Avih(const ClipRecipe& s) {
  Bytes b;
  Put32(b, s.microSeconds);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0x10);
  Put32(b, s.totalFrames);
  Put32(b, 0);
  Put32(b, 1);
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(s.width));
  Put32(b, static_cast<uint32_t>(s.height));
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  return Chunk("avih", b);
}

// Scale 1 and rate 10 sit at data offsets 20 and 24, and the length is at 32. A rate of 10 over a
// scale of 1 is 10 frames a second, which the reader is expected to turn into 100000 microseconds
// when avih gives 0.
Bytes Strh(const ClipRecipe& s) {
  Bytes b;
  PutId(b, s.streamType);
  for (int i = 0; i < 4; ++i) Put32(b, 0);  // handler, flags, priority and language, initial frames
  Put32(b, 1);                              // scale
  Put32(b, 10);                             // rate
  Put32(b, 0);
  Put32(b, s.totalFrames);
  Put32(b, 0);
  Put32(b, 0xffffffffu);
  Put32(b, 0);
  for (int i = 0; i < 4; ++i) Put16(b, 0);
  return Chunk("strh", b);
}

// A 40-byte header holds size, width, height, planes, bit count (offset 14), compression (offset
// 16), three zero words, colours used (offset 32) and one more zero word. The palette entries
// follow it. Height is written signed, so a negative value survives the cast.
Bytes Strf(const ClipRecipe& s) {
  Bytes b;
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(s.width));
  Put32(b, static_cast<uint32_t>(s.height));
  Put16(b, 1);
  Put16(b, s.bitCount);
  Put32(b, s.compression);
  for (int i = 0; i < 3; ++i) Put32(b, 0);  // image size, resolution
  Put32(b, s.colorsUsed);
  Put32(b, 0);
  for (int i = 0; i < s.paletteEntries; ++i) {
    // blue, green, red, reserved: entry i is red i*10, green i*20, blue i*30
    b.push_back(static_cast<uint8_t>(i * 30));
    b.push_back(static_cast<uint8_t>(i * 20));
    b.push_back(static_cast<uint8_t>(i * 10));
    b.push_back(0);
  }
  return Chunk("strf", b);
}

// The header list holds avih and then a stream list with strh before strf. The movie list follows.
// No idx1 index is written.
Bytes Build(const ClipRecipe& s) {
  std::vector<Bytes> movi;
  for (const auto& f : s.frames) movi.push_back(Chunk(f.first, f.second));
  return Riff({List("hdrl", {Avih(s), List("strl", {Strh(s), Strf(s)})}), List("movi", movi)});
}

// A 4 x 2 uncompressed frame: stored bottom row first, rows padded to four.
ClipRecipe RawRecipe() {
  // Nine palette entries, so every pixel value used here, 0 to 8, has a declared colour. The frame
  // is width 4, so its rows need no padding.
  ClipRecipe s;
  s.frames = {{"00db", {5, 6, 7, 8, /* top row */ 1, 2, 3, 0}}};
  s.colorsUsed = 9;
  s.paletteEntries = 9;
  return s;
}

// error may be null, for tests that only look at the result.
bool Read(const Bytes& b, AviClip* clip, std::string* error = nullptr) {
  return ReadAviClip(b.data(), b.size(), clip, error);
}

// The reader is expected to flip the stored bottom-first rows, giving the top row 1 2 3 0 first.
TEST(AviClipTest, ReadsAnUncompressedClipTopDown) {
  AviClip clip;
  std::string error;
  ASSERT_TRUE(Read(Build(RawRecipe()), &clip, &error)) << error;
  EXPECT_EQ(clip.width, 4);
  EXPECT_EQ(clip.height, 2);
  EXPECT_EQ(clip.microSecondsPerFrame, 100000u);
  EXPECT_EQ(clip.compression, kBiRgb);
  ASSERT_EQ(clip.frames.size(), 1u);
  EXPECT_EQ(clip.frames[0], (Bytes{1, 2, 3, 0, 5, 6, 7, 8}));
  EXPECT_EQ(clip.paletteSize, 9);
  // Entry 3 from Strf: red 3*10, green 3*20, blue 3*30.
  EXPECT_EQ(clip.palette[3], (PaletteColor{30, 60, 90}));
  // Entries past paletteSize stay value-initialised.
  EXPECT_EQ(clip.palette[200], (PaletteColor{}));
}

// With width 3, each stored row takes 4 bytes, and 0xEE is the pad. Dropping it and flipping gives
// the top row 4 5 6 and then the bottom row 1 2 3.
TEST(AviClipTest, RowsArePaddedToFourBytes) {
  ClipRecipe s = RawRecipe();
  s.width = 3;
  s.height = 2;
  s.frames = {{"00db", {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}}};
  AviClip clip;
  ASSERT_TRUE(Read(Build(s), &clip));
  EXPECT_EQ(clip.frames[0], (Bytes{4, 5, 6, 1, 2, 3}));
}

// A negative height means the rows are already stored top first, so they are kept in stored order
// and the height is reported as 2.
TEST(AviClipTest, NegativeHeightIsATopDownBitmap) {
  ClipRecipe s = RawRecipe();
  s.height = -2;
  AviClip clip;
  ASSERT_TRUE(Read(Build(s), &clip));
  EXPECT_EQ(clip.height, 2);
  EXPECT_EQ(clip.frames[0], (Bytes{5, 6, 7, 8, 1, 2, 3, 0}));
}

// The empty second chunk must still yield a frame, a copy of the one before it.
TEST(AviClipTest, EmptyFrameChunkRepeatsTheFrameBefore) {
  ClipRecipe s = RawRecipe();
  s.frames.push_back({"00db", {}});
  s.totalFrames = 2;
  AviClip clip;
  ASSERT_TRUE(Read(Build(s), &clip));
  ASSERT_EQ(clip.frames.size(), 2u);
  EXPECT_EQ(clip.frames[1], clip.frames[0]);
}

// The only frames counted are the 00db inside the nested rec list and the later 00db, two in all.
// JUNK, INFO, 00pc, 01wb and idx1 add none.
TEST(AviClipTest, SkipsUnknownChunksNestedRecordListsAndTheIndex) {
  ClipRecipe s = RawRecipe();
  const Bytes frame = s.frames[0].second;
  // The index entry's offset is 0x7fffffff, far past the file, so the read can only succeed if the
  // index is not followed.
  Bytes bad_index = Chunk("idx1", {'0', '0', 'd', 'b', 0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 8, 0, 0, 0});
  const Bytes file = Riff({Chunk("JUNK", {1, 2, 3}), List("hdrl", {Avih(s), List("strl", {Strh(s), Strf(s)})}),
                           List("INFO", {Chunk("ISFT", {'x', 0})}),
                           List("movi", {Chunk("00pc", {0, 0, 0, 0}), List("rec ", {Chunk("00db", frame)}),
                                         Chunk("01wb", {9, 9}), Chunk("00db", frame)}),
                           bad_index});
  AviClip clip;
  std::string error;
  ASSERT_TRUE(Read(file, &clip, &error)) << error;
  EXPECT_EQ(clip.frames.size(), 2u);
}

// With no main-header rate, the rate comes from strh: 1000000 * scale 1 / rate 10 = 100000.
TEST(AviClipTest, FrameRateFromTheStreamWhenTheMainHeaderHasNone) {
  ClipRecipe s = RawRecipe();
  s.microSeconds = 0;  // strh says 10 frames a second
  AviClip clip;
  ASSERT_TRUE(Read(Build(s), &clip));
  EXPECT_EQ(clip.microSecondsPerFrame, 100000u);
}

// strf ends after 16 entries, so the palette size follows the bytes present, not the declared
// count.
TEST(AviClipTest, PaletteShorterThanDeclaredTakesWhatIsThere) {
  ClipRecipe s = RawRecipe();
  s.colorsUsed = 0;  // means 256
  s.paletteEntries = 16;
  AviClip clip;
  ASSERT_TRUE(Read(Build(s), &clip));
  EXPECT_EQ(clip.paletteSize, 16);
}

// --- RLE-8 decoding.

struct RleCase {
  const char* name;
  Bytes data;
  // Whether DecodeRle8 is expected to return true; expected is only compared when it is.
  bool ok;
  Bytes expected;  // stored order, bottom row first; 4 x 3, starting from all 9
};

class Rle8Test : public ::testing::TestWithParam<RleCase> {};

TEST_P(Rle8Test, Decodes) {
  const RleCase& c = GetParam();
  // Every pixel starts at 9, so pixels the stream does not write stay visible as 9.
  std::vector<uint8_t> pixels(12, 9);
  // Width 4 and height 3. Decoding writes into the existing buffer, which
  // RleFramesBuildOnTheFrameBefore relies on.
  const bool ok = DecodeRle8(c.data.data(), c.data.size(), 4, 3, &pixels);
  EXPECT_EQ(ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(pixels, c.expected);
  }
}

// Pairs read (count, value) runs, or 0 then a code: 0 0 ends a line, 0 1 ends the bitmap, 0 2 dx
// dy moves, and 0 n copies n bytes padded to even. Tracing EncodedRuns: 2 1 and 2 2 fill the
// bottom row with 1 1 2 2, then 0 0, then 4 3 fills the next row, then 0 0. After that 1 4 and 3 5
// give 4 5 5 5. In DeltaKeepsSkippedPixels, 0 2 2 1 moves from x 1 to x 3 one row up, so the 2
// lands at index 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rle8Test,
    ::testing::Values(
        RleCase{"EncodedRuns",
                {2, 1, 2, 2, 0, 0, 4, 3, 0, 0, 1, 4, 3, 5, 0, 1},
                true,
                {1, 1, 2, 2, 3, 3, 3, 3, 4, 5, 5, 5}},
        RleCase{
            "AbsoluteRunOddIsPadded", {0, 3, 7, 8, 6, 0xAA, 1, 4, 0, 1}, true, {7, 8, 6, 4, 9, 9, 9, 9, 9, 9, 9, 9}},
        RleCase{"AbsoluteRunEvenHasNoPad",
                {0, 4, 1, 2, 3, 4, 0, 0, 2, 5, 0, 1},
                true,
                {1, 2, 3, 4, 5, 5, 9, 9, 9, 9, 9, 9}},
        RleCase{"DeltaKeepsSkippedPixels", {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, true, {1, 9, 9, 9, 9, 9, 9, 2, 9, 9, 9, 9}},
        RleCase{"EndOfBitmapStopsEarly", {1, 1, 0, 1, 4, 4}, true, {1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        RleCase{"MissingEndOfBitmapEndsAtData", {4, 6}, true, {6, 6, 6, 6, 9, 9, 9, 9, 9, 9, 9, 9}},
        RleCase{"RunPastLineEnd", {5, 1}, false, {}}, RleCase{"RunAfterFullLine", {4, 1, 1, 2}, false, {}},
        RleCase{"AbsolutePastLineEnd", {1, 1, 0, 4, 1, 2, 3, 4}, false, {}},
        RleCase{"AbsoluteCutShort", {0, 4, 1, 2}, false, {}}, RleCase{"DeltaCutShort", {0, 2, 1}, false, {}},
        RleCase{"DeltaPastRight", {0, 2, 5, 0}, false, {}}, RleCase{"DeltaPastTop", {0, 2, 0, 4}, false, {}},
        RleCase{"DeltaToTopThenWrite", {0, 2, 0, 3, 1, 1}, false, {}},
        RleCase{"TooManyLines", {0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
        RleCase{"WriteAboveLastLine", {0, 0, 0, 0, 0, 0, 1, 1}, false, {}},
        RleCase{"OddByteAtEnd", {1, 1, 0}, false, {}}),
    [](const ::testing::TestParamInfo<RleCase>& row) { return std::string(row.param.name); });

// 11 bytes cannot hold 4 x 3 pixels.
TEST(Rle8Test, RefusesABufferOfTheWrongSize) {
  std::vector<uint8_t> pixels(11);
  const Bytes data{0, 1};
  EXPECT_FALSE(DecodeRle8(data.data(), data.size(), 4, 3, &pixels));
}

// Frame 0 writes a bottom row of four 1s, then 0 0, then a row of four 2s. Frame 1 moves right 1
// and up 1, then writes two 3s at x 1 and 2. Flipped top first, this gives 2 3 3 2 1 1 1 1.
TEST(AviClipTest, RleFramesBuildOnTheFrameBefore) {
  ClipRecipe s;
  s.compression = kBiRle8;
  s.width = 4;
  s.height = 2;
  s.totalFrames = 2;
  s.frames = {{"00dc", {4, 1, 0, 0, 4, 2, 0, 1}},   // bottom 1s, top 2s
              {"00dc", {0, 2, 1, 1, 2, 3, 0, 1}}};  // only two pixels of the top row change
  AviClip clip;
  std::string error;
  ASSERT_TRUE(Read(Build(s), &clip, &error)) << error;
  ASSERT_EQ(clip.frames.size(), 2u);
  EXPECT_EQ(clip.frames[0], (Bytes{2, 2, 2, 2, 1, 1, 1, 1}));
  EXPECT_EQ(clip.frames[1], (Bytes{2, 3, 3, 2, 1, 1, 1, 1}));
}

// --- Damaged and hostile files: each must fail cleanly.

struct DamageCase {
  const char* name;
  // Builds the damaged bytes when the test runs, not when the case list is made.
  std::function<Bytes()> make;
};

// b is taken by value, so the source is left untouched. with must fit inside b from at.
Bytes Patched(Bytes b, size_t at, const Bytes& with) {
  std::memcpy(b.data() + at, with.data(), with.size());
  return b;
}

// Returns the first match only. A missing id records a failure and returns 0.
size_t Find(const Bytes& b, const std::string& id) {
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (std::memcmp(b.data() + i, id.data(), 4) == 0) return i;
  ADD_FAILURE() << id << " not found";
  return 0;
}

// Applies change to a fresh RawRecipe, so each case differs from the good clip in one place.
ClipRecipe With(std::function<void(ClipRecipe&)> change) {
  ClipRecipe s = RawRecipe();
  change(s);
  return s;
}

class DamagedClipTest : public ::testing::TestWithParam<DamageCase> {};

// Presetting width to 99 lets the test see that a failed read resets the clip to width 0 with no
// frames, and fills error.
TEST_P(DamagedClipTest, FailsCleanly) {
  const Bytes bytes = GetParam().make();
  AviClip clip;
  clip.width = 99;
  std::string error;
  EXPECT_FALSE(Read(bytes, &clip, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(clip.frames.empty());
  EXPECT_EQ(clip.width, 0);
}

// Built once during static initialisation and shared by every damage case as the starting file.
const Bytes kGood = Build(RawRecipe());

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedClipTest,
    ::testing::Values(
        DamageCase{"Empty", [] { return Bytes{}; }},
        DamageCase{"NotRiff",
                   [] {
                     return Patched(kGood, 0, {'R', 'I', 'F', 'X'});
                   }},
        DamageCase{"NotAvi",
                   [] {
                     return Patched(kGood, 8, {'W', 'A', 'V', 'E'});
                   }},
        DamageCase{"TruncatedHalf", [] { return Bytes(kGood.begin(), kGood.begin() + kGood.size() / 2); }},
        DamageCase{"TruncatedLastByte", [] { return Bytes(kGood.begin(), kGood.end() - 1); }},
        DamageCase{"RiffSizeHuge",
                   [] {
                     return Patched(kGood, 4, {0xff, 0xff, 0xff, 0xff});
                   }},
        DamageCase{"RiffSizeTiny",
                   [] {
                     // 2 is too small even for the four form-type bytes.
                     return Patched(kGood, 4, {2, 0, 0, 0});
                   }},
        DamageCase{"ChunkSizeHuge",
                   [] {
                     return Patched(kGood, Find(kGood, "avih") + 4, {0xf0, 0xff, 0xff, 0xff});
                   }},
        DamageCase{"ListSizePastParent",
                   [] {
                     // Four bytes before the type "strl" is the stream list's size field, raised
                     // to 0x0fff so it runs past the header list holding it.
                     return Patched(kGood, Find(kGood, "strl") - 4, {0xff, 0x0f, 0, 0});
                   }},
        DamageCase{"AvihTooShort",
                   [] {
                     // An avih of 8 bytes is cut off before the frame count and the dimensions.
                     return Patched(kGood, Find(kGood, "avih") + 4, {8, 0, 0, 0});
                   }},
        DamageCase{"StrfTooShort",
                   [] {
                     // 20 bytes is shorter than the 40-byte bitmap header.
                     return Patched(kGood, Find(kGood, "strf") + 4, {20, 0, 0, 0});
                   }},
        DamageCase{"NoHeaderList",
                   [] {
                     return Patched(kGood, Find(kGood, "hdrl"), {'x', 'd', 'r', 'l'});
                   }},
        DamageCase{"NoMovie",
                   [] {
                     return Patched(kGood, Find(kGood, "movi"), {'m', 'o', 'v', 'x'});
                   }},
        DamageCase{"NoFrames", [] { return Build(With([](ClipRecipe& s) { s.frames.clear(); })); }},
        DamageCase{"AudioStream", [] { return Build(With([](ClipRecipe& s) { s.streamType = "auds"; })); }},
        DamageCase{"SecondStream",
                   [] {
                     // Two complete stream lists in one header list.
                     ClipRecipe s = RawRecipe();
                     return Riff(
                         {List("hdrl", {Avih(s), List("strl", {Strh(s), Strf(s)}), List("strl", {Strh(s), Strf(s)})}),
                          List("movi", {Chunk("00db", s.frames[0].second)})});
                   }},
        DamageCase{"FormatBeforeHeader",
                   [] {
                     // strf comes before strh inside the stream list.
                     ClipRecipe s = RawRecipe();
                     return Riff({List("hdrl", {Avih(s), List("strl", {Strf(s), Strh(s)})}),
                                  List("movi", {Chunk("00db", s.frames[0].second)})});
                   }},
        DamageCase{"SixteenBits", [] { return Build(With([](ClipRecipe& s) { s.bitCount = 16; })); }},
        DamageCase{"OtherCompression", [] { return Build(With([](ClipRecipe& s) { s.compression = 2; })); }},
        DamageCase{"ZeroWidth", [] { return Build(With([](ClipRecipe& s) { s.width = 0; })); }},
        DamageCase{"NegativeWidth", [] { return Build(With([](ClipRecipe& s) { s.width = -4; })); }},
        DamageCase{"ZeroHeight", [] { return Build(With([](ClipRecipe& s) { s.height = 0; })); }},
        DamageCase{"WidthTooLarge", [] { return Build(With([](ClipRecipe& s) { s.width = 4097; })); }},
        DamageCase{"HeightTooLarge", [] { return Build(With([](ClipRecipe& s) { s.height = 4097; })); }},
        DamageCase{"HeightMostNegative", [] { return Build(With([](ClipRecipe& s) { s.height = INT32_MIN; })); }},
        DamageCase{"TopDownRle",
                   [] {
                     return Build(With([](ClipRecipe& s) {
                       s.compression = kBiRle8;
                       s.height = -2;
                       s.frames = {{"00dc", {0, 1}}};
                     }));
                   }},
        DamageCase{"PaletteTooLarge", [] { return Build(With([](ClipRecipe& s) { s.colorsUsed = 257; })); }},
        DamageCase{"NoPalette", [] { return Build(With([](ClipRecipe& s) { s.paletteEntries = 0; })); }},
        DamageCase{"HeaderSizeHuge",
                   [] {
                     // strf + 8 is the bitmap header's own size field, 40 in kGood, raised to
                     // 65535.
                     return Patched(kGood, Find(kGood, "strf") + 8, {0xff, 0xff, 0, 0});
                   }},
        DamageCase{"TooManyFramesDeclared", [] { return Build(With([](ClipRecipe& s) { s.totalFrames = 10001; })); }},
        DamageCase{"TooManyFrameChunks",
                   [] {
                     return Build(With([](ClipRecipe& s) {
                       // With no frames declared, only the count of chunks can exceed the limit.
                       s.totalFrames = 0;
                       s.frames.assign(10001, {"00db", {}});
                     }));
                   }},
        DamageCase{"DecodedSizeAbsurd",
                   [] {
                     return Build(With([](ClipRecipe& s) {
                       // 4096 is one below the 4097 refused by WidthTooLarge. Five frames of 4096
                       // * 4096 bytes would be 80 MiB.
                       s.width = 4096;
                       s.height = 4096;
                       s.frames.assign(5, {"00db", {}});
                     }));
                   }},
        DamageCase{"RawFrameCutShort",
                   [] { return Build(With([](ClipRecipe& s) {
                          // Six bytes, where a 4 x 2 frame needs eight.
                          s.frames = {{"00db", {1, 2, 3, 4, 5, 6}}};
                        })); }},
        DamageCase{"RleFrameOverruns",
                   [] {
                     return Build(With([](ClipRecipe& s) {
                       s.compression = kBiRle8;
                       s.frames = {{"00dc", {255, 1, 0, 1}}};
                     }));
                   }},
        DamageCase{"NoFrameRate",
                   [] {
                     ClipRecipe s = RawRecipe();
                     s.microSeconds = 0;
                     Bytes b = Build(s);
                     // strh + 8 is the start of the stream header's data, and +24 is its rate
                     // word.
                     return Patched(b, Find(b, "strh") + 8 + 24, {0, 0, 0, 0});  // rate 0
                   }},
        DamageCase{"ListsNestedDeep",
                   [] {
                     ClipRecipe s = RawRecipe();
                     Bytes inner = Chunk("00db", s.frames[0].second);
                     // 50 levels of rec lists around a single frame chunk.
                     for (int i = 0; i < 50; ++i) inner = List("rec ", {inner});
                     return Riff({List("hdrl", {Avih(s), List("strl", {Strh(s), Strf(s)})}), List("movi", {inner})});
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& row) { return std::string(row.param.name); });

// Null data with size 0, and then a null output clip, must both return false without crashing.
TEST(AviClipTest, NullInputFailsCleanly) {
  AviClip clip;
  EXPECT_FALSE(ReadAviClip(nullptr, 0, &clip));
  EXPECT_FALSE(ReadAviClip(kGood.data(), kGood.size(), nullptr));
}

// Every prefix and every single-byte change of a small clip: whatever the
// reader says, it must not read outside the buffer (the sanitizer build
// watches) and what it accepts must be whole.
TEST(AviClipTest, EveryPrefixAndByteFlipIsHandled) {
  // An RLE 4 x 2 clip. Frame 0 is four 1s, then an end of line, then an absolute run 1 2 3 4.
  // Frame 1 moves by (1, 1) and writes one 3.
  ClipRecipe s;
  s.compression = kBiRle8;
  s.totalFrames = 2;
  s.frames = {{"00dc", {4, 1, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}}, {"00dc", {0, 2, 1, 1, 1, 3, 0, 1}}};
  const Bytes good = Build(s);
  AviClip clip;
  ASSERT_TRUE(Read(good, &clip));
  // Every proper prefix is shorter than the RIFF size declares, so each must be refused.
  for (size_t n = 0; n < good.size(); ++n) {
    // Copied to a buffer of exactly n bytes, so an overrun is caught.
    std::vector<uint8_t> prefix(good.begin(), good.begin() + n);
    EXPECT_FALSE(Read(prefix, &clip)) << "prefix of " << n;
  }
  for (size_t at = 0; at < good.size(); ++at) {
    // Each byte in turn is set to 0, 1, 0x7f and 0xff.
    for (uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{0x7f}, uint8_t{0xff}}) {
      Bytes bad = good;
      bad[at] = value;
      if (Read(bad, &clip)) {
        ASSERT_FALSE(clip.frames.empty());
        // An accepted clip must have every frame exactly width * height bytes.
        for (const auto& f : clip.frames) ASSERT_EQ(f.size(), static_cast<size_t>(clip.width) * clip.height);
      }
    }
  }
}

// --- The writer, read back.

AviClip SampleClip(uint32_t compression, int width, int height, int frames) {
  AviClip clip;
  clip.width = width;
  clip.height = height;
  clip.compression = compression;
  clip.microSecondsPerFrame = 66666;
  // A full palette of 256 entries, with red, green and blue each derived from the index.
  clip.paletteSize = 256;
  for (int i = 0; i < 256; ++i)
    clip.palette[i] = PaletteColor{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)};
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Long runs, short runs, single bytes and noise, differing by frame.
        uint8_t v;
        // The row pattern cycles every three rows: a whole row of one value, pairs of equal values
        // from x / 2, and then scattered values. This gives the encoder long runs, short runs and
        // absolute runs.
        if (y % 3 == 0)
          v = static_cast<uint8_t>(f);
        else if (y % 3 == 1)
          v = static_cast<uint8_t>((x / 2 + f) & 0xff);
        else
          v = static_cast<uint8_t>((x * 7919 + y * 104729 + f * 31) >> 3);
        px[static_cast<size_t>(y) * width + x] = v;
      }
    clip.frames.push_back(std::move(px));
  }
  return clip;
}

struct RoundTripCase {
  uint32_t compression;
  int width, height, frames;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, WhatIsWrittenReadsBack) {
  const RoundTripCase& c = GetParam();
  const AviClip original = SampleClip(c.compression, c.width, c.height, c.frames);
  const Bytes file = WriteAviClip(original);
  AviClip read;
  std::string error;
  ASSERT_TRUE(Read(file, &read, &error)) << error;
  EXPECT_EQ(read.width, c.width);
  EXPECT_EQ(read.height, c.height);
  EXPECT_EQ(read.compression, c.compression);
  EXPECT_EQ(read.microSecondsPerFrame, 66666u);
  EXPECT_EQ(read.paletteSize, 256);
  EXPECT_EQ(read.palette, original.palette);
  EXPECT_EQ(read.frames, original.frames);
}

// Width 260 and width 600 force runs longer than 255 to be split. 1 x 1 is the smallest clip. Odd
// widths 3 and 13 test absolute-run padding and, for kBiRgb, row padding.
INSTANTIATE_TEST_SUITE_P(Cases, RoundTripTest,
                         ::testing::Values(RoundTripCase{kBiRle8, 260, 40, 3}, RoundTripCase{kBiRle8, 1, 1, 1},
                                           RoundTripCase{kBiRle8, 3, 5, 2}, RoundTripCase{kBiRle8, 600, 7, 2},
                                           RoundTripCase{kBiRgb, 13, 5, 2}, RoundTripCase{kBiRgb, 260, 40, 2}));

TEST(ClipEncoderTest, RleUsesRunsAndAbsoluteRunsAndCloses) {
  // One line: 5 x 7, then 1 2 3 9 as one absolute run.
  const Bytes line{7, 7, 7, 7, 7, 1, 2, 3, 9};
  // The encoder is called as (pixels, width, height). With a single line, no end of line comes
  // before the closing 0 1.
  EXPECT_EQ(EncodeRle8(line.data(), 9, 1), (Bytes{5, 7, 0, 4, 1, 2, 3, 9, 0, 1}));
  // An odd absolute run is padded to a word; two odd bytes go as runs of one.
  const Bytes odd{1, 2, 3, 5, 5, 8, 9};
  EXPECT_EQ(EncodeRle8(odd.data(), 7, 1), (Bytes{0, 3, 1, 2, 3, 0, 2, 5, 1, 8, 1, 9, 0, 1}));
  // Two lines: stored bottom first, an end of line between.
  const Bytes two{1, 1, 2, 2};
  // The top row 1 1 is stored second. The output is the bottom row 2 2, then 0 0, then 1 1 as the
  // pair 2 1, then 0 1.
  EXPECT_EQ(EncodeRle8(two.data(), 2, 2), (Bytes{2, 2, 0, 0, 2, 1, 0, 1}));
}

TEST(ClipEncoderTest, LongRunsAreSplitAt255) {
  const Bytes line(600, 4);
  // 600 = 255 + 255 + 90.
  EXPECT_EQ(EncodeRle8(line.data(), 600, 1), (Bytes{255, 4, 255, 4, 90, 4, 0, 1}));
}

TEST(ClipEncoderTest, RleIsSmallerForTheDrawnKindOfPicture) {
  std::vector<uint8_t> px(260 * 40, 0);
  for (int x = 20; x < 60; ++x) px[20 * 260 + x] = 3;
  // One 40-pixel line of 3 in a zero 260 x 40 frame must encode to under 1040 bytes, a tenth of
  // 10400.
  EXPECT_LT(EncodeRle8(px.data(), 260, 40).size(), px.size() / 10);
}

TEST(ClipEncoderTest, RefusesAFrameOfTheWrongSize) {
  AviClip clip = SampleClip(kBiRle8, 4, 4, 2);
  clip.frames[1].pop_back();
  // An empty result is how the writer refuses a frame of the wrong size, here 15 bytes for a 4 x 4
  // clip.
  EXPECT_TRUE(WriteAviClip(clip).empty());
}

TEST(ClipEncoderTest, HeadersCarryRateAndIndex) {
  AviClip clip = SampleClip(kBiRle8, 8, 2, 2);
  clip.microSecondsPerFrame = 100000;
  const Bytes file = WriteAviClip(clip);
  // Offsets 20 and 24 from here match the scale and rate fields that Strh writes.
  const size_t strh = Find(file, "strh") + 8;
  auto at32 = [&](size_t i) {
    return uint32_t{file[i]} | uint32_t{file[i + 1]} << 8 | uint32_t{file[i + 2]} << 16 | uint32_t{file[i + 3]} << 24;
  };
  EXPECT_EQ(at32(strh + 20), 1u);   // scale
  EXPECT_EQ(at32(strh + 24), 10u);  // rate
  EXPECT_EQ(at32(Find(file, "avih") + 8), 100000u);
  // avih data offset 16 is the total frame count, matching Avih.
  EXPECT_EQ(at32(Find(file, "avih") + 8 + 16), 2u);
  // Each index entry points at its chunk, counted from the movie list's type.
  const size_t movi = Find(file, "movi");
  const size_t idx1 = Find(file, "idx1") + 8;
  for (int i = 0; i < 2; ++i) {
    // Each index entry is 16 bytes: id, flags, offset at +8 and size at +12.
    const size_t entry = idx1 + 16 * static_cast<size_t>(i);
    const size_t chunk = movi + at32(entry + 8);
    EXPECT_EQ(std::memcmp(file.data() + chunk, "00dc", 4), 0);
    // The index size must equal the chunk's own size field.
    EXPECT_EQ(at32(chunk + 4), at32(entry + 12));
  }
}

}  // namespace
}  // namespace corvane
