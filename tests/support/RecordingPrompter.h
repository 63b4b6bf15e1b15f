#pragma once
// A Prompter for tests: records every box and answers from a script.

#include <deque>
#include <string>
#include <vector>

#include "platform/Prompter.h"

namespace corvane::testing {

struct RecordedBox {
  std::string text;
  unsigned flags;
  CaptionKind caption;
};

class RecordingPrompter : public Prompter {
 public:
  int MessageBox(const std::string& text, unsigned flags, CaptionKind caption) override {
    boxes.push_back({text, flags, caption});
    if (!answers.empty()) {
      int answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return (flags & kMbButtonMask) == kMbYesNo ? kIdNo : kIdOk;
  }
  void SetWaitCursor(bool on) override { waitDepth += on ? 1 : -1; }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.text);
    return out;
  }

  std::vector<RecordedBox> boxes;
  std::deque<int> answers;  // scripted answers, first box first
  int waitDepth = 0;        // 0 again once every wait cursor is gone
};

}  // namespace corvane::testing
