#include "firmware/ui/ClipPlayer.h"

#include <QFile>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>
#include <string>

#include "firmware/AviClip.h"

// The clip's resource file is compiled into a static library; naming it here
// keeps the linker from dropping it.
static void InitClipResources() { Q_INIT_RESOURCE(clips); }

namespace corvane {

namespace {

// A file larger than this is no clip for a progress window.
constexpr qint64 kMaxClipFileBytes = 128LL * 1024 * 1024;

}  // namespace

ClipPlayer::ClipPlayer(QWidget* parent) : QWidget(parent) {
  static const bool resourcesReady = (InitClipResources(), true);
  (void)resourcesReady;
  connect(&timer_, &QTimer::timeout, this, &ClipPlayer::Advance);
}

bool ClipPlayer::Open(const QString& path) {
  Clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxClipFileBytes) return false;
  const QByteArray bytes = file.readAll();
  AviClip clip;
  if (!ReadAviClip(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()), &clip))
    return false;

  // Like the system's transparent animation control: the colour of the
  // first frame's first pixel is the clip's background and is not drawn.
  const uint8_t background = clip.frames.front().front();
  QVector<QRgb> colors(256);
  for (int i = 0; i < 256; ++i) {
    const PaletteColor& c = clip.palette[static_cast<size_t>(i)];
    colors[i] = i == background ? qRgba(0, 0, 0, 0) : qRgb(c.red, c.green, c.blue);
  }
  frames_.reserve(static_cast<int>(clip.frames.size()));
  for (const std::vector<uint8_t>& pixels : clip.frames) {
    QImage image(clip.width, clip.height, QImage::Format_Indexed8);
    if (image.isNull()) {
      Clear();
      return false;
    }
    image.setColorTable(colors);
    for (int row = 0; row < clip.height; ++row)
      std::memcpy(image.scanLine(row), pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(clip.width),
                  static_cast<size_t>(clip.width));
    frames_.push_back(image);
  }
  const uint32_t ms = (clip.microSecondsPerFrame + 500) / 1000;
  intervalMs_ = ms < 1 ? 1 : static_cast<int>(ms);
  timer_.setInterval(intervalMs_);
  updateGeometry();
  update();
  return true;
}

void ClipPlayer::Play() {
  if (frames_.isEmpty() || timer_.isActive()) return;
  timer_.start();
}

void ClipPlayer::Stop() { timer_.stop(); }

QSize ClipPlayer::ClipSize() const { return frames_.isEmpty() ? QSize() : frames_.front().size(); }

QImage ClipPlayer::FrameImage(int index) const {
  return index >= 0 && index < frames_.size() ? frames_[index] : QImage();
}

QSize ClipPlayer::sizeHint() const { return frames_.isEmpty() ? QWidget::sizeHint() : ClipSize(); }

void ClipPlayer::paintEvent(QPaintEvent*) {
  if (frames_.isEmpty()) return;
  QPainter painter(this);
  const QImage& frame = frames_[current_];
  // Centred in whatever room the dialog gives.
  const QPoint at((width() - frame.width()) / 2, (height() - frame.height()) / 2);
  painter.drawImage(at, frame);
}

void ClipPlayer::Clear() {
  timer_.stop();
  frames_.clear();
  current_ = 0;
  intervalMs_ = 100;
  updateGeometry();
  update();
}

void ClipPlayer::Advance() {
  if (frames_.isEmpty()) return;
  current_ = (current_ + 1) % frames_.size();
  update();
}

}  // namespace corvane
