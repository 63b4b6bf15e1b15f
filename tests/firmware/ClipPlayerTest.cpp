// The clip player on the offscreen platform: the clip the build draws, how
// it plays and stops, its transparent background, and damaged clips.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "firmware/ui/ClipPlayer.h"

using corvane::ClipPlayer;

namespace {

// The clip the build puts into the Qt resources; kClip is the path the tests open.
const QString kClip = QStringLiteral(":/clips/transfer.avi");

QByteArray ResourceClip() {
  QFile file(kClip);
  // An empty array signals a missing resource. damagedClipsAreRefused_data checks for it.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void SetLe32(QByteArray& b, int at, quint32 v) {
  // Little-endian, low byte first. at + 3 must lie inside b.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

// QTest::qExec runs each private slot as one test. dir_ is a temporary directory that lasts as
// long as this object.
class ClipPlayerTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  // Aborts the whole run through qFatal if the file cannot be opened or is written short.
  QString WriteTemp(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
      qFatal("cannot write %s", qPrintable(path));
    return path;
  }

 private slots:
  void theBuiltClipHasItsForm() {
    ClipPlayer player;
    QVERIFY(player.Open(kClip));
    // The built clip is 17 frames of 260 x 40 at 100 ms each. A fresh player starts at frame 0 and
    // is stopped.
    QCOMPARE(player.FrameCount(), 17);
    QCOMPARE(player.ClipSize(), QSize(260, 40));
    QCOMPARE(player.FrameIntervalMs(), 100);
    QCOMPARE(player.sizeHint(), QSize(260, 40));
    QCOMPARE(player.CurrentFrame(), 0);
    QVERIFY(!player.IsPlaying());
    const QImage first = player.FrameImage(0);
    QCOMPARE(first.format(), QImage::Format_Indexed8);
    QCOMPARE(first.colorCount(), 256);
    // The page moves: frames are not all the same picture.
    QVERIFY(player.FrameImage(0) != player.FrameImage(8));
    QVERIFY(player.FrameImage(8) != player.FrameImage(16));
    // Index 17 is one past the last frame and gives a null image.
    QVERIFY(player.FrameImage(17).isNull());
  }

  void theResourceIsAnRle8Avi() {
    const QByteArray bytes = ResourceClip();
    QVERIFY(bytes.startsWith("RIFF"));
    QCOMPARE(bytes.mid(8, 4), QByteArray("AVI "));
    const int strf = bytes.indexOf("strf");
    QVERIFY(strf > 0);
    // strf + 8 is the start of the bitmap header, where bit count sits at +14 and compression at
    // +16.
    QCOMPARE(static_cast<quint8>(bytes[strf + 8 + 14]), quint8{8});  // bits a pixel
    QCOMPARE(static_cast<quint8>(bytes[strf + 8 + 16]), quint8{1});  // BI_RLE8
    QVERIFY(bytes.indexOf("auds") < 0);
  }

  void framesAdvanceAndLoopWhilePlaying() {
    ClipPlayer player;
    QVERIFY(player.Open(kClip));
    player.show();
    player.Play();
    QVERIFY(player.IsPlaying());
    // QTRY polls, running the event loop, for up to 5 seconds, so the frame timer can fire.
    QTRY_VERIFY_WITH_TIMEOUT(player.CurrentFrame() >= 3, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(player.CurrentFrame() >= 15, 5000);
    // Past the last frame it starts again from the first.
    QTRY_VERIFY_WITH_TIMEOUT(player.CurrentFrame() < 5, 5000);
    player.Play();  // a second Play changes nothing
    QVERIFY(player.IsPlaying());
  }

  void stopHoldsTheFrame() {
    ClipPlayer player;
    QVERIFY(player.Open(kClip));
    player.Play();
    QTRY_VERIFY_WITH_TIMEOUT(player.CurrentFrame() >= 2, 5000);
    player.Stop();
    QVERIFY(!player.IsPlaying());
    // Any frame from 2 onward, depending on timing. Only its staying the same is checked.
    const int held = player.CurrentFrame();
    // A second player at the same rate is the clock: several of its frames
    // pass while the stopped one keeps its frame.
    ClipPlayer clock;
    QVERIFY(clock.Open(kClip));
    clock.Play();
    QTRY_VERIFY_WITH_TIMEOUT(clock.CurrentFrame() >= 4, 5000);
    QCOMPARE(player.CurrentFrame(), held);
  }

  void theBackgroundShowsTheParentThrough() {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    parent.setPalette(palette);
    auto* player = new ClipPlayer(&parent);
    QVERIFY(player->Open(kClip));
    parent.resize(280, 50);
    // (280 - 260) / 2 = 10 and (50 - 40) / 2 = 5, so the clip's origin is at 10, 5.
    player->setGeometry(0, 0, 280, 50);  // centred: the clip starts at 10, 5
    parent.show();
    const QImage shot = parent.grab().toImage();
    // Point 12, 7 lies inside the clip's area yet shows the parent's green, so the clip's
    // background is transparent there.
    QCOMPARE(shot.pixelColor(12, 7), QColor(10, 200, 30));
    QCOMPARE(shot.pixelColor(1, 1), QColor(10, 200, 30));
    // The folder is drawn: a point inside it has the folder's colour.
    QCOMPARE(shot.pixelColor(10 + 14, 5 + 30), QColor(255, 210, 64));
  }

  void filmStripForAPerson() {
    ClipPlayer player;
    QVERIFY(player.Open(kClip));
    // 17 frames, each in a 42-pixel slot: 40 pixels of frame and a 2-pixel gap.
    QImage strip(260, 17 * 42, QImage::Format_RGB32);
    strip.fill(QColor(240, 240, 240));
    QPainter painter(&strip);
    for (int i = 0; i < 17; ++i) painter.drawImage(0, i * 42, player.FrameImage(i));
    painter.end();
    // The screenshot directory comes from the build as a string macro and is created if missing.
    QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOT_DIR));
    QVERIFY(strip.save(QStringLiteral(CORVANE_SCREENSHOT_DIR "/transfer-clip-frames.png")));
  }

