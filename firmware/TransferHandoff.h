#pragma once
// Carries the worker's calls on the progress window over to the
// user-interface thread through the program's one hand-off queue: labels,
// boxes (the worker waits for the answer) and the close arrive in the order
// the worker made them.

#include <functional>
#include <string>

#include "firmware/FirmwareTransfer.h"
#include "unit/Handoff.h"

namespace corvane {

class TransferHandoff : public TransferWindow {
 public:
  // uiSide: the real window, only ever called on the UI thread (in Drain).
  // wake: called on the worker after each queued call; it must make the UI
  // thread call Drain soon.
  TransferHandoff(TransferWindow& uiSide, std::function<void()> wake);
  // The same over a hand-off someone else drains.
  TransferHandoff(TransferWindow& uiSide, Handoff& handoff);
  TransferHandoff(const TransferHandoff&) = delete;
  TransferHandoff& operator=(const TransferHandoff&) = delete;

  // Worker side.
  void BeginFile(size_t number, size_t fileCount, uint64_t bytesBefore, uint64_t packageBytes) override;
  void SetLabel(const std::string& text) override;
  void SetProgress(uint64_t sent, uint64_t total) override;
  int MessageBox(const std::string& text, unsigned flags) override;
  void Close() override;

  // UI side: carries out every waiting call, oldest first.
  void Drain() { handoff_.Drain(); }

 private:
  TransferWindow& uiSide_;
  Handoff ownHandoff_;
  Handoff& handoff_;
};

}  // namespace corvane
