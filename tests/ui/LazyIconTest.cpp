// Icons made on demand: nothing is made until a picture is asked for, the
// icon and its copies make it once, and what is made is what is shown, at
// the same sizes. It runs on a screen scaled by 2.

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QtTest>

#include <memory>

#include "ui/Bitmaps.h"
#include "ui/LazyIcon.h"

using namespace corvane;

namespace {

QIcon Square(const QColor& color, int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(color);
  return QIcon(pixmap);
}

}  // namespace

class LazyIconTest : public QObject {
  Q_OBJECT

 private slots:
  void madeOnceWhenFirstAsked() {
    auto made = std::make_shared<int>(0);
    const QIcon icon = LazyIcon([made] {
      ++*made;
      return Square(Qt::red, 16);
    });
    const QIcon copy = icon;  // as widgets keep copies
    QCOMPARE(*made, 0);

    const QImage picture = copy.pixmap(16, 16).toImage();
    QCOMPARE(*made, 1);
    QCOMPARE(picture.size(), QSize(16, 16));
    QCOMPARE(picture.pixelColor(8, 8), QColor(Qt::red));

    QCOMPARE(icon.pixmap(16, 16).toImage().pixelColor(1, 1), QColor(Qt::red));
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    QCOMPARE(*made, 1);
  }

  void paintsWhatWasMade() {
    const QIcon icon = LazyIcon([] { return Square(Qt::blue, 32); });
    QImage target(32, 32, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    QPainter painter(&target);
    icon.paint(&painter, QRect(0, 0, 32, 32));
    painter.end();
    QCOMPARE(target.pixelColor(16, 16), QColor(Qt::blue));
  }

  void nothingMadeGivesNothingShown() {
    const QIcon icon = LazyIcon([] { return QIcon(); });
    QVERIFY(icon.pixmap(16, 16).isNull());
    QVERIFY(icon.isNull());
  }

  // On a screen scaled by 2 (this test runs so), a picture asked of the
  // icon is the one the icon made would give: not scaled twice.
  void sameSizesAsTheIconMade() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    const auto make = [] {
      QIcon icon;
      for (int side : {16, 32, 48, 64, 96}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::green);
        icon.addPixmap(pixmap);
      }
      return icon;
    };
    const QIcon lazy = LazyIcon(make), plain = make();
    for (int side : {16, 24, 32, 48}) {
      const QPixmap fromLazy = lazy.pixmap(side, side), fromPlain = plain.pixmap(side, side);
      QCOMPARE(fromLazy.size(), fromPlain.size());
      QCOMPARE(fromLazy.devicePixelRatio(), fromPlain.devicePixelRatio());
      QCOMPARE(lazy.actualSize(QSize(side, side)), plain.actualSize(QSize(side, side)));
    }
  }

  // The program's own icons come this way; each still shows its picture at
  // the sizes the dialogs use.
  void programIconsShow() {
    for (int id : {IDR_MAINFRAME, IDI_UNIT, IDI_LOGON, IDI_NETWORK}) {
      const QImage picture = LoadIconResource(id).pixmap(32, 32).toImage();
      QCOMPARE(picture.size(), QSize(64, 64));
      bool drawn = false;
      for (int y = 0; y < picture.height() && !drawn; ++y)
        for (int x = 0; x < picture.width() && !drawn; ++x) drawn = qAlpha(picture.pixel(x, y)) != 0;
      QVERIFY2(drawn, qPrintable(QStringLiteral("icon %1 is empty").arg(id)));
    }
    QVERIFY(LoadIconResource(1).isNull());
  }
};

int main(int argc, char** argv) {
  // A scaled screen, where an icon is asked for more pixels than its size.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication application(argc, argv);
  LazyIconTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "LazyIconTest.moc"
