#pragma once
// The progress window's animation: a small widget that loops an RLE-8 or
// uncompressed 8-bit AVI clip. Decoding is done once, up front, by the core
// reader (AviClip); the widget only turns frames into images and ticks.

#include <QImage>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

namespace corvane {

class ClipPlayer : public QWidget {
  Q_OBJECT
 public:
  explicit ClipPlayer(QWidget* parent = nullptr);

  // Loads and decodes the whole clip (e.g. ":/clips/transfer.avi") and shows
  // its first frame. False, and nothing shown, when the clip is missing or
  // damaged.
  bool Open(const QString& path);
  // Loops the clip at its own frame rate until Stop().
  void Play();
  // Halts on the frame being shown.
  void Stop();

  // For tests and callers that want to know what is on screen.
  int FrameCount() const { return static_cast<int>(frames_.size()); }
  int CurrentFrame() const { return current_; }
  int FrameIntervalMs() const { return intervalMs_; }
  bool IsPlaying() const { return timer_.isActive(); }
  QSize ClipSize() const;
  QImage FrameImage(int index) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Clear();
  void Advance();

  QVector<QImage> frames_;
  int current_ = 0;
  int intervalMs_ = 100;
  QTimer timer_;
};

}  // namespace corvane
