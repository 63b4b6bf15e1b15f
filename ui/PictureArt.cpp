/*
 * Draws the program's banner, the raised and pressed images of two picture buttons, and four icons
 * with QPainter, and lists them by name in two tables. PictureArts and IconArts build their tables
 * on the first call and hand out the same vectors afterwards. RenderPicture and RenderIcon each
 * make a transparent premultiplied image and run one entry's draw function on it. Picture
 * functions draw in 1x logical coordinates and RenderPicture scales the painter for 2x. Icon
 * functions get the pixel size and scale a 32-unit design themselves.
 */
#include "ui/PictureArt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace corvane {

namespace {

// Logical size of every picture button; both motifs draw inside this 120 x 60 space and put their
// caption in the row from y 47 to 58.
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 60;

const QColor kFace(0xd8, 0xdc, 0xe2);
const QColor kNavy(0x1c, 0x35, 0x5e);
const QColor kTeal(0x1f, 0x7a, 0x8c);

// The two-pixel bevel of a push button: light above and left when raised,
// dark there when pressed in.
void DrawBevel(QPainter& p, const QRect& r, bool raised) {
  // Saved and restored so the switched-off antialiasing and the pens set here do not carry over
  // into the motif that DrawButton paints next.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor outerLight = raised ? QColor(Qt::white) : QColor(0x40, 0x40, 0x40);
  const QColor outerDark = raised ? QColor(0x40, 0x40, 0x40) : QColor(Qt::white);
  const QColor innerLight = raised ? QColor(0xf0, 0xf2, 0xf5) : QColor(0x80, 0x80, 0x80);
  const QColor innerDark = raised ? QColor(0x80, 0x80, 0x80) : QColor(0xf0, 0xf2, 0xf5);
  // The light top and left lines stop one pixel short, so the dark bottom and right lines own the
  // corners. For the full 120 x 60 button, right() is 119: the light top line runs x 0 to 118 and
  // the dark right line covers x 119 from y 0 to 59.
  auto edge = [&p](const QRect& rect, const QColor& light, const QColor& dark) {
    p.setPen(light);
    p.drawLine(rect.topLeft(), rect.topRight() - QPoint(1, 0));
    p.drawLine(rect.topLeft(), rect.bottomLeft() - QPoint(0, 1));
    p.setPen(dark);
    p.drawLine(rect.bottomLeft(), rect.bottomRight());
    p.drawLine(rect.topRight(), rect.bottomRight());
  };
  edge(r, outerLight, outerDark);
  // The inner ring, one pixel in from the outer one, makes the bevel two pixels wide.
  edge(r.adjusted(1, 1, -1, -1), innerLight, innerDark);
  p.restore();
}

void DrawButtonFace(QPainter& p, bool raised) {
  const QRect all(0, 0, kButtonWidth, kButtonHeight);
  QLinearGradient face(0, 0, 0, kButtonHeight);
  // The gradient runs from top to bottom. The pressed face is darker at both ends, so it reads as
  // sunk even before the bevel flips.
  face.setColorAt(0, raised ? kFace.lighter(108) : kFace.darker(106));
  face.setColorAt(1, raised ? kFace.darker(104) : kFace.darker(112));
  p.fillRect(all, face);
  DrawBevel(p, all, raised);
}

// screen is the glass. The frame is drawn 2 px outside it, and the stand's neck and foot hang from
// 2 px below its bottom edge.
void DrawMonitor(QPainter& p, const QRectF& screen) {
  p.setPen(QPen(QColor(0x30, 0x30, 0x38), 1.2));
  p.setBrush(QColor(0xee, 0xee, 0xee));
  p.drawRoundedRect(screen.adjusted(-2, -2, 2, 2), 2, 2);
  QLinearGradient glass(screen.topLeft(), screen.bottomRight());
  glass.setColorAt(0, QColor(0x6f, 0xb6, 0xe8));
  glass.setColorAt(1, kNavy);
  p.setPen(Qt::NoPen);
  p.setBrush(glass);
  p.drawRect(screen);
  // stand
  p.setBrush(QColor(0x50, 0x50, 0x58));
  const qreal cx = screen.center().x();
  p.drawRect(QRectF(cx - 2, screen.bottom() + 2, 4, 3));
  p.drawRect(QRectF(cx - 7, screen.bottom() + 5, 14, 2));
}

// A few computers on one cable: the network settings of the unit.
void DrawNetworkMotif(QPainter& p) {
  // The cable's height. The drops start at y 31, below the monitors (glass ending at 22) and the
  // unit (ending at 29), and end in a dot on the cable.
  const qreal busY = 44;
  p.setPen(QPen(kTeal, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(14, busY), QPointF(106, busY));
  const qreal centers[] = {28, 60, 92};
  for (qreal x : centers) {
    p.setPen(QPen(kTeal, 2));
    p.drawLine(QPointF(x, 31), QPointF(x, busY));
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(QPointF(x, busY), 3, 3);
  }
  DrawMonitor(p, QRectF(18, 9, 20, 13));
  DrawMonitor(p, QRectF(82, 9, 20, 13));
  // the unit in the middle
  p.setPen(QPen(QColor(0x20, 0x20, 0x28), 1.2));
  QLinearGradient box(0, 8, 0, 28);
  box.setColorAt(0, QColor(0x4a, 0x5a, 0x70));
  box.setColorAt(1, QColor(0x22, 0x2c, 0x3a));
  p.setBrush(box);
  p.drawRoundedRect(QRectF(47, 10, 26, 19), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x6c, 0xe0, 0x6c));
  p.drawEllipse(QPointF(53, 16), 1.8, 1.8);
  p.setBrush(QColor(0xf0, 0xc0, 0x40));
  p.drawEllipse(QPointF(59, 16), 1.8, 1.8);
  p.setPen(QColor(0xd0, 0xd8, 0xe0));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(8);
  font.setBold(true);
  p.setFont(font);
  // The two lamps sit in the top of the box; the bold "IP" label is centred in its lower part, y
  // 18 to 28.
  p.drawText(QRectF(47, 18, 26, 10), Qt::AlignCenter, QStringLiteral("IP"));
  p.setPen(QColor(0x30, 0x30, 0x38));
  font.setPixelSize(9);
  p.setFont(font);
  // The caption uses the same row as the firmware caption, so both buttons line up.
  p.drawText(QRectF(0, 47, kButtonWidth, 11), Qt::AlignCenter, QStringLiteral("IP  \u00b7  SNTP  \u00b7  TZ"));
}

// A chip fed from a disc: the firmware from the product CD.
void DrawFirmwareMotif(QPainter& p) {
  // disc
  QRadialGradient disc(QPointF(30, 28), 20);
  disc.setColorAt(0, QColor(0xff, 0xff, 0xff));
  disc.setColorAt(0.5, QColor(0xc8, 0xd4, 0xe8));
  disc.setColorAt(0.8, QColor(0xe8, 0xd8, 0xf0));
  disc.setColorAt(1, QColor(0xa0, 0xa8, 0xb8));
  p.setPen(QPen(QColor(0x70, 0x78, 0x88), 1));
  p.setBrush(disc);
  // The gradient's radius of 20 is one more than the drawn radius of 19, so the darkest stop at 1
  // falls just outside the disc.
  p.drawEllipse(QPointF(30, 28), 19, 19);
  p.setBrush(kFace);
  p.drawEllipse(QPointF(30, 28), 4.5, 4.5);
  // arrow from the disc to the chip
  p.setPen(QPen(kTeal, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The shaft ends at x 64, inside the head that spans x 62 to 70, so the head covers its round
  // cap.
  p.drawLine(QPointF(52, 28), QPointF(64, 28));
  QPainterPath head;
  head.moveTo(70, 28);
  head.lineTo(62, 22);
  head.lineTo(62, 34);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kTeal);
  p.drawPath(head);
  // chip with its pins
  const QRectF chip(76, 14, 32, 28);
  p.setPen(QPen(QColor(0x90, 0x90, 0x98), 1.6));
  // Five pins at x 80, 86, 92, 98 and 104, each 4 long, above and below. They are drawn before the
  // body so the body's outline covers where they meet it.
  for (int i = 0; i < 5; ++i) {
    const qreal x = chip.left() + 4 + i * 6;
    p.drawLine(QPointF(x, chip.top() - 4), QPointF(x, chip.top()));
    p.drawLine(QPointF(x, chip.bottom()), QPointF(x, chip.bottom() + 4));
  }
  QLinearGradient body(0, chip.top(), 0, chip.bottom());
  body.setColorAt(0, QColor(0x40, 0x44, 0x4c));
  body.setColorAt(1, QColor(0x18, 0x1a, 0x20));
  p.setPen(QPen(QColor(0x10, 0x10, 0x14), 1));
  p.setBrush(body);
  p.drawRoundedRect(chip, 2, 2);
  p.setPen(QColor(0xe8, 0xe8, 0xe8));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(9);
  font.setBold(true);
  p.setFont(font);
  p.drawText(chip, Qt::AlignCenter, QStringLiteral("FW"));
  p.setPen(QColor(0x30, 0x30, 0x38));
  p.drawText(QRectF(0, 47, kButtonWidth, 11), Qt::AlignCenter, QStringLiteral("Firmware"));
}

void DrawButton(QPainter& p, bool raised, void (*motif)(QPainter&)) {
  DrawButtonFace(p, raised);
  p.save();
  // Pressed in, the picture moves down and right as a real key would.
  if (!raised) p.translate(1, 1);
  motif(p);
  p.restore();
}

// The banner's logical size; at 2x it renders as 960 x 120.
constexpr int kBannerWidth = 480;
constexpr int kBannerHeight = 60;

void DrawBanner(QPainter& p) {
  const int width = kBannerWidth;
  const int height = kBannerHeight;
  {
    QLinearGradient sky(0, 0, width, 0);
    sky.setColorAt(0, kNavy);
    sky.setColorAt(0.65, kTeal);
    sky.setColorAt(1, QColor(0x5f, 0xb8, 0xb8));
    p.fillRect(QRect(0, 0, width, height), sky);
    // a signal trace running off to the right
    QPainterPath wave;
    wave.moveTo(250, 38);
    for (int x = 250; x <= width; x += 2) {
      // t advances one radian every 18 px. The amplitude factor grows from 0.3 at x 250 (3.6 px)
      // to 1.0 at x 480 (12 px), so the trace swells towards the right edge.
      const qreal t = (x - 250) / 18.0;
      wave.lineTo(x, 34 + 12 * std::sin(t) * (0.3 + 0.7 * (x - 250) / 230.0));
    }
    p.setPen(QPen(QColor(255, 255, 255, 110), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    p.setPen(QPen(QColor(255, 255, 255, 50), 1));
    // Faint guide lines at y 12, 24, 36 and 48, only under the trace.
    for (int y = 12; y < height; y += 12) p.drawLine(250, y, width, y);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    font.setBold(true);
    p.setFont(font);
    const QRect textBox(18, 0, 300, height);
    // The translucent black copy, offset by 2 px, is drawn first so the white title lands on top
    // of it as a drop shadow.
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(textBox.translated(2, 2), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Corvane Tools"));
    p.setPen(Qt::white);
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Corvane Tools"));
  }
}

void DrawAppIcon(QPainter& p, int size) {
  // The design is on a 32-unit grid: size 16 gives a factor of 0.5, size 256 gives 8.
  const qreal s = size / 32.0;
  p.scale(s, s);
  QLinearGradient back(0, 0, 32, 32);
  back.setColorAt(0, kTeal);
  back.setColorAt(1, kNavy);
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  // a C of two arcs, open to the right like a signal going out
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  // Qt counts angles in sixteenths of a degree. Starting at 45° and sweeping 270° leaves a 90° gap
  // centred on the right.
  p.drawArc(QRectF(6, 6, 20, 20), 45 * 16, 270 * 16);
  p.setPen(QPen(QColor(0x9f, 0xe8, 0xe0), 2, Qt::SolidLine, Qt::RoundCap));
  // The inner arc sweeps 240° from 60°, a wider 120° gap, also centred on the right.
  p.drawArc(QRectF(12, 12, 8, 8), 60 * 16, 240 * 16);
}

void DrawUnitIcon(QPainter& p, int size) {
  p.scale(size / 32.0, size / 32.0);
  QLinearGradient box(0, 8, 0, 26);
  box.setColorAt(0, QColor(0x5a, 0x6a, 0x80));
  box.setColorAt(1, QColor(0x22, 0x2c, 0x3a));
  p.setPen(QPen(QColor(0x10, 0x14, 0x1c), 1));
  p.setBrush(box);
  p.drawRoundedRect(QRectF(3, 9, 26, 16), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x6c, 0xe0, 0x6c));
  p.drawEllipse(QPointF(8, 17), 2, 2);
  p.setBrush(QColor(0xf0, 0xc0, 0x40));
  p.drawEllipse(QPointF(14, 17), 2, 2);
  p.setPen(QPen(QColor(0xa0, 0xb0, 0xc0), 1));
  for (int x = 19; x <= 25; x += 3) p.drawLine(x, 13, x, 21);
}

void DrawLogonIcon(QPainter& p, int size) {
  p.scale(size / 32.0, size / 32.0);
  // a key
  p.setPen(QPen(QColor(0x7a, 0x5a, 0x10), 1.2));
  QRadialGradient gold(QPointF(10, 12), 9);
  gold.setColorAt(0, QColor(0xff, 0xe8, 0x90));
  gold.setColorAt(1, QColor(0xd0, 0x9a, 0x20));
  p.setBrush(gold);
  QPainterPath key;
  key.addEllipse(QPointF(11, 13), 7.5, 7.5);
  key.addRect(QRectF(16, 11.5, 13, 4));
  key.addRect(QRectF(23, 15, 2.5, 4));
  key.addRect(QRectF(27, 15, 2.5, 5));
  // simplified merges the ring and the bars into one outline, so the overlaps are not stroked
  // inside the key. The white hole is painted afterwards, over the fill.
  p.drawPath(key.simplified());
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(9.5, 11.5), 2.2, 2.2);
}

void DrawNetworkIcon(QPainter& p, int size) {
  p.scale(size / 32.0, size / 32.0);
  p.setPen(QPen(kTeal, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8, 22), QPointF(16, 9));
  p.drawLine(QPointF(16, 9), QPointF(24, 22));
  p.drawLine(QPointF(8, 22), QPointF(24, 22));
  p.setPen(QPen(kNavy, 1));
  p.setBrush(QColor(0x6f, 0xb6, 0xe8));
  p.drawEllipse(QPointF(16, 9), 4.5, 4.5);
  p.drawEllipse(QPointF(8, 22), 4.5, 4.5);
  p.drawEllipse(QPointF(24, 22), 4.5, 4.5);
}

}  // namespace

const std::vector<PictureArt>& PictureArts() {
  // The lambdas ignore their scale argument because RenderPicture has already scaled the painter.
  static const std::vector<PictureArt> arts = {
      {QStringLiteral("banner"), QSize(kBannerWidth, kBannerHeight), [](QPainter& p, int) { DrawBanner(p); }},
      {QStringLiteral("ipaddressu"), QSize(kButtonWidth, kButtonHeight),
       [](QPainter& p, int) { DrawButton(p, true, DrawNetworkMotif); }},
      {QStringLiteral("ipaddressd"), QSize(kButtonWidth, kButtonHeight),
       [](QPainter& p, int) { DrawButton(p, false, DrawNetworkMotif); }},
      {QStringLiteral("firmwareu"), QSize(kButtonWidth, kButtonHeight),
       [](QPainter& p, int) { DrawButton(p, true, DrawFirmwareMotif); }},
      {QStringLiteral("firmwared"), QSize(kButtonWidth, kButtonHeight),
       [](QPainter& p, int) { DrawButton(p, false, DrawFirmwareMotif); }},
  };
  return arts;
}

const std::vector<IconArt>& IconArts() {
  // render_pictures takes front() as the desktop icon, so "app" has to stay the first entry.
  static const std::vector<IconArt> arts = {
      {QStringLiteral("app"), DrawAppIcon},
      {QStringLiteral("unit"), DrawUnitIcon},
      {QStringLiteral("logon"), DrawLogonIcon},
      {QStringLiteral("network"), DrawNetworkIcon},
  };
  return arts;
}

QImage RenderPicture(const PictureArt& art, int scale) {
  // A scale of 2 turns 120 x 60 into 240 x 120. The image is cleared to transparent because a new
  // QImage's pixels are not set.
  QImage image(art.size * scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Scaling before drawing lets every picture function keep its 1x coordinates at both scales.
  painter.scale(scale, scale);
  art.draw(painter, scale);
  // Ending the painter before returning finishes the drawing while the image is still the
  // painter's target.
  painter.end();
  return image;
}

QImage RenderIcon(const IconArt& art, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The painter is not scaled here, because each icon function scales to size itself. No text hint
  // is set, as the icons draw no text.
  art.draw(painter, size);
  painter.end();
  return image;
}

}  // namespace corvane
