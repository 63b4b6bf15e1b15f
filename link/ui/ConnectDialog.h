#pragma once
// The connection dialog: the unit's address with its history, the log-on
// credentials and the private-network check. The Session holds the values
// and does the work; this window only shows them and hands them back.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "unit/Discovery.h"
#include "unit/LogOn.h"

namespace Ui {
class ConnectDialog;
}

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace corvane {

class Session;

class ConnectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConnectDialog(Session& session, QWidget* parent = nullptr);
  ~ConnectDialog() override;

  QComboBox* AddressBox() const;
  QLineEdit* UserNameEdit() const;
  QLineEdit* PasswordEdit() const;
  QCheckBox* PrivateNetworkCheck() const;
  // The network device the private address goes to; shown with the check.
  QComboBox* PrivateNetworkDeviceBox() const { return deviceBox_; }
  QPushButton* ConnectButton() const;
  QPushButton* CancelButton() const;
  QPushButton* FindButton() const;

  // Where "Find..." looks: the PC's own IPv4 addresses, whose /24s it scans
  // (the interfaces' by default), and the scan's limits.
  void SetFindScope(std::function<std::vector<uint32_t>()> ownAddresses, DiscoveryOptions options = {});

  // Cancel, Escape or the close box: a connect under way is cancelled, and
  // whatever it comes to is not kept.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Runs each time the dialog opens.
  void OnInitDialog();
  void OnOK();
  // Controls -> the log-on entered; false (after telling the user) when a
  // field holds characters that cannot be sent to the unit.
  bool SaveControls();
  // "Find...": scans the PC's networks and puts the chosen unit's address in the box.
  void OnFind();

  // Fills the device list and shows the check with it when the switch is offered.
  void ShowPrivateNetworkChoice(bool offered);

  std::unique_ptr<Ui::ConnectDialog> ui_;
  QComboBox* deviceBox_ = nullptr;
  Session& session_;
  LogOn entered_;
  bool closed_ = false;  // closed while this opening's connect ran
  std::function<std::vector<uint32_t>()> ownAddresses_;
  DiscoveryOptions findOptions_;
};

}  // namespace corvane
