#pragma once
// A button that is only a picture: the up image, or the down image while it
// is held pressed. There are no focus or disabled images: focus that came
// from the keyboard is shown by a frame drawn over the picture.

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
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QPixmap up_;
  QPixmap down_;
  bool keyboardFocus_ = false;  // the focus came by Tab or a shortcut
};

}  // namespace corvane
