#pragma once
// Carries the worker's calls on the progress window over to the
// user-interface thread through the operation runner's one hand-off:
// labels, boxes (the worker waits for the answer) and the close arrive in
// the order the worker made them.

#include <memory>
#include <string>

#include "firmware/FirmwareTransfer.h"

namespace corvane {

class OperationRunner;

class TransferHandoff : public TransferWindow {
 public:
  // uiSide: the real window, only ever called on the UI thread (where the
  // runner drains its hand-off). runner: the one the work runs through.
  TransferHandoff(TransferWindow& uiSide, OperationRunner& runner);
  TransferHandoff(const TransferHandoff&) = delete;
  TransferHandoff& operator=(const TransferHandoff&) = delete;

  // Worker side.
  void BeginFile(size_t number, size_t fileCount, uint64_t bytesBefore, uint64_t packageBytes) override;
  void SetLabel(const std::string& text) override;
  void SetProgress(uint64_t sent, uint64_t total) override;
  int MessageBox(const std::string& text, unsigned flags) override;
  void Close() override;

  // UI side, once the run is over: a worker left behind may still queue
  // calls, and the window may be gone by the time they come out, so from
  // here on they reach nothing (a box is answered with Cancel).
  void Detach() { target_->window = nullptr; }

 private:
  // Read and written on the UI thread only; the queued calls share it so
  // they outlive this object when a worker is left behind.
  struct Target {
    TransferWindow* window = nullptr;
  };
  std::shared_ptr<Target> target_;
  OperationRunner& runner_;
};

}  // namespace corvane
