#include "firmware/ui/TransferDialog.h"

#include <algorithm>

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>

#include "firmware/TransferProgress.h"
#include "firmware/ui/ClipPlayer.h"
#include "platform/Prompter.h"
#include "ui/DialogUnits.h"
#include "ui/QtText.h"
#include "ui_TransferDialog.h"

namespace corvane {

namespace {

// The bar's own scale: its value is an int, a file's size may not fit one.
constexpr int kBarSteps = 10000;

}  // namespace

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
  ui_->fileNameLabel->clear();
  ui_->transferProgressBar->setRange(0, kBarSteps);
  ui_->transferProgressBar->setValue(0);
  ui_->transferProgressText->clear();
}

TransferDialog::~TransferDialog() = default;

QLabel* TransferDialog::FileNameLabel() const { return ui_->fileNameLabel; }
QProgressBar* TransferDialog::ProgressBar() const { return ui_->transferProgressBar; }
QLabel* TransferDialog::ProgressText() const { return ui_->transferProgressText; }

int TransferDialog::DoModal() {
  OnInitDialog();
  return exec();
}

void TransferDialog::OnInitDialog() {
  if (m_animate) return;
  QWidget* placeholder = ui_->clipLabel;
  m_rcAnimate = placeholder->rect();
  m_animate = new ClipPlayer(placeholder);
  m_animate->setObjectName(QStringLiteral("clipPlayer"));
  m_animate->setGeometry(m_rcAnimate);
  // A missing or damaged clip only leaves the space empty; the transfer runs.
  if (m_animate->Open(clipPath_)) m_animate->Play();
}

void TransferDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The worker may have finished before the window came up.
  if (closeRequested_)
    QMetaObject::invokeMethod(
        this, [this] { done(QDialog::Accepted); }, Qt::QueuedConnection);
}

void TransferDialog::done(int result) {
  // Only the worker ends this window (Escape and the close box arrive here too).
  if (!closeRequested_) return;
  if (m_animate) m_animate->Stop();
  QDialog::done(result);
}

void TransferDialog::DrainWorkerCalls() { handoff_.Drain(); }

void TransferDialog::SetLabel(const std::string& text) {
  ui_->fileNameLabel->setText(ToQt(text));
  // A new file: its bar starts empty and its clock at zero.
  fileClock_.start();
  lastSent_ = lastTotal_ = 0;
  ui_->transferProgressBar->setValue(0);
  ui_->transferProgressText->clear();
}

void TransferDialog::SetProgress(uint64_t sent, uint64_t total) {
  // A file that starts over (or one that came without a name) restarts the clock.
  if (!fileClock_.isValid() || total != lastTotal_ || sent < lastSent_) fileClock_.start();
  lastSent_ = sent;
  lastTotal_ = total;
  const uint64_t shown = total == 0 ? 0 : std::min(sent, total);
  ui_->transferProgressBar->setValue(
      total == 0 ? 0 : static_cast<int>(static_cast<double>(shown) / static_cast<double>(total) * kBarSteps));
  const double elapsed = static_cast<double>(fileClock_.nsecsElapsed()) / 1e9;
  ui_->transferProgressText->setText(
      QString::fromStdString(TransferProgressText(sent, total, SecondsLeft(sent, total, elapsed))));
}

int TransferDialog::MessageBox(const std::string& text, unsigned flags) {
  return AppMessageBox(prompter_, text, flags);
}

void TransferDialog::Close() {
  closeRequested_ = true;
  if (isVisible()) done(QDialog::Accepted);
}

}  // namespace corvane
