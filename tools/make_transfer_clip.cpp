// Draws the progress window's clip — a page flying from a folder to the unit
// — and writes it as an RLE-8 AVI: 17 frames of 260 x 40 at 10 frames a
// second. The build runs this and compiles the result into the resources.
//
//   make_transfer_clip OUTPUT.avi

#include <cmath>
#include <cstdio>
#include <vector>

#include "firmware/AviClip.h"
#include "firmware/ClipEncoder.h"

namespace {

constexpr int kWidth = 260;
constexpr int kHeight = 40;
constexpr int kFrames = 17;
constexpr uint32_t kMicroSecondsPerFrame = 100000;

enum Color : uint8_t {
  kBackground = 0,  // the dialog face; the player shows it as transparent
  kBlack,
  kWhite,
  kFolder,
  kFolderDark,
  kUnitBody,
  kUnitFace,
  kLed,
  kInk,
  kShadow,
  kColorCount
};

const corvane::PaletteColor kPalette[kColorCount] = {
    {192, 192, 192},  // background
    {0, 0, 0},        // black
    {255, 255, 255},  // white
    {255, 210, 64},   // folder
    {176, 128, 0},    // folder edge
    {72, 80, 96},     // unit body
    {120, 132, 150},  // unit front
    {0, 208, 64},     // lamp
    {0, 0, 160},      // text lines on the page
    {128, 128, 128},  // shadow
};

class Canvas {
 public:
  Canvas() : pixels_(kWidth * kHeight, kBackground) {}
  void Fill(int x0, int y0, int x1, int y1, uint8_t c) {  // inclusive corners, clipped
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[y * kWidth + x] = c;
  }
  void Frame(int x0, int y0, int x1, int y1, uint8_t c) {
    Fill(x0, y0, x1, y0, c);
    Fill(x0, y1, x1, y1, c);
    Fill(x0, y0, x0, y1, c);
    Fill(x1, y0, x1, y1, c);
  }
  std::vector<uint8_t> Take() { return std::move(pixels_); }

 private:
  std::vector<uint8_t> pixels_;
};

void DrawFolder(Canvas& c) {
  c.Fill(10, 10, 26, 14, kFolder);  // tab
  c.Frame(10, 10, 26, 14, kFolderDark);
  c.Fill(8, 14, 50, 35, kFolder);
  c.Frame(8, 14, 50, 35, kFolderDark);
  c.Fill(10, 36, 52, 37, kShadow);
}

void DrawUnit(Canvas& c) {
  c.Fill(208, 8, 250, 35, kUnitBody);
  c.Frame(208, 8, 250, 35, kBlack);
  c.Fill(212, 12, 246, 22, kUnitFace);
  for (int y = 25; y <= 31; y += 3) c.Fill(212, y, 236, y, kUnitFace);  // vents
  c.Fill(242, 28, 245, 31, kLed);
  c.Fill(210, 36, 252, 37, kShadow);
}

// A page with a folded corner and a few lines of text, top-left at x, y.
void DrawPage(Canvas& c, int x, int y) {
  c.Fill(x, y, x + 13, y + 17, kWhite);
  c.Frame(x, y, x + 13, y + 17, kBlack);
  c.Fill(x + 10, y, x + 13, y + 3, kBackground);  // the folded corner
  c.Fill(x + 10, y, x + 10, y + 3, kBlack);
  c.Fill(x + 10, y + 3, x + 13, y + 3, kBlack);
  for (int line = 0; line < 4; ++line) c.Fill(x + 3, y + 6 + 3 * line, x + 10 - (line % 2) * 3, y + 6 + 3 * line, kInk);
}

std::vector<uint8_t> DrawFrame(int n) {
  Canvas c;
  DrawFolder(c);
  DrawUnit(c);
  // From the folder's mouth to the unit's front along an arc; the last
  // frame shows the page gone into the unit, so the loop restarts cleanly.
  if (n < kFrames - 1) {
    const double t = static_cast<double>(n) / (kFrames - 2);
    const int x = static_cast<int>(std::lround(24 + t * (194 - 24)));
    const int y = static_cast<int>(std::lround(14 - 13 * std::sin(t * 3.14159265358979)));
    DrawPage(c, x, y);
  } else {
    c.Fill(242, 28, 245, 31, kWhite);  // the lamp flashes as the file lands
  }
  return c.Take();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.avi\n", argv[0]);
    return 2;
  }
  corvane::AviClip clip;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.microSecondsPerFrame = kMicroSecondsPerFrame;
  clip.compression = corvane::kBiRle8;
  clip.paletteSize = 256;
  for (int i = 0; i < kColorCount; ++i) clip.palette[i] = kPalette[i];
  for (int n = 0; n < kFrames; ++n) clip.frames.push_back(DrawFrame(n));

  const std::vector<uint8_t> bytes = corvane::WriteAviClip(clip);
  // Read it back before writing: the build must never ship a clip the
  // player would refuse.
  corvane::AviClip check;
  std::string error;
  if (bytes.empty() || !corvane::ReadAviClip(bytes.data(), bytes.size(), &check, &error) ||
      check.frames != clip.frames) {
    std::fprintf(stderr, "make_transfer_clip: the clip does not read back: %s\n", error.c_str());
    return 1;
  }
  // Write beside the target and rename, so a failed run leaves no half file.
  const std::string path = argv[1];
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    std::perror(temp.c_str());
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
