#pragma once
// The window menu. Linux windows have no system menu of the program's own,
// so the main window carries this one: the usual window commands, each with
// its classic command id, plus whatever entries the window appends. A chosen
// entry is reported by id; the window decides what it does and hands the
// commands it does not handle back to RunDefault.

#include <QMenu>

namespace corvane {

// Window command ids. Their low four bits are zero, so a command can be
// matched with (id & 0xFFF0) whatever extra bits it carries.
inline constexpr unsigned kScSize = 0xF000;
inline constexpr unsigned kScMove = 0xF010;
inline constexpr unsigned kScMinimize = 0xF020;
inline constexpr unsigned kScMaximize = 0xF030;
inline constexpr unsigned kScClose = 0xF060;
inline constexpr unsigned kScRestore = 0xF120;

class SystemMenu : public QMenu {
  Q_OBJECT

 public:
  // window: the top-level window the commands act on.
  explicit SystemMenu(QWidget* window);

  // Appends an entry that reports `id` when chosen.
  QAction* AppendEntry(unsigned id, const QString& text);
  // The entry with this id, or null.
  QAction* FindEntry(unsigned id) const;

  // Opens the menu at a global position (the window's top-left when null).
  void PopupAt(const QPoint& globalPos = QPoint());

  // What a window command does when the window does not handle it itself.
  void RunDefault(unsigned id);

 signals:
  void commandChosen(unsigned id);

 private:
  void UpdateStates();

  QWidget* window_;
};

}  // namespace corvane
