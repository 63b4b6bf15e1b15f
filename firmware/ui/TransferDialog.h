#pragma once
// "Transfering files...": the progress window of a firmware upgrade, with
// the looping clip, the name of the file in transfer and, under them, a bar
// with the bytes sent of the whole package, which file of how many, and the
// time left for the package. Its one button cancels the upgrade; it has no
// close box, and only the worker's closing ends it: Enter, Escape and the
// window manager cannot, so the object outlives every call the worker makes
// on it. The worker reaches it only through WorkerSide(), which carries each
// call over to the user-interface thread.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <string>

#include "firmware/FirmwareTransfer.h"
#include "firmware/TransferHandoff.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui {
class TransferDialog;
}

namespace corvane {

class CancelToken;
class ClipPlayer;
class Prompter;

inline constexpr const char* kTransferClipPath = ":/clips/transfer.avi";

class TransferDialog : public QDialog, private TransferWindow {
  Q_OBJECT

 public:
  TransferDialog(Prompter& prompter, QWidget* parent, const QString& clipPath = QString::fromLatin1(kTransferClipPath));
  ~TransferDialog() override;

  // Starts the window and runs it until the worker closes it.
  int DoModal();

  // The window as the worker thread may use it.
  TransferWindow& WorkerSide() { return handoff_; }

  // What the Cancel button cancels; without one the button is disabled.
  void SetCancelToken(CancelToken* cancel);
  QPushButton* CancelButton() const;

  QLabel* FileNameLabel() const;
  // The bar and its words ("12,345,678 of 16,777,216 bytes, 0:07 left").
  QProgressBar* ProgressBar() const;
  QLabel* ProgressText() const;
  // The animation, once the window has started; null before.
  ClipPlayer* Animation() const { return m_animate; }
  bool CloseRequested() const { return closeRequested_; }

  void done(int result) override;

 protected:
  void OnInitDialog();
  void showEvent(QShowEvent* event) override;

 private slots:
  void DrainWorkerCalls();

 private:
  void OnCancel();
  // The bar and its words for `sent` bytes of the file in transfer (of fileTotal).
  void ShowPackageProgress(uint64_t sent, uint64_t fileTotal);

  // Carried out on the UI thread.
  void BeginFile(size_t number, size_t fileCount, uint64_t bytesBefore, uint64_t packageBytes) override;
  void SetLabel(const std::string& text) override;
  void SetProgress(uint64_t sent, uint64_t total) override;
  int MessageBox(const std::string& text, unsigned flags) override;
  void Close() override;

  std::unique_ptr<Ui::TransferDialog> ui_;
  Prompter& prompter_;
  QString clipPath_;
  ClipPlayer* m_animate = nullptr;
  QRect m_rcAnimate;
  bool closeRequested_ = false;
  CancelToken* cancel_ = nullptr;
  // Since the package began: the time left goes by its average rate.
  QElapsedTimer packageClock_;
  size_t fileNumber_ = 0, fileCount_ = 0;  // 0: no package told, the file is all there is
  uint64_t bytesBefore_ = 0, packageBytes_ = 0;
  uint64_t lastSent_ = 0;
  uint64_t lastTotal_ = 0;
  TransferHandoff handoff_;
};

}  // namespace corvane
