#include "ui/Bitmaps.h"

#include <QGuiApplication>
#include <QResource>

#include "ui/LazyIcon.h"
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
  // The pictures are stored premultiplied, the form the screen takes: no
  // conversion, and no scan of every pixel for transparency.
  QPixmap pixmap = QPixmap::fromImage(LoadRaw(name + (large ? QStringLiteral("@2x.px") : QStringLiteral(".px"))),
                                      Qt::NoFormatConversion);
  pixmap.setDevicePixelRatio(large ? 2.0 : 1.0);
  return pixmap;
}

QIcon LoadIcon(const QString& name) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 96}) {
    icon.addPixmap(
        QPixmap::fromImage(LoadRaw(QStringLiteral("icon-%1-%2.px").arg(name).arg(size)), Qt::NoFormatConversion));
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
  QString name;
  switch (id) {
    case IDR_MAINFRAME: name = QStringLiteral("app"); break;
    case IDI_UNIT: name = QStringLiteral("unit"); break;
    case IDI_LOGON: name = QStringLiteral("logon"); break;
    case IDI_NETWORK: name = QStringLiteral("network"); break;
    default: return QIcon();
  }
  // Read when first shown: the main window's icon is not shown at all on
  // some platforms.
  return LazyIcon([name] { return LoadIcon(name); });
}

}  // namespace corvane
