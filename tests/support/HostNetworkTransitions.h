#pragma once
// What the two tables of host-network transitions share (the switch through
// a restart and the live switch): the steps of one run, the step runner for
// the steps both take, the boxes a row expects, and one simulator for a
// whole table, to which the automatic connects go.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostnet/HostNetwork.h"
#include "session/Connected.h"
#include "session/Session.h"
#include "platform/Prompter.h"
#include "tests/support/HostNetworkStates.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

namespace corvane::testing {

// One run of the program is a list of these. PcRestart: the PC restarted
// meanwhile (the live table only; its test takes that step itself).
enum class Step { Start, SwitchOn, SwitchBack, EndYes, EndNo, PcRestart };

// Takes `step` the way every table does; false for a step the caller takes
// itself. A switch must come out as `switchOutcome`.
inline bool TakeSharedStep(Step step, HostNetwork& host, Session& session, RecordingPrompter& prompter,
                           const std::string& unitAddress, SwitchOutcome switchOutcome) {
  switch (step) {
    case Step::Start: host.ResumeAfterRestart(); return true;
    case Step::SwitchOn:
    case Step::SwitchBack:
      session.SetAddress(unitAddress);
      EXPECT_EQ(host.SwitchHostNetwork(step == Step::SwitchOn ? NetworkRequest::SwitchToPrivateNetwork
                                                              : NetworkRequest::SwitchBack),
                switchOutcome);
      return true;
    case Step::EndYes:
    case Step::EndNo:
      prompter.answers.push_back(step == Step::EndYes ? kIdYes : kIdNo);
      host.ExitRestore();
      return true;
    case Step::PcRestart: return false;
  }
  return false;
}

// A row's boxes with "CONNECTED" standing for the success note.
inline std::vector<std::string> ExpectedBoxes(std::vector<std::string> boxes, const std::string& unitAddress) {
  for (std::string& text : boxes) {
    if (text == "CONNECTED") text = ConnectSucceededText(unitAddress);
  }
  return boxes;
}

// A table's fixture: `Base` with one simulator for all its rows. `Base`
// gives EnterState, ProfileOnDisk, host_, session_ and prompter_.
template <class Base, class Row>
class WithOneSimulator : public Base, public ::testing::WithParamInterface<Row> {
 protected:
  // Enters the row's first state, its automatic connects going to the
  // simulator, and takes its steps: the shared ones as every table does (a
  // switch coming out as switchOutcome), then afterStep(step, taken), where
  // taken is false for a step the table takes itself. Wrap in
  // ASSERT_NO_FATAL_FAILURE.
  template <typename AfterStep>
  void RunRow(int from, const std::vector<Step>& steps, SwitchOutcome switchOutcome, AfterStep afterStep) {
    ASSERT_TRUE(sim_->Started());
    this->EnterState(from, sim_->Address());
    ASSERT_EQ(StateOf(*this->ProfileOnDisk()), from);
    for (Step step : steps) {
      afterStep(step,
                TakeSharedStep(step, *this->host_, *this->session_, this->prompter_, sim_->Address(), switchOutcome));
    }
  }
  // Where the run ended and the boxes it showed on the way.
  void ExpectEnd(int state, const std::vector<std::string>& boxes) {
    EXPECT_EQ(StateOf(*this->ProfileOnDisk()), state);
    EXPECT_EQ(this->prompter_.Texts(), ExpectedBoxes(boxes, sim_->Address()));
  }
  static void SetUpTestSuite() { sim_ = new SimProcess(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  static inline SimProcess* sim_ = nullptr;
};

}  // namespace corvane::testing
