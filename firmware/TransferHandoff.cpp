#include "firmware/TransferHandoff.h"

#include <utility>

namespace corvane {

TransferHandoff::TransferHandoff(TransferWindow& uiSide, std::function<void()> wake)
    : uiSide_(uiSide), wake_(std::move(wake)) {}

void TransferHandoff::Queue(Call call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(call));
  }
  if (wake_) wake_();
}

void TransferHandoff::SetLabel(const std::string& text) { Queue({Kind::Label, text, 0, 0}); }

void TransferHandoff::Close() { Queue({Kind::Close, {}, 0, 0}); }

int TransferHandoff::MessageBox(const std::string& text, unsigned flags) {
  unsigned long ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = nextTicket_++;
  }
  Queue({Kind::Box, text, flags, ticket});
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return answeredTicket_ == ticket; });
  return answer_;
}

void TransferHandoff::Drain() {
  for (;;) {
    Call call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.empty()) return;
      call = std::move(pending_.front());
      pending_.pop_front();
    }
    // Carried out without the lock: a box runs its own event loop, which may
    // come back here.
    switch (call.kind) {
      case Kind::Label:
        uiSide_.SetLabel(call.text);
        break;
      case Kind::Close:
        uiSide_.Close();
        break;
      case Kind::Box: {
        const int answer = uiSide_.MessageBox(call.text, call.flags);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          answer_ = answer;
          answeredTicket_ = call.ticket;
        }
        answered_.notify_all();
        break;
      }
    }
  }
}

}  // namespace corvane
