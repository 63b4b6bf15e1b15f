#pragma once
// The program's pictures: banner, picture-button images and icons, loaded
// from the resources that the build draws once (ui/PictureArt.h).

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace corvane {

// Resource numbers of the pictures.
inline constexpr int IDR_MAINFRAME = 128;  // application icon
inline constexpr int IDI_UNIT = 146;       // connection dialog decorations
inline constexpr int IDI_LOGON = 147;
inline constexpr int IDI_NETWORK = 156;
inline constexpr int IDB_BANNER = 184;  // main window banner

// A bitmap by name, compared without regard to letter case ("IPADDRESSU",
// "ipaddressd", "FIRMWAREU" ...). A null pixmap for an unknown name.
QPixmap LoadNamedBitmap(const QString& name);

// A bitmap by number (the banner). A null pixmap for an unknown number.
QPixmap LoadBitmapResource(int id);

// An icon by number, in the small and the large size. A null icon for an unknown number.
QIcon LoadIconResource(int id);

}  // namespace corvane