  void damagedClipsAreRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = ResourceClip();
    QVERIFY(!good.isEmpty());
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a clip") << QByteArray("This is a text file, not a clip.\n");
    QTest::newRow("cut in half") << good.left(good.size() / 2);
    QTest::newRow("cut by a byte") << good.left(good.size() - 1);
    QByteArray hugeWidth = good;
    // strf + 8 + 4 is the bitmap header's width field.
    SetLe32(hugeWidth, hugeWidth.indexOf("strf") + 8 + 4, 0x7fffffff);
    QTest::newRow("absurd width") << hugeWidth;
    QByteArray bigChunk = good;
    // Four bytes after the first frame chunk's id is its size field.
    SetLe32(bigChunk, bigChunk.indexOf("00dc") + 4, 0xfffffff0u);
    QTest::newRow("frame chunk past the end") << bigChunk;
    QByteArray garbled = good;
    const int frame = garbled.indexOf("00dc") + 8;
    // 64 bytes of 0xff straight after the first frame chunk's header.
    for (int i = 0; i < 64; ++i) garbled[frame + i] = static_cast<char>(0xff);
    QTest::newRow("frame data garbled") << garbled;
  }

  void damagedClipsAreRefused() {
    QFETCH(QByteArray, bytes);
    const QString path = WriteTemp(QStringLiteral("damaged.avi"), bytes);
    QWidget parent;
    auto* player = new ClipPlayer(&parent);
    // The good clip is opened and played first, so the checks below show that the failed Open
    // clears it.
    QVERIFY(player->Open(kClip));  // a good clip first: a failed Open drops it
    player->Play();
    QVERIFY(!player->Open(path));
    QCOMPARE(player->FrameCount(), 0);
    QVERIFY(!player->IsPlaying());
    // With no clip open, the size is invalid.
    QVERIFY(!player->ClipSize().isValid());
    player->Play();
    QVERIFY(!player->IsPlaying());
    player->resize(260, 40);
    parent.show();
    // Nothing is painted, and painting does not fail.
    const QImage shot = player->grab().toImage();
    QVERIFY(!shot.isNull());
  }

  void missingClipIsRefused() {
    ClipPlayer player;
    QVERIFY(!player.Open(dir_.filePath(QStringLiteral("no-such-clip.avi"))));
    QVERIFY(!player.Open(QStringLiteral(":/clips/no-such-clip.avi")));
    QCOMPARE(player.FrameCount(), 0);
    player.Play();
    player.Stop();
    QVERIFY(!player.IsPlaying());
  }
};

int main(int argc, char** argv) {
  // Defaults to the offscreen platform so the tests run without a display, keeping any platform
  // already set.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ClipPlayerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ClipPlayerTest.moc"
