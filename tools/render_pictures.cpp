// Draws the program's pictures once, at build time, into PNG files:
//   <out>/pictures/<name>.png and <name>@2x.png   banner and picture buttons
//   <out>/pictures/icon-<name>-<size>.png         window and dialog icons
//   <out>/hicolor/<size>x<size>/apps/corvanetools.png   the desktop's icon
//
//   render_pictures <out>

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "res/PictureArt.h"

namespace {

bool Save(const QImage& image, const QString& path) {
  if (!QDir().mkpath(path.section(QLatin1Char('/'), 0, -2)) || !image.save(path, "PNG")) {
    std::fprintf(stderr, "render_pictures: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Text in the pictures needs fonts, hence a GUI application, but no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_pictures <output folder>\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  for (const corvane::PictureArt& art : corvane::PictureArts()) {
    ok &= Save(corvane::RenderPicture(art, 1), out + QStringLiteral("/pictures/") + art.name + QStringLiteral(".png"));
    ok &= Save(corvane::RenderPicture(art, 2), out + QStringLiteral("/pictures/") + art.name + QStringLiteral("@2x.png"));
  }
  for (const corvane::IconArt& art : corvane::IconArts()) {
    for (int size : {16, 24, 32, 48, 64, 96}) {
      ok &= Save(corvane::RenderIcon(art, size),
                 QStringLiteral("%1/pictures/icon-%2-%3.png").arg(out, art.name).arg(size));
    }
  }
  const corvane::IconArt& appIcon = corvane::IconArts().front();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    ok &= Save(corvane::RenderIcon(appIcon, size),
               QStringLiteral("%1/hicolor/%2x%2/apps/corvanetools.png").arg(out).arg(size));
  }
  return ok ? 0 : 1;
}
