#pragma once
// Message boxes and the wait cursor, seen from code that has no window toolkit.
// The program shows them with Qt; tests record them and answer from a script.

#include <string>

namespace corvane {

// Style flags, one bit field per aspect (buttons, icon), so call sites can
// say exactly which buttons and icon a box has and tests can compare them.
enum MessageBoxFlags : unsigned {
  kMbOk = 0x00,
  kMbYesNo = 0x04,
  kMbIconStop = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbButtonMask = 0x0F,
  kMbIconMask = 0xF0,
};

// Answers.
enum MessageBoxResult : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// Boxes asked for through the application carry the executable's name; boxes
// owned by one of our windows carry the product caption.
enum class CaptionKind { Application, Window };

inline constexpr const char* kApplicationCaption = "CorvaneTools";
inline constexpr const char* kWindowCaption = "Corvane Tool";

inline const char* CaptionText(CaptionKind kind) {
  return kind == CaptionKind::Application ? kApplicationCaption : kWindowCaption;
}

class Prompter {
 public:
  virtual ~Prompter() = default;

  // Shows a modal box and returns the button chosen (kIdOk, kIdYes, kIdNo...).
  // A box with no icon flag gets the framework's default warning icon when it
  // is an application box, and no icon when it is owned by a window.
  virtual int MessageBox(const std::string& text, unsigned flags, CaptionKind caption) = 0;

  // The hourglass shown while a blocking network step runs.
  virtual void SetWaitCursor(bool on) { (void)on; }
};

// Application box (caption "CorvaneTools").
inline int AppMessageBox(Prompter& prompter, const std::string& text, unsigned flags = kMbOk) {
  return prompter.MessageBox(text, flags, CaptionKind::Application);
}

// Box owned by one of our windows (caption "Corvane Tool").
inline int WindowMessageBox(Prompter& prompter, const std::string& text, unsigned flags = kMbOk) {
  return prompter.MessageBox(text, flags, CaptionKind::Window);
}

// Keeps the wait cursor up for the life of a scope, whichever way it is left.
class WaitCursor {
 public:
  explicit WaitCursor(Prompter& prompter) : prompter_(prompter) { prompter_.SetWaitCursor(true); }
  ~WaitCursor() { prompter_.SetWaitCursor(false); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  Prompter& prompter_;
};

}  // namespace corvane
