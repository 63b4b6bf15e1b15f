#pragma once
// Control 1048, "Corvane on the Web": a flat button drawn as a hyperlink,
// blue underlined text on the button face. Its pressed, focused or disabled
// state is not drawn, on purpose: it always looks like a link.

#include <QFont>
#include <QPushButton>

namespace corvane {

class WebLinkButton : public QPushButton {
  Q_OBJECT

 public:
  explicit WebLinkButton(QWidget* parent = nullptr);

  // The text drawn; the same words as the button's own text.
  static QString LinkText();
  // base with face Arial, 8.3 points, normal weight, underlined; the rest kept.
  static QFont LinkFont(const QFont& base);
  static QColor LinkColor() { return QColor(0, 0, 255); }

  // The row of the text's baseline inside the rows [top, bottom): one line
  // hung from the top, raised when the underline (underlineDepth below the
  // baseline) would fall past the bottom, but not so far that the tallest
  // letter (inkHeight above the baseline) is cut at the top.
  static int LinkBaseline(int top, int bottom, qreal ascent, qreal inkHeight, qreal underlineDepth);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane
