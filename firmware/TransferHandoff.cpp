/*
 * Wraps each worker call on the progress window in a closure and queues it on a Handoff, so the
 * real window is called only when the UI thread drains that queue. Every call but MessageBox is
 * posted and returns at once; MessageBox goes through Ask and hands back the int the UI side
 * returned.
 */
#include "firmware/TransferHandoff.h"

#include <utility>

namespace corvane {

// ownHandoff_ is declared before handoff_, so it is built first and handoff_ can refer to it here.
TransferHandoff::TransferHandoff(TransferWindow& uiSide, std::function<void()> wake)
    : uiSide_(uiSide), ownHandoff_(std::move(wake)), handoff_(ownHandoff_) {}

// The own queue stays empty; handoff_ refers to the caller's, which must outlive this object.
TransferHandoff::TransferHandoff(TransferWindow& uiSide, Handoff& handoff)
    : uiSide_(uiSide), ownHandoff_(nullptr), handoff_(handoff) {}

void TransferHandoff::BeginFile(size_t number, size_t fileCount, uint64_t bytesBefore, uint64_t packageBytes) {
  // [=] copies the four numbers and this, so nothing refers to the caller's stack once the call
  // returns.
  handoff_.Post([=] { uiSide_.BeginFile(number, fileCount, bytesBefore, packageBytes); });
}

void TransferHandoff::SetLabel(const std::string& text) {
  // text is copied into the closure because the caller's string may be gone before the UI thread
  // drains.
  handoff_.Post([this, text] { uiSide_.SetLabel(text); });
}

void TransferHandoff::SetProgress(uint64_t sent, uint64_t total) {
  handoff_.Post([this, sent, total] { uiSide_.SetProgress(sent, total); });
}

int TransferHandoff::MessageBox(const std::string& text, unsigned flags) {
  return handoff_.Ask([this, text, flags] { return uiSide_.MessageBox(text, flags); });
}

void TransferHandoff::Close() {
  handoff_.Post([this] { uiSide_.Close(); });
}

}  // namespace corvane
