#pragma once
// Our texts are single bytes of the Latin-1 page; these move them in and out
// of Qt's strings. Text the user typed that Latin-1 cannot hold is refused
// rather than sent to the unit with its characters replaced.

#include <QString>

#include <string>

namespace corvane {

inline QString ToQt(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline bool FitsLatin1(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return false;
  }
  return true;
}

// Latin-1 bytes of text; only meaningful when FitsLatin1(text).
inline std::string FromQt(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace corvane
