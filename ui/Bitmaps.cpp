#include "ui/Bitmaps.h"

#include <QGuiApplication>
#include <QResource>

#include "ui/RawPicture.h"

// The pictures' resource file is compiled into a static library; naming it
// here keeps the linker from dropping it.
static void InitPictureResources() { Q_INIT_RESOURCE(pictures); }

namespace corvane {

namespace {

QImage LoadRaw(const QString& fileName) {
  static const bool resourcesReady = (InitPictureResources(), true);
  (void)resourcesReady;
  const QResource resource(QStringLiteral(":/pictures/") + fileName);
  if (!resource.isValid()) return QImage();
  if (resource.compressionAlgorithm() == QResource::NoCompression) {
    return ReadRawPicture(resource.data(), resource.size());
  }
  const QByteArray bytes = resource.uncompressedData();
  return ReadRawPicture(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

// The pictures are drawn at build time (ui/PictureArt.cpp) at 1x and 2x; a
// screen scaled above 1 gets the 2x one.
QPixmap LoadPicture(const QString& name) {
  const bool large = qApp && qApp->devicePixelRatio() > 1.0;
  QPixmap pixmap = QPixmap::fromImage(LoadRaw(name + (large ? QStringLiteral("@2x.px") : QStringLiteral(".px"))));
  pixmap.setDevicePixelRatio(large ? 2.0 : 1.0);
  return pixmap;
}

QIcon LoadIcon(const QString& name) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 96}) {
    icon.addPixmap(QPixmap::fromImage(LoadRaw(QStringLiteral("icon-%1-%2.px").arg(name).arg(size))));
  }
  return icon;
}

}  // namespace

QPixmap LoadNamedBitmap(const QString& name) {
  const QString key = name.toLower();
  for (const char* known : {"ipaddressu", "ipaddressd", "firmwareu", "firmwared"}) {
    if (key == QLatin1String(known)) return LoadPicture(key);
  }
  return QPixmap();
}

QPixmap LoadBitmapResource(int id) {
  if (id == IDB_BANNER) return LoadPicture(QStringLiteral("banner"));
  return QPixmap();
}

QIcon LoadIconResource(int id) {
  switch (id) {
    case IDR_MAINFRAME: return LoadIcon(QStringLiteral("app"));
    case IDI_UNIT: return LoadIcon(QStringLiteral("unit"));
    case IDI_LOGON: return LoadIcon(QStringLiteral("logon"));
    case IDI_NETWORK: return LoadIcon(QStringLiteral("network"));
    default: return QIcon();
  }
}

}  // namespace corvane
