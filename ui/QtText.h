#pragma once
// Our texts are single bytes of the Latin-1 page; these move them in and out
// of Qt's strings. Text the user typed that Latin-1 cannot hold is refused
// rather than sent to the unit with its characters replaced.

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <string>

#include "platform/Prompter.h"
#include "res/StringTable.h"

namespace corvane {

inline QString ToQt(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A text of the string table as Qt shows it.
inline QString LoadQString(unsigned id) { return QString::fromLatin1(LoadStringById(id)); }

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

// The one refusal of a typed text that Latin-1 cannot hold: a box owned by
// the dialog, then the field gets the focus with its text selected for retyping.
inline void RefuseNotLatin1(Prompter& prompter, QWidget* field) {
  WindowMessageBox(prompter, LoadStringById(IDS_NOT_LATIN1), kMbIconStop);
  field->setFocus();
  QLineEdit* edit = qobject_cast<QLineEdit*>(field);
  if (auto* box = qobject_cast<QComboBox*>(field)) edit = box->lineEdit();
  if (edit) edit->selectAll();
}

}  // namespace corvane
