#pragma once
// Message boxes and the wait cursor of the program, shown with Qt.

#include "platform/Prompter.h"

class QMessageBox;
class QWidget;

namespace corvane {

class QtPrompter : public Prompter {
 public:
  int MessageBox(const std::string& text, unsigned flags, CaptionKind caption) override;
  void SetWaitCursor(bool on) override;

  // Builds the box MessageBox would show, without running it; the caller owns it.
  static QMessageBox* MakeBox(const std::string& text, unsigned flags, CaptionKind caption, QWidget* parent);
};

}  // namespace corvane
