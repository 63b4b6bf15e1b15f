#pragma once
// The program around a HostNetwork, as the host-network tests run it: the
// registry and profile files in a folder of the test's own, read afresh at
// every program start, the session, and a prompter and restarter that only
// record. A fixture derives from it and ::testing::Test.

#include <memory>
#include <string>

#include "hostnet/HostNetwork.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/IniProfile.h"
#include "platform/RegistryStore.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/RecordingRestarter.h"

namespace corvane::testing {

class HostNetworkRig {
 public:
  virtual ~HostNetworkRig() = default;

 protected:
  // The files of every run from now on: machine.reg and CorvaneTools.ini in `dir`.
  void UseFolder(const std::string& dir) {
    registryPath_ = dir + "/machine.reg";
    profilePath_ = dir + "/CorvaneTools.ini";
  }

  // A program start: everything read afresh from the files.
  void StartRun() {
    EndRun();
    registry_ = std::make_unique<RegistryStore>(registryPath_);
    registry_->Load();
    profile_ = std::make_unique<IniProfile>(profilePath_);
    profile_->Load();
    session_ = std::make_unique<Session>(prompter_, *registry_, internet_);
    PrepareSession(*session_);
    host_ = std::make_unique<HostNetwork>(*session_, prompter_, *registry_, *profile_, restarter_,
                                          [this] { ConnectCommandRan(); });
  }

  // The program's end: the host network first, the files it writes last.
  void EndRun() {
    host_.reset();
    session_.reset();
    profile_.reset();
    registry_.reset();
  }

  // The profile as the file holds it.
  std::unique_ptr<IniProfile> ProfileOnDisk() const {
    auto p = std::make_unique<IniProfile>(profilePath_);
    p->Load();
    return p;
  }

  // What a fixture adds to each run's session before the host network takes it.
  virtual void PrepareSession(Session&) {}
  // The host network ran the window's Connect command.
  virtual void ConnectCommandRan() {}

  std::string registryPath_, profilePath_;
  RecordingPrompter prompter_;
  RecordingRestarter restarter_{prompter_};
  InternetSession internet_;
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<IniProfile> profile_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<HostNetwork> host_;
};

}  // namespace corvane::testing
