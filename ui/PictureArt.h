#pragma once
// How the program's pictures are drawn. The build runs this once (tools/
// render_pictures) at 1x and 2x into resources the program loads, so
// nothing is painted while the program starts.

#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

#include <vector>

namespace corvane {

// A picture of a fixed size in device-independent pixels: the banner and the
// picture buttons' up and down images. draw paints at that size; the painter
// is already scaled for larger renderings.
struct PictureArt {
  QString name;  // file name without extension, lower case ("ipaddressu")
  QSize size;
  void (*draw)(QPainter& painter, int scale);
};

// An icon drawn on a 32-unit grid and scaled to any square size.
struct IconArt {
  QString name;  // "app", "unit", "logon", "network"
  void (*draw)(QPainter& painter, int size);
};

const std::vector<PictureArt>& PictureArts();
const std::vector<IconArt>& IconArts();

QImage RenderPicture(const PictureArt& art, int scale);
QImage RenderIcon(const IconArt& art, int size);

}  // namespace corvane
