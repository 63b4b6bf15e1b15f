#pragma once
// The connection dialog: the unit's address with its history, the log-on
// credentials and the private-network check. The Session holds the values
// and does the work; this window only shows them and hands them back.

#include <QDialog>

#include <memory>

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

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Runs each time the dialog opens.
  void OnInitDialog();
  void OnOK();
  // Controls -> the log-on entered; false (after telling the user) when a
  // field holds characters that cannot be sent to the unit.
  bool SaveControls();

  // Fills the device list and shows the check with it when the switch is offered.
  void ShowPrivateNetworkChoice(bool offered);

  std::unique_ptr<Ui::ConnectDialog> ui_;
  QComboBox* deviceBox_ = nullptr;
  Session& session_;
  LogOn entered_;
};

}  // namespace corvane
