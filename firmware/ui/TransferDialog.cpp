#include "firmware/ui/TransferDialog.h"

#include <algorithm>

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include "unit/TransferHandoff.h"
#include "firmware/TransferProgress.h"
#include "firmware/ui/ClipPlayer.h"
#include "platform/Cancel.h"
#include "platform/Prompter.h"
#include "ui/DialogUnits.h"
#include "ui/QtText.h"
#include "ui_TransferDialog.h"
#include "unit/OperationRunner.h"

namespace corvane {

namespace {

// The bar's own scale: its value is an int, a file's size may not fit one.
constexpr int kBarSteps = 10000;

}  // namespace

TransferDialog::TransferDialog(Prompter& prompter, QWidget* parent, const QString& clipPath)
    : QDialog(parent), ui_(std::make_unique<Ui::TransferDialog>()), prompter_(prompter), clipPath_(clipPath) {
  ui_->setupUi(this);
  // The close box cancels, as the button does (see done).
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  PlaceFormControls(*this);
  ui_->fileNameLabel->clear();
  ui_->transferProgressBar->setRange(0, kBarSteps);
  ui_->transferProgressBar->setValue(0);
  ui_->transferProgressText->clear();
  ui_->cancelButton->setEnabled(false);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &TransferDialog::OnCancel);
}

TransferDialog::~TransferDialog() = default;

bool TransferDialog::Run(OperationRunner& runner, const Work& work) {
  // The presentation is for this run only: not left set for another's.
  if (runner.Busy()) return false;
  TransferWindow& uiSide = *this;
  // Shared with the work: a worker left behind at the program's exit keeps
  // using it after this returns.
  auto side = std::make_shared<TransferHandoff>(uiSide, runner);
  runner_ = &runner;
  closeRequested_ = cancelRequested_ = false;
  auto open = std::make_shared<bool>(true);
  runner.SetOwnPresentation();
  // The window opens from inside the wait, so the runner holds off input
  // to the window below and leaves this one to the user.
  const bool ran = runner.Run([this, side, open, &runner, work](const CancelToken& cancel) {
    runner.Post([this, open] {
      if (*open) Open();
    });
    work(*side, cancel);
  });
  *open = false;
  side->Detach();
  runner_ = nullptr;
  // Closed by the worker as its last call, or now when it never came to it.
  closeRequested_ = true;
  ui_->cancelButton->setEnabled(false);
  if (isVisible()) done(QDialog::Accepted);
  return ran;
}

QPushButton* TransferDialog::CancelButton() const { return ui_->cancelButton; }

void TransferDialog::OnCancel() {
  if (!runner_ || cancelRequested_ || closeRequested_) return;
  cancelRequested_ = true;
  // Only wakes the worker's sockets; the worker tidies up and closes the window.
  runner_->CancelCurrent();
  ui_->cancelButton->setEnabled(false);
  ui_->transferProgressText->setText(LoadQString(IDS_CANCELLING));
}

QLabel* TransferDialog::FileNameLabel() const { return ui_->fileNameLabel; }
QProgressBar* TransferDialog::ProgressBar() const { return ui_->transferProgressBar; }
QLabel* TransferDialog::ProgressText() const { return ui_->transferProgressText; }

void TransferDialog::Open() {
  if (closeRequested_) return;
  OnInitDialog();
  ui_->cancelButton->setEnabled(runner_ != nullptr && !cancelRequested_);
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  ui_->cancelButton->setFocus(Qt::OtherFocusReason);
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
  // Only the worker ends this window; Escape and the close box arrive here
  // too and mean "stop", as the button does.
  if (!closeRequested_) {
    OnCancel();
    return;
  }
  if (m_animate) m_animate->Stop();
  QDialog::done(result);
}

void TransferDialog::BeginFile(size_t number, size_t fileCount, uint64_t bytesBefore, uint64_t packageBytes) {
  // The first file (again, when the package goes up once more) restarts the clock.
  if (number <= 1 || !packageClock_.isValid()) packageClock_.start();
  fileNumber_ = number;
  fileCount_ = fileCount;
  bytesBefore_ = bytesBefore;
  packageBytes_ = packageBytes;
  lastSent_ = lastTotal_ = 0;
  ShowPackageProgress(0, 0);
}

void TransferDialog::SetLabel(const std::string& text) {
  ui_->fileNameLabel->setText(ToQt(text));
  if (fileCount_ > 0) return;
  // No package told: the file is all there is, and its clock starts now.
  packageClock_.start();
  lastSent_ = lastTotal_ = 0;
  ui_->transferProgressBar->setValue(0);
  ui_->transferProgressText->clear();
}

void TransferDialog::SetProgress(uint64_t sent, uint64_t total) {
  // Without a package, a file that starts over restarts the clock.
  if (fileCount_ == 0 && (!packageClock_.isValid() || total != lastTotal_ || sent < lastSent_)) packageClock_.start();
  lastSent_ = sent;
  lastTotal_ = total;
  ShowPackageProgress(sent, total);
}

void TransferDialog::ShowPackageProgress(uint64_t sent, uint64_t fileTotal) {
  if (cancelRequested_) return;  // IDS_CANCELLING stays
  const uint64_t total = fileCount_ > 0 ? packageBytes_ : fileTotal;
  const uint64_t done = std::min(total, (fileCount_ > 0 ? bytesBefore_ : 0) + std::min(sent, fileTotal));
  ui_->transferProgressBar->setValue(
      total == 0 ? 0 : static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * kBarSteps));
  const double elapsed = packageClock_.isValid() ? static_cast<double>(packageClock_.nsecsElapsed()) / 1e9 : 0;
  std::string text = TransferProgressText(done, total, SecondsLeft(done, total, elapsed));
  if (fileCount_ > 1)
    text = LoadStringWith(IDS_FILE_OF_FILES, {std::to_string(fileNumber_), std::to_string(fileCount_), text});
  ui_->transferProgressText->setText(QString::fromStdString(text));
}

int TransferDialog::MessageBox(const std::string& text, unsigned flags) {
  // Quitting cancelled the upgrade. A box now ("the upgrade was cancelled",
  // or a failure met on the way out) would hold the window's close until
  // someone answers it, past the second the close may take; the worker
  // tidies up the unit's files as on any cancel without it. Cancel is no
  // yes, so nothing further is done to the unit.
  if (runner_ && runner_->ExitRequested()) return kIdCancel;
  return AppMessageBox(prompter_, text, flags);
}

void TransferDialog::Close() {
  closeRequested_ = true;
  ui_->cancelButton->setEnabled(false);
  if (isVisible()) done(QDialog::Accepted);
}

}  // namespace corvane
