// Draws the program's pictures once, at build time, into PNG files:
//   <out>/pictures/<name>.px and <name>@2x.px     banner and picture buttons
//   <out>/pictures/icon-<name>-<size>.px          window and dialog icons
//   <out>/hicolor/<size>x<size>/apps/corvanetools.png   the desktop's icon
// The .px files are the pixels as the program holds them (ui/RawPicture.h),
// so it copies them at start-up instead of decoding an image format.
//
//   render_pictures <out>

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "ui/PictureArt.h"
#include "ui/RawPicture.h"

namespace {

bool Save(const QImage& image, const QString& path) {
  const bool raw = path.endsWith(QLatin1String(".px"));
  if (!QDir().mkpath(path.section(QLatin1Char('/'), 0, -2)) ||
      !(raw ? corvane::WriteRawPicture(image, path) : image.save(path, "PNG"))) {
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
    ok &= Save(corvane::RenderPicture(art, 1), out + QStringLiteral("/pictures/") + art.name + QStringLiteral(".px"));
    ok &=
        Save(corvane::RenderPicture(art, 2), out + QStringLiteral("/pictures/") + art.name + QStringLiteral("@2x.px"));
  }
  for (const corvane::IconArt& art : corvane::IconArts()) {
    for (int size : {16, 24, 32, 48, 64, 96}) {
      ok &= Save(corvane::RenderIcon(art, size),
                 QStringLiteral("%1/pictures/icon-%2-%3.px").arg(out, art.name).arg(size));
    }
  }
  const corvane::IconArt& appIcon = corvane::IconArts().front();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    ok &= Save(corvane::RenderIcon(appIcon, size),
               QStringLiteral("%1/hicolor/%2x%2/apps/corvanetools.png").arg(out).arg(size));
  }
  return ok ? 0 : 1;
}
