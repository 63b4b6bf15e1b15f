#pragma once
// "Corvane Settings": shows what the IP-address option read from the unit,
// lets the user change it, and checks the entries before it closes with OK.
// It holds no connection and sends nothing; the form it edits is read back
// by the caller after OK.

#include <QDialog>
#include <memory>
#include <vector>

#include "platform/Prompter.h"
#include "platform/RegistryStore.h"
#include "settings/SettingsForm.h"

namespace Ui {
class SettingsDialog;
}

namespace corvane {

class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  SettingsDialog(SettingsForm& form, const RegistryStore& registry, Prompter& prompter, QWidget* parent = nullptr);
  ~SettingsDialog() override;

  // Fills the controls and the time-zone list, then runs modally.
  int DoModal();

  // Dialog start; DoModal runs it. Public so tests can look at the dialog before it runs.
  void OnInitDialog();

  // save: controls to members; otherwise members to controls.
  void UpdateData(bool save);

  SettingsForm& Form() { return form_; }

 private slots:
  void OnChangePassword();
  void OnChangeUserName();
  void OnAddressChanged();
  void OnTimeZoneChosen();
  void EnableOk();
  void OnOK();

 private:
  bool TextsFitTheUnit();

  std::unique_ptr<Ui::SettingsDialog> ui_;
  SettingsForm& form_;
  const RegistryStore& registry_;
  Prompter& prompter_;
};

}  // namespace corvane
