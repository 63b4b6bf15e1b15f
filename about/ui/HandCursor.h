#pragma once
// Cursor 181: the pointing hand shown over the About box's web link. Drawn
// in code like the program's other pictures, once, and kept for the life of
// the program.

#include <QCursor>

namespace corvane {

inline constexpr int IDC_HAND_CURSOR = 181;
inline constexpr int kHandCursorSize = 32;
inline constexpr int kHandHotSpotX = 12;  // the tip of the index finger
inline constexpr int kHandHotSpotY = 1;

// Needs a running QApplication. The same object every time.
const QCursor& LoadHandCursor();

}  // namespace corvane
