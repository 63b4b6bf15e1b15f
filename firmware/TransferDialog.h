#pragma once
// "Transfering files...": the progress window of a firmware upgrade, with
// the looping clip and the name of the file in transfer. It has no buttons
// and no close box, and only the worker's closing ends it: Enter, Escape and
// the window manager cannot, so the object outlives every call the worker
// makes on it. The worker reaches it only through WorkerSide(), which
// carries each call over to the user-interface thread.

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

#include "firmware/FirmwareTransfer.h"
#include "firmware/TransferHandoff.h"

class QLabel;

namespace Ui {
class TransferDialog;
}

namespace corvane {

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

  QLabel* FileNameLabel() const;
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
  // Carried out on the UI thread.
  void SetLabel(const std::string& text) override;
  int MessageBox(const std::string& text, unsigned flags) override;
  void Close() override;

  std::unique_ptr<Ui::TransferDialog> ui_;
  Prompter& prompter_;
  QString clipPath_;
  ClipPlayer* m_animate = nullptr;
  QRect m_rcAnimate;
  bool closeRequested_ = false;
  TransferHandoff handoff_;
};

}  // namespace corvane
