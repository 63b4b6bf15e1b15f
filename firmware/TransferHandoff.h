#pragma once
// Carries the worker's calls on the progress window over to the
// user-interface thread. The worker queues each call and pokes the UI
// thread through `wake`; the UI thread carries the calls out in order in
// Drain. A message box keeps the worker waiting for the answer. Nothing is
// lost when the worker is quicker than the window: the calls wait in the
// queue until the UI thread drains it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "firmware/FirmwareTransfer.h"

namespace corvane {

class TransferHandoff : public TransferWindow {
 public:
  // uiSide: the real window, only ever called on the UI thread (in Drain).
  // wake: called on the worker after each queued call; it must make the UI
  // thread call Drain soon.
  TransferHandoff(TransferWindow& uiSide, std::function<void()> wake);
  TransferHandoff(const TransferHandoff&) = delete;
  TransferHandoff& operator=(const TransferHandoff&) = delete;

  // Worker side.
  void SetLabel(const std::string& text) override;
  int MessageBox(const std::string& text, unsigned flags) override;
  void Close() override;

  // UI side: carries out every waiting call, oldest first.
  void Drain();

 private:
  enum class Kind { Label, Box, Close };
  struct Call {
    Kind kind;
    std::string text;
    unsigned flags = 0;
    unsigned long ticket = 0;  // for a box: where its answer goes
  };

  void Queue(Call call);

  TransferWindow& uiSide_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<Call> pending_;
  unsigned long nextTicket_ = 1;
  unsigned long answeredTicket_ = 0;
  int answer_ = 0;
};

}  // namespace corvane
