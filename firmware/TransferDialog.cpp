#include "firmware/TransferDialog.h"

#include <QLabel>
#include <QMetaObject>

#include "firmware/ClipPlayer.h"
#include "firmware/DialogUnits.h"
#include "platform/Prompter.h"
#include "platform/QtText.h"
#include "ui_TransferDialog.h"

namespace corvane {

TransferDialog::TransferDialog(Prompter& prompter, QWidget* parent, const QString& clipPath)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TransferDialog>()),
      prompter_(prompter),
      clipPath_(clipPath),
      // The poke carries no data: the calls wait in the handoff, under its
      // own lock, until the UI thread drains them.
      handoff_(*this, [this] { QMetaObject::invokeMethod(this, "DrainWorkerCalls", Qt::QueuedConnection); }) {
  ui_->setupUi(this);
  // A caption, but no window menu and so no close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  PlaceFormControls(*this);
  ui_->IDC_FILENAME_1077->clear();
}

TransferDialog::~TransferDialog() = default;

QLabel* TransferDialog::FileNameLabel() const { return ui_->IDC_FILENAME_1077; }

int TransferDialog::DoModal() {
  OnInitDialog();
  return exec();
}

void TransferDialog::OnInitDialog() {
  if (m_animate) return;
  QWidget* placeholder = ui_->IDC_ANIMATE_1031;
  m_rcAnimate = placeholder->rect();
  m_animate = new ClipPlayer(placeholder);
  m_animate->setObjectName(QStringLiteral("IDC_ANIMATE_1031_clip"));
  m_animate->setGeometry(m_rcAnimate);
  // A missing or damaged clip only leaves the space empty; the transfer runs.
  if (m_animate->Open(clipPath_)) m_animate->Play();
}

void TransferDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The worker may have finished before the window came up.
  if (closeRequested_) QMetaObject::invokeMethod(this, [this] { done(QDialog::Accepted); }, Qt::QueuedConnection);
}

void TransferDialog::done(int result) {
  // Only the worker ends this window (Escape and the close box arrive here too).
  if (!closeRequested_) return;
  if (m_animate) m_animate->Stop();
  QDialog::done(result);
}

void TransferDialog::DrainWorkerCalls() { handoff_.Drain(); }

void TransferDialog::SetLabel(const std::string& text) { ui_->IDC_FILENAME_1077->setText(ToQt(text)); }

int TransferDialog::MessageBox(const std::string& text, unsigned flags) {
  return AppMessageBox(prompter_, text, flags);
}

void TransferDialog::Close() {
  closeRequested_ = true;
  if (isVisible()) done(QDialog::Accepted);
}

}  // namespace corvane
