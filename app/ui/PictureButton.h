#pragma once
// A button that is only a picture: the up image, or the down image while it
// is held pressed. There are no focus or disabled images: the focus is
// shown by a frame drawn over the picture, whichever way it came, so the
// keyboard user always sees where a key press goes.

#include <QAbstractButton>
#include <QPixmap>

namespace corvane {

class PictureButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PictureButton(QWidget* parent = nullptr);

  // Loads the images named by the button's own text followed by U and D
  // ("IPAddress" gives "IPADDRESSU" and "IPADDRESSD"). False when either is missing.
  bool AutoLoad();
  // Loads the two images by name.
  bool LoadBitmaps(const QString& upName, const QString& downName);

  const QPixmap& UpImage() const { return up_; }
  const QPixmap& DownImage() const { return down_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap up_;
  QPixmap down_;
};

}  // namespace corvane
