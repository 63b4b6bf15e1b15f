#include "settings/ui/SettingsDialog.h"

#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "settings/SettingsValidation.h"
#include "settings/TimeZoneList.h"
#include "ui/QtText.h"
#include "ui/ScreenFit.h"
#include "ui_SettingsDialog.h"

namespace corvane {

SettingsDialog::SettingsDialog(SettingsForm& form, const RegistryStore& registry, const OsVersionInfo& osVersion,
                               Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::SettingsDialog>()),
      form_(form),
      registry_(registry),
      osVersion_(osVersion),
      prompter_(prompter) {
  ui_->setupUi(this);
  KeepWithinScreen(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  const QIcon computer = style()->standardIcon(QStyle::SP_ComputerIcon);
  const QIcon network = style()->standardIcon(QStyle::SP_DriveNetIcon);
  ui_->IDC_ICON_1->setPixmap(computer.pixmap(32, 32));
  ui_->IDC_ICON_2->setPixmap(network.pixmap(32, 32));
  ui_->IDC_SNTPSTATUS_1065->SetForm(&form_);

  connect(ui_->IDC_CHANGEPASSWORD_1029, &QCheckBox::clicked, this, &SettingsDialog::OnChangePassword);
  connect(ui_->IDC_CHANGEUSERNAME_1028, &QCheckBox::clicked, this, &SettingsDialog::OnChangeUserName);
  connect(ui_->IDC_ENABLESNTP_1042, &QCheckBox::clicked, this, &SettingsDialog::EnableOk);
  connect(ui_->IDC_SETPCTIME_1045, &QCheckBox::clicked, this, &SettingsDialog::EnableOk);
  connect(ui_->IDC_SNTPSERVER_1041, &QLineEdit::textChanged, this, &SettingsDialog::EnableOk);
  for (QLineEdit* address :
       {ui_->IDC_IPADDRESS_1018, ui_->IDC_SUBNETMASK_1019, ui_->IDC_DNS_1020, ui_->IDC_GATEWAY_1021})
    connect(address, &QLineEdit::textChanged, this, &SettingsDialog::OnAddressChanged);
  // activated: the user's choice only, even of the entry already shown.
  connect(ui_->IDC_TIMEZONE_1043, &QComboBox::activated, this, &SettingsDialog::OnTimeZoneChosen);
  connect(ui_->IDOK, &QPushButton::clicked, this, &SettingsDialog::OnOK);
  connect(ui_->IDCANCEL, &QPushButton::clicked, this, &QDialog::reject);
}

SettingsDialog::~SettingsDialog() = default;

int SettingsDialog::DoModal() {
  OnInitDialog();
  return exec();
}

void SettingsDialog::UpdateData(bool save) {
  struct Text {
    QLineEdit* edit;
    std::string& member;
  };
  const Text texts[] = {
      {ui_->IDC_IPADDRESS_1018, form_.m_strIPAddress},
      {ui_->IDC_CONFIRMPASSWORD_1027, form_.m_strConfirmPassword},
      {ui_->IDC_NEWPASSWORD_1026, form_.m_strNewPassword},
      {ui_->IDC_NEWUSERID_1025, form_.m_strNewUserID},
      {ui_->IDC_SUBNETMASK_1019, form_.m_strSubnetMask},
      {ui_->IDC_DNS_1020, form_.m_strDns},
      {ui_->IDC_GATEWAY_1021, form_.m_strGateway},
      {ui_->IDC_SNTPSERVER_1041, form_.m_strSntpServer},
      {ui_->IDC_TIMEATCONNECTION_1046, form_.m_strTimeAtConnection},
  };
  struct Box {
    QCheckBox* box;
    int& member;
  };
  const Box boxes[] = {
      {ui_->IDC_CHANGEPASSWORD_1029, form_.m_bChangePassword},
      {ui_->IDC_CHANGEUSERNAME_1028, form_.m_bChangeUserName},
      {ui_->IDC_ENABLESNTP_1042, form_.m_bEnableSntp},
      {ui_->IDC_SETPCTIME_1045, form_.m_bSetPCTime},
  };
  QComboBox* list = ui_->IDC_TIMEZONE_1043;
  if (save) {
    for (const Text& t : texts) t.member = FromQt(t.edit->text());
    for (const Box& b : boxes) b.member = b.box->isChecked() ? 1 : 0;
    form_.m_strTimeZone = list->currentIndex() >= 0 ? FromQt(list->currentText()) : std::string();
  } else {
    // Only a real change of text raises the field's change notification.
    for (const Text& t : texts) {
      const QString text = ToQt(t.member);
      if (t.edit->text() != text) t.edit->setText(text);
    }
    for (const Box& b : boxes) b.box->setChecked(b.member != 0);
    // The list selects the first entry that begins with the text.
    const QString zone = ToQt(form_.m_strTimeZone);
    int found = -1;
    for (int i = 0; i < list->count() && found < 0; ++i)
      if (list->itemText(i).startsWith(zone)) found = i;
    if (found >= 0) list->setCurrentIndex(found);
  }
}

void SettingsDialog::OnInitDialog() {
  UpdateData(false);  // raises the address fields' change notifications: undone below
  ui_->IDC_NEWUSERID_1025->setEnabled(false);
  ui_->IDC_NEWPASSWORD_1026->setEnabled(false);
  ui_->IDC_CONFIRMPASSWORD_1027->setEnabled(false);

  std::vector<std::string> zones;
  TimeZoneListResult result = ReadTimeZoneList(registry_, osVersion_.dwPlatformId, &zones);
  if (result == TimeZoneListResult::KeyMissing) {
    WindowMessageBox(prompter_, "No Time Zones information found.", kMbIconStop);
    return;
  }
  QComboBox* list = ui_->IDC_TIMEZONE_1043;
  list->clear();
  for (const std::string& zone : zones) list->addItem(ToQt(zone));
  if (result == TimeZoneListResult::SubkeyUnreadable) {
    WindowMessageBox(prompter_, "Failed to read system registry", kMbIconStop);
    list->setCurrentIndex(-1);
    return;
  }
  if (form_.m_nTimeZone < 0 || form_.m_nTimeZone >= list->count()) form_.m_nTimeZone = 0;
  form_.m_strTimeZone = list->count() > 0 ? FromQt(list->itemText(form_.m_nTimeZone)) : std::string();
  form_.m_bIPChanged = 0;
  form_.m_bTimeZoneChanged = 0;
  ui_->IDOK->setEnabled(false);
  UpdateData(false);
}

void SettingsDialog::OnChangePassword() {
  UpdateData(true);
  ui_->IDC_NEWPASSWORD_1026->setEnabled(form_.m_bChangePassword != 0);
  ui_->IDC_CONFIRMPASSWORD_1027->setEnabled(form_.m_bChangePassword != 0);
  EnableOk();
}

void SettingsDialog::OnChangeUserName() {
  UpdateData(true);
  ui_->IDC_NEWUSERID_1025->setEnabled(form_.m_bChangeUserName != 0);
  EnableOk();
}

void SettingsDialog::OnAddressChanged() {
  form_.m_bIPChanged = 1;
  EnableOk();
}

void SettingsDialog::OnTimeZoneChosen() {
  form_.m_bTimeZoneChanged = 1;
  EnableOk();
}

void SettingsDialog::EnableOk() { ui_->IDOK->setEnabled(true); }

bool SettingsDialog::TextsFitTheUnit() {
  // The unit stores single-byte texts; refuse rather than send them mangled.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) {
    if (!FitsLatin1(edit->text())) {
      RefuseNotLatin1(prompter_, edit);
      return false;
    }
  }
  return true;
}

void SettingsDialog::OnOK() {
  if (!TextsFitTheUnit()) return;
  UpdateData(true);
  if (!ValidateSettings(form_, ui_->IDC_TIMEZONE_1043->currentIndex(), prompter_)) return;
  UpdateData(true);
  accept();
}

}  // namespace corvane
