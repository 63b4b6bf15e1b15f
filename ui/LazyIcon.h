#pragma once
// An icon that is made the first time something asks for a picture of it.
// A window creates icons it may never show (the window icon on a platform
// without one, the menu bar's overflow arrow, five sizes of which one is
// shown); making them on demand keeps that work out of the start-up.

#include <QIcon>

#include <functional>

namespace corvane {

// make runs at most once per icon and its copies, on the thread that first
// asks; a null icon from it gives null pictures.
QIcon LazyIcon(std::function<QIcon()> make);

}  // namespace corvane
