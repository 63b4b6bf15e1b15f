#pragma once
// What the window tests check of the keyboard: the order Tab walks through
// a window's controls, pressed as a user presses it, and the mnemonics
// (Alt+letter) of its controls and menus.

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace corvane::testing {

// The text as shown: "&Cancel" is shown "Cancel", "&&" an ampersand.
inline QString ShownText(const QString& text) {
  QString shown;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// The mnemonic letter of a text, lower case; a null QChar when it has none.
inline QChar MnemonicOf(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return QChar();
}

// The name a control goes by: its own object name, or for a part of a
// control (the editor of a combo box) the control's.
inline QString ControlName(QWidget* widget) {
  while (widget && (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"))))
    widget = widget->parentWidget();
  return widget ? widget->objectName() : QString();
}

// Puts the focus on `first`, then presses Tab on the window (as a key from
// the keyboard arrives, through the window) until the focus is back on
// `first`: the names of the controls it passed, `first` included. Stops
// after `limit` presses, so a chain that never comes back shows up as a
// list that is too long.
inline QStringList TabWalk(QWidget* window, QWidget* first, int limit = 40) {
  QStringList order;
  first->setFocus(Qt::OtherFocusReason);
  QWidget* at = window->focusWidget();
  order << ControlName(at);
  for (int i = 0; i < limit; ++i) {
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    at = window->focusWidget();
    if (!at || ControlName(at) == order.front()) break;
    order << ControlName(at);
  }
  return order;
}

// What is wrong with the mnemonics of a window: every shown button or check
// with a text, and every label that names a control (has a buddy), needs a
// letter of its own. `exempt`: controls that are pictures only. Empty when
// all is well.
inline QStringList MnemonicProblems(QWidget* window, const QList<QWidget*>& exempt = {}) {
  QStringList problems;
  QMap<QChar, QString> taken;
  auto check = [&](const QString& text, const QString& who) {
    const QChar letter = MnemonicOf(text);
    if (letter.isNull()) {
      problems << QStringLiteral("no mnemonic: %1 \"%2\"").arg(who, text);
    } else if (taken.contains(letter)) {
      problems << QStringLiteral("Alt+%1 twice: %2 and %3").arg(letter, taken[letter], who);
    } else {
      taken[letter] = who;
    }
  };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->window() != window || !widget->isVisibleTo(window) || exempt.contains(widget)) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      if (!button->text().isEmpty()) check(button->text(), button->objectName());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->buddy()) check(label->text(), label->objectName());
    }
  }
  return problems;
}

// The same for the entries of a menu or a menu bar: every entry with a
// text needs a letter of its own.
inline QStringList MenuMnemonicProblems(const QList<QAction*>& actions) {
  QStringList problems;
  QMap<QChar, QString> taken;
  for (QAction* action : actions) {
    if (action->isSeparator() || !action->isVisible() || action->text().isEmpty()) continue;
    const QChar letter = MnemonicOf(action->text());
    if (letter.isNull()) {
      problems << QStringLiteral("no mnemonic: \"%1\"").arg(action->text());
    } else if (taken.contains(letter)) {
      problems << QStringLiteral("Alt+%1 twice: \"%2\" and \"%3\"").arg(letter, taken[letter], action->text());
    } else {
      taken[letter] = action->text();
    }
  }
  return problems;
}

// The data of a test of what a user does with the mouse or from the
// keyboard alike: a bool column "byKey", false in the row "mouse" and true in
// the row `keyRow` (named after the key).
inline void AddMouseAndKeyRows(const char* keyRow) {
  QTest::addColumn<bool>("byKey");
  QTest::newRow("mouse") << false;
  QTest::newRow(keyRow) << true;
}

}  // namespace corvane::testing
