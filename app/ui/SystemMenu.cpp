/*
 * Builds the window menu from the standard window commands and reports each chosen entry through
 * commandChosen by its id. The enabled states are worked out again each time the menu opens.
 * RunDefault carries out the standard commands on the window given to the constructor.
 */
#include "app/ui/SystemMenu.h"

#include <QWindow>

#include "ui/QtText.h"

namespace corvane {

SystemMenu::SystemMenu(QWidget* window) : QMenu(window), window_(window) {
  setObjectName(QStringLiteral("SystemMenu"));
  AppendEntry(kScRestore, LoadQString(IDS_SYSMENU_RESTORE));
  AppendEntry(kScMove, LoadQString(IDS_SYSMENU_MOVE));
  AppendEntry(kScSize, LoadQString(IDS_SYSMENU_SIZE));
  AppendEntry(kScMinimize, LoadQString(IDS_SYSMENU_MINIMIZE));
  AppendEntry(kScMaximize, LoadQString(IDS_SYSMENU_MAXIMIZE));
  addSeparator();
  QAction* close = AppendEntry(kScClose, LoadQString(IDS_SYSMENU_CLOSE));
  // Shown as a reminder only; the window manager owns the key itself.
  close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  // Widget context limits the key to the menu widget itself, so the label shows Alt+F4 without the
  // action taking the key from the window manager.
  close->setShortcutContext(Qt::WidgetShortcut);
  // Updating just before each showing keeps the states in step with the window's current state.
  connect(this, &QMenu::aboutToShow, this, &SystemMenu::UpdateStates);
}

QAction* SystemMenu::AppendEntry(unsigned id, const QString& text) {
  QAction* action = addAction(text);
  action->setData(id);
  // The id is captured by value, so each entry reports its own id.
  connect(action, &QAction::triggered, this, [this, id] { emit commandChosen(id); });
  return action;
}

QAction* SystemMenu::FindEntry(unsigned id) const {
  for (QAction* action : actions()) {
    if (!action->isSeparator() && action->data().toUInt() == id) return action;
  }
  return nullptr;
}

void SystemMenu::PopupAt(const QPoint& globalPos) {
  // A null point means the window's top-left corner, which is where keyboard openings put the
  // menu.
  popup(globalPos.isNull() ? window_->mapToGlobal(QPoint(0, 0)) : globalPos);
}

void SystemMenu::UpdateStates() {
  const bool minimized = window_->isMinimized();
  const bool maximized = window_->isMaximized();
  const bool normal = !minimized && !maximized;
  FindEntry(kScRestore)->setEnabled(!normal);
  FindEntry(kScMove)->setEnabled(!maximized);
  // Equal minimum and maximum sizes mean a fixed-size window, so Size is grayed.
  FindEntry(kScSize)->setEnabled(normal && window_->minimumSize() != window_->maximumSize());
  FindEntry(kScMinimize)->setEnabled(!minimized);
  FindEntry(kScMaximize)->setEnabled(!maximized);
}

void SystemMenu::RunDefault(unsigned id) {
  QWindow* handle = window_->windowHandle();
  // Masking the low four bits lets an id with extra bits match, e.g. 0xF012 runs Move; unknown ids
  // do nothing.
  switch (id & 0xFFF0) {
    case kScRestore: window_->showNormal(); break;
    case kScMove:
      // Without a native window handle, Move and Size do nothing.
      if (handle) handle->startSystemMove();
      break;
    case kScSize:
      if (handle) handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
      break;
    case kScMinimize: window_->showMinimized(); break;
    case kScMaximize: window_->showMaximized(); break;
    case kScClose: window_->close(); break;
    default: break;
  }
}

}  // namespace corvane
