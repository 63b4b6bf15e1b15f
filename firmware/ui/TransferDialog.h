#pragma once
// "Transferring files...": the progress window of a firmware upgrade, with
// the looping clip, the name of the file in transfer and, under them, a bar
// with the bytes sent of the whole package, which file of how many, and the
// time left for the package. It is how the upgrade looks while it runs
// through the operation runner (Run), in place of the runner's waiting
// panel. Its Cancel button, Escape and the close box cancel through the
// runner; only the worker's closing ends the window, so it stays up while
// the worker tidies up and says what became of the unit's files. When the
// program is closing, the worker's boxes are left unshown: the user has
// gone, and the close must not wait for an answer.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "firmware/FirmwareTransfer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui {
class TransferDialog;
}

namespace corvane {

class CancelToken;
class ClipPlayer;
class OperationRunner;
class Prompter;

inline constexpr const char* kTransferClipPath = ":/clips/transfer.avi";

class TransferDialog : public QDialog, private TransferWindow {
  Q_OBJECT

 public:
  TransferDialog(Prompter& prompter, QWidget* parent, const QString& clipPath = QString::fromLatin1(kTransferClipPath));
  ~TransferDialog() override;

  using Work = std::function<void(TransferWindow& window, const CancelToken& cancel)>;
  // Runs work through runner with this window as its presentation: the
  // window opens once the wait has begun, the worker reaches it only through
  // the runner's hand-off, and its Cancel cancels the runner's operation.
  // Returns as runner.Run does, with the window closed.
  bool Run(OperationRunner& runner, const Work& work);

  QPushButton* CancelButton() const;

  QLabel* FileNameLabel() const;
  // The bar and its words ("12,345,678 of 16,777,216 bytes, 0:07 left").
  QProgressBar* ProgressBar() const;
  QLabel* ProgressText() const;
  // The animation, once the window has started; null before.
  ClipPlayer* Animation() const { return m_animate; }
  bool CloseRequested() const { return closeRequested_; }
  bool CancelRequested() const { return cancelRequested_; }

  void done(int result) override;

 protected:
  void OnInitDialog();
  void showEvent(QShowEvent* event) override;

 private:
  // Shows the window without a loop of its own: the runner's wait runs it.
  void Open();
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
  bool cancelRequested_ = false;
  OperationRunner* runner_ = nullptr;  // while Run runs
  // Since the package began: the time left goes by its average rate.
  QElapsedTimer packageClock_;
  size_t fileNumber_ = 0, fileCount_ = 0;  // 0: no package told, the file is all there is
  uint64_t bytesBefore_ = 0, packageBytes_ = 0;
  uint64_t lastSent_ = 0;
  uint64_t lastTotal_ = 0;
};

}  // namespace corvane
