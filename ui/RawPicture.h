#pragma once
// The program's pictures as stored in its resources: "CVPX", the width and
// the height (32-bit little-endian each), then the rows of 32-bit
// premultiplied ARGB pixels. Taking them needs one copy and no decoder, which
// keeps image format plugins and their libraries out of the start-up.

#include <QImage>
#include <QString>

namespace corvane {

bool WriteRawPicture(const QImage& image, const QString& path);

// The picture in `data`, or a null image when the bytes are not one.
QImage ReadRawPicture(const uchar* data, qint64 size);

}  // namespace corvane
