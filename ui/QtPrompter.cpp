#include "ui/QtPrompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "ui/QtText.h"

namespace corvane {

namespace {

QMessageBox::Icon IconFor(unsigned flags, CaptionKind caption) {
  switch (flags & kMbIconMask) {
    case kMbIconStop: return QMessageBox::Critical;
    case kMbIconQuestion: return QMessageBox::Question;
    case kMbIconWarning: return QMessageBox::Warning;
    case kMbIconInformation: return QMessageBox::Information;
    default:
      // Without an icon flag the application's own box still shows the
      // warning sign; a box owned by a window shows none.
      return caption == CaptionKind::Application ? QMessageBox::Warning : QMessageBox::NoIcon;
  }
}

}  // namespace

QMessageBox* QtPrompter::MakeBox(const std::string& text, unsigned flags, CaptionKind caption, QWidget* parent) {
  QString body = ToQt(text);
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  auto* box = new QMessageBox(IconFor(flags, caption), QString::fromLatin1(CaptionText(caption)), body,
                              QMessageBox::NoButton, parent);
  // Plain text: a message may quote what the user typed.
  box->setTextFormat(Qt::PlainText);
  if ((flags & kMbButtonMask) == kMbYesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
  }
  return box;
}

int QtPrompter::MessageBox(const std::string& text, unsigned flags, CaptionKind caption) {
  QPointer<QMessageBox> box = MakeBox(text, flags, caption, QApplication::activeWindow());
  box->setWindowModality(Qt::ApplicationModal);
  const int answer = box->exec();
  delete box.data();
  switch (answer) {
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    case QMessageBox::Ok: return kIdOk;
    default:
      // Closed by Escape or the close box: a Yes/No box counts that as No.
      return (flags & kMbButtonMask) == kMbYesNo ? kIdNo : kIdOk;
  }
}

void QtPrompter::SetWaitCursor(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace corvane
