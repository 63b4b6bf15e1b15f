#include "ui/LazyIcon.h"

#include <QIconEngine>
#include <QPainter>

#include <memory>
#include <utility>

namespace corvane {

namespace {

// Hands every request on to the icon, made at the first request. Copies of
// the icon share what was made, so it is made once.
class LazyIconEngine : public QIconEngine {
 public:
  struct Made {
    std::function<QIcon()> make;
    QIcon icon;
    bool done = false;
  };

  explicit LazyIconEngine(std::shared_ptr<Made> made) : made_(std::move(made)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  // The size asked of an engine is in device pixels already (a scaled
  // request comes here too): the ratio 1 keeps the icon from scaling it a
  // second time on a scaled screen.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, 1.0, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  bool isNull() override { return Icon().isNull(); }
  QString key() const override { return QStringLiteral("corvane-lazy"); }
  QIconEngine* clone() const override { return new LazyIconEngine(made_); }

 private:
  const QIcon& Icon() {
    if (!made_->done) {
      made_->done = true;
      made_->icon = made_->make();
      made_->make = nullptr;  // let go of what it held
    }
    return made_->icon;
  }

  std::shared_ptr<Made> made_;
};

}  // namespace

QIcon LazyIcon(std::function<QIcon()> make) {
  auto made = std::make_shared<LazyIconEngine::Made>();
  made->make = std::move(make);
  return QIcon(new LazyIconEngine(std::move(made)));
}

}  // namespace corvane
