#pragma once
// A NetworkManager of the test's own: a private D-Bus daemon, which this
// process then takes for its system bus (DBUS_SYSTEM_BUS_ADDRESS, for this
// process only), with python-dbusmock's NetworkManager template on it,
// extended by tests/hostnet/NetworkManagerMock.py. Nothing reaches the
// machine's real system bus or network.

#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::testing {

class NmMock {
 public:
  enum class Service { Running, Absent };
  // parametersJson: see NetworkManagerMock.py. Service::Absent starts only
  // the bus, where nobody answers for NetworkManager.
  explicit NmMock(const std::string& parametersJson, Service service = Service::Running);
  ~NmMock();
  NmMock(const NmMock&) = delete;
  NmMock& operator=(const NmMock&) = delete;

  bool Started() const { return started_; }
  const std::string& BusAddress() const { return address_; }

  // Every GetAppliedConnection and Reapply received, in order.
  std::vector<std::string> DeviceCalls();
  // Every device's applied connection, as canonical text.
  std::string RunningSettings();
  // "eth0=10.1.2.3/16,192.168.1.2/24;eth1=..."
  std::string RunningAddresses();
  // Calls received by the saved connection profiles' service.
  int SettingsCalls();
  // The PC restarts: every device runs its saved connection again.
  void SimulateRestart();
  // Whether polkit refuses changes from now on.
  void SetDeny(bool deny);

 private:
  bool Call(const char* path, const char* member, const char* inSignature, bool flag, std::string* text,
            std::vector<std::string>* list, int* count);

  pid_t daemon_ = -1;
  pid_t mock_ = -1;
  std::string dir_;
  std::string address_;
  bool started_ = false;
  bool hadAddress_ = false;
  std::string previousAddress_;
};

}  // namespace corvane::testing
