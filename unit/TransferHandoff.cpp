/*
 * Forwards each progress-window call from the worker as a queued call on the runner: Ask for the
 * box and Post for the rest. Each queued call holds the shared target and checks it when drained,
 * so calls drained after Detach reach no window.
 */
#include "unit/TransferHandoff.h"

#include "platform/Prompter.h"
#include "unit/OperationRunner.h"

namespace corvane {

TransferHandoff::TransferHandoff(TransferWindow& uiSide, OperationRunner& runner)
    : target_(std::make_shared<Target>()), runner_(runner) {
  target_->window = &uiSide;
}

void TransferHandoff::BeginFile(size_t number, size_t fileCount, uint64_t bytesBefore, uint64_t packageBytes) {
  runner_.Post([target = target_, number, fileCount, bytesBefore, packageBytes] {
    if (target->window) target->window->BeginFile(number, fileCount, bytesBefore, packageBytes);
  });
}

void TransferHandoff::SetLabel(const std::string& text) {
  runner_.Post([target = target_, text] {
    if (target->window) target->window->SetLabel(text);
  });
}

void TransferHandoff::SetProgress(uint64_t sent, uint64_t total) {
  runner_.Post([target = target_, sent, total] {
    if (target->window) target->window->SetProgress(sent, total);
  });
}

int TransferHandoff::MessageBox(const std::string& text, unsigned flags) {
  return runner_.Ask([target = target_, text, flags] {
    // A box drained after Detach is answered with kIdCancel, and the worker gets that answer like
    // any other.
    return target->window ? target->window->MessageBox(text, flags) : int{kIdCancel};
  });
}

void TransferHandoff::Close() {
  runner_.Post([target = target_] {
    if (target->window) target->window->Close();
  });
}

}  // namespace corvane
