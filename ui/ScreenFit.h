#pragma once
// Keeps a dialog within the screen it shows on. A template sized for a
// small font can come out wider or taller than the screen when the desktop
// scales everything up (QT_SCALE_FACTOR=2 on 1280x1024 leaves 640x512): then
// the dialog's font is made smaller until it fits, and what still does not
// fit is limited to the screen so its buttons stay reachable.

#include <QSize>

#include <functional>

class QWidget;

namespace corvane {

// relayout: places the controls again after a font change (dialogs whose
// controls sit at rectangles computed from the font); null for dialogs laid
// out by a layout.
void FitToScreen(QWidget* dialog, const std::function<void()>& relayout = {});

// Fits the dialog each time it is shown, before it is placed on the screen:
// its contents (a list filled at the start, say) may have grown since.
void KeepWithinScreen(QWidget* dialog, std::function<void()> relayout = {});

// The room a dialog may take on its screen: the available area less a
// window frame's title bar and edges.
QSize ScreenRoomFor(const QWidget* dialog);

}  // namespace corvane
