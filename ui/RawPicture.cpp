/*
 * Writes a QImage as raw premultiplied ARGB32 rows after a 12-byte header, and reads such bytes
 * back into a QImage. The reader accepts only an exact match of magic, bounded sides and total
 * length, and returns a null image otherwise.
 */
#include "ui/RawPicture.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace corvane {

namespace {

constexpr char kMagic[4] = {'C', 'V', 'P', 'X'};
// 4 magic bytes, then 4 for the width and 4 for the height.
constexpr qint64 kHeaderBytes = 12;
// With both sides at most 4096, rowBytes * height stays far inside qint64.
constexpr quint32 kLargestSide = 4096;

}  // namespace

bool WriteRawPicture(const QImage& image, const QString& path) {
  // The conversion fixes 4 bytes per pixel, so every row is exactly width * 4 bytes.
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  uchar header[kHeaderBytes];
  std::memcpy(header, kMagic, 4);
  qToLittleEndian<quint32>(static_cast<quint32>(pixels.width()), header + 4);
  qToLittleEndian<quint32>(static_cast<quint32>(pixels.height()), header + 8);
  if (file.write(reinterpret_cast<const char*>(header), kHeaderBytes) != kHeaderBytes) return false;
  const qint64 rowBytes = qint64(pixels.width()) * 4;
  for (int y = 0; y < pixels.height(); ++y) {
    // Each scan line is written separately, width * 4 bytes, so the file holds no row padding.
    if (file.write(reinterpret_cast<const char*>(pixels.constScanLine(y)), rowBytes) != rowBytes) return false;
  }
  return file.flush();
}

QImage ReadRawPicture(const uchar* data, qint64 size) {
  if (!data || size < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0) return QImage();
  const quint32 width = qFromLittleEndian<quint32>(data + 4);
  const quint32 height = qFromLittleEndian<quint32>(data + 8);
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return QImage();
  const qint64 rowBytes = qint64(width) * 4;
  // The length must match exactly: a 2x3 picture is 12 + 8 * 3 = 36 bytes.
  if (size != kHeaderBytes + rowBytes * height) return QImage();
  QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return QImage();
  for (quint32 y = 0; y < height; ++y)
    std::memcpy(image.scanLine(int(y)), data + kHeaderBytes + y * rowBytes, rowBytes);
  return image;
}

}  // namespace corvane
