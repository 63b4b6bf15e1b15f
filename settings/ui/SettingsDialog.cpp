/*
 * Edits a SettingsForm in a Qt dialog. UpdateData copies every text, check box and the zone name
 * between the controls and the form, in the direction asked. OnInitDialog fills the time-zone box
 * from the registry, puts the form's index and name in range, clears the change flags and disables
 * OK. After that, user clicks and edits enable OK, and address edits or a zone choice set
 * ipChanged or timeZoneChanged. OnOK refuses non-Latin-1 text, takes the controls into the form,
 * validates it and stores the chosen zone index only when the user picked one.
 */
#include "settings/ui/SettingsDialog.h"

#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "link/DeviceMessage.h"
#include "settings/SettingsValidation.h"
#include "settings/TimeZoneList.h"
#include "ui/QtText.h"
#include "ui/ScreenFit.h"
#include "ui_SettingsDialog.h"

namespace corvane {

SettingsDialog::SettingsDialog(SettingsForm& form, const RegistryStore& registry, Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::SettingsDialog>()),
      form_(form),
      registry_(registry),
      prompter_(prompter) {
  // Creates the controls; every later ui_ access depends on this coming first.
  ui_->setupUi(this);
  KeepWithinScreen(this);
  // Drops the title bar's help button.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  const QIcon computer = style()->standardIcon(QStyle::SP_ComputerIcon);
  const QIcon network = style()->standardIcon(QStyle::SP_DriveNetIcon);
  ui_->computerIcon->setPixmap(computer.pixmap(32, 32));
  ui_->networkIcon->setPixmap(network.pixmap(32, 32));
  // The indicator paints from form_'s members, so it shows what the last UpdateData(true) put
  // there.
  ui_->sntpStatusIndicator->SetForm(&form_);
  // Caps the three credential edits at kCredentialLimit characters.
  for (QLineEdit* credential : {ui_->newUserIdEdit, ui_->newPasswordEdit, ui_->confirmPasswordEdit})
    credential->setMaxLength(static_cast<int>(kCredentialLimit));

  connect(ui_->changePasswordCheck, &QCheckBox::clicked, this, &SettingsDialog::OnChangePassword);
  connect(ui_->changeUserNameCheck, &QCheckBox::clicked, this, &SettingsDialog::OnChangeUserName);
  connect(ui_->enableSntpCheck, &QCheckBox::clicked, this, &SettingsDialog::EnableOk);
  connect(ui_->setPcTimeCheck, &QCheckBox::clicked, this, &SettingsDialog::EnableOk);
  connect(ui_->sntpServerEdit, &QLineEdit::textChanged, this, &SettingsDialog::EnableOk);
  // textChanged also fires for text set by code, which is why OnInitDialog clears ipChanged after
  // filling the edits.
  for (QLineEdit* address : {ui_->ipAddressEdit, ui_->subnetMaskEdit, ui_->dnsEdit, ui_->gatewayEdit})
    connect(address, &QLineEdit::textChanged, this, &SettingsDialog::OnAddressChanged);
  // activated: the user's choice only, even of the entry already shown.
  connect(ui_->timeZoneBox, &QComboBox::activated, this, &SettingsDialog::OnTimeZoneChosen);
  connect(ui_->okButton, &QPushButton::clicked, this, &SettingsDialog::OnOK);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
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
  // Each pair binds an edit to the form member it reads or writes; the references point into
  // form_, so one table serves both directions.
  const Text texts[] = {
      {ui_->ipAddressEdit, form_.ipAddress},
      {ui_->confirmPasswordEdit, form_.confirmPassword},
      {ui_->newPasswordEdit, form_.newPassword},
      {ui_->newUserIdEdit, form_.newUserId},
      {ui_->subnetMaskEdit, form_.subnetMask},
      {ui_->dnsEdit, form_.dns},
      {ui_->gatewayEdit, form_.gateway},
      {ui_->sntpServerEdit, form_.sntpServer},
      {ui_->timeAtConnectionEdit, form_.timeAtConnection},
  };
  struct Box {
    QCheckBox* box;
    bool& member;
  };
  const Box boxes[] = {
      {ui_->changePasswordCheck, form_.changePassword},
      {ui_->changeUserNameCheck, form_.changeUserName},
      {ui_->enableSntpCheck, form_.sntpEnabled},
      {ui_->setPcTimeCheck, form_.setClock},
  };
  QComboBox* list = ui_->timeZoneBox;
  if (save) {
    for (const Text& t : texts) t.member = FromQt(t.edit->text());
    for (const Box& b : boxes) b.member = b.box->isChecked();
    // With no entry selected (index -1), the name is stored empty.
    form_.timeZoneName = list->currentIndex() >= 0 ? FromQt(list->currentText()) : std::string();
  } else {
    // Only a real change of text raises the field's change notification.
    for (const Text& t : texts) {
      const QString text = ToQt(t.member);
      if (t.edit->text() != text) t.edit->setText(text);
    }
    // setChecked does not emit clicked, so loading the boxes neither enables OK nor reruns the
    // slots.
    for (const Box& b : boxes) b.box->setChecked(b.member);
    // The list selects the first entry that begins with the text.
    const QString zone = ToQt(form_.timeZoneName);
    int found = -1;
    // The loop stops at the first hit, so the earliest entry starting with the stored name is
    // chosen; without a hit the current selection stays.
    for (int i = 0; i < list->count() && found < 0; ++i)
      if (list->itemText(i).startsWith(zone)) found = i;
    if (found >= 0) list->setCurrentIndex(found);
  }
}

void SettingsDialog::OnInitDialog() {
  // Before the list is filled this sets only texts and boxes; the zone selection comes from the
  // second call below.
  UpdateData(false);  // raises the address fields' change notifications: undone below
  ui_->newUserIdEdit->setEnabled(false);
  ui_->newPasswordEdit->setEnabled(false);
  ui_->confirmPasswordEdit->setEnabled(false);

  std::vector<std::string> zones;
  TimeZoneListResult result = ReadTimeZoneList(registry_, &zones);
  if (result == TimeZoneListResult::KeyMissing) {
    // A missing key ends start-up before the box is touched and before the change flags are
    // cleared.
    WindowMessageBox(prompter_, LoadStringById(IDS_NO_TIME_ZONES), kMbIconStop);
    return;
  }
  QComboBox* list = ui_->timeZoneBox;
  list->clear();
  // The box gets the names in the order they were read, so its index and the list's index agree.
  for (const std::string& zone : zones) list->addItem(ToQt(zone));
  // An unreadable subkey keeps the names already read in the box but selects none and skips the
  // flag reset below.
  if (result == TimeZoneListResult::SubkeyUnreadable) {
    WindowMessageBox(prompter_, LoadStringById(IDS_REGISTRY_UNREADABLE), kMbIconStop);
    list->setCurrentIndex(-1);
    return;
  }
  // An index outside the list falls back to the first entry; with 140 entries, 200 or -1 becomes
  // 0.
  if (form_.timeZoneIndex < 0 || form_.timeZoneIndex >= list->count()) form_.timeZoneIndex = 0;
  // The name is read from the box at the settled index so the second UpdateData finds it by
  // prefix; an empty list leaves it empty.
  form_.timeZoneName = list->count() > 0 ? FromQt(list->itemText(form_.timeZoneIndex)) : std::string();
  // Clears the flag that the first UpdateData raised through textChanged.
  form_.ipChanged = false;
  form_.timeZoneChanged = false;
  // OK stays off until the user clicks, edits or chooses something.
  ui_->okButton->setEnabled(false);
  UpdateData(false);
}

void SettingsDialog::OnChangePassword() {
  // Takes every control into the form so changePassword holds the box's new state; this also
  // refreshes the SNTP flag the indicator reads.
  UpdateData(true);
  ui_->newPasswordEdit->setEnabled(form_.changePassword);
  ui_->confirmPasswordEdit->setEnabled(form_.changePassword);
  EnableOk();
}

void SettingsDialog::OnChangeUserName() {
  UpdateData(true);
  ui_->newUserIdEdit->setEnabled(form_.changeUserName);
  EnableOk();
}

void SettingsDialog::OnAddressChanged() {
  form_.ipChanged = true;
  EnableOk();
}

void SettingsDialog::OnTimeZoneChosen() {
  form_.timeZoneChanged = true;
  EnableOk();
}

void SettingsDialog::EnableOk() { ui_->okButton->setEnabled(true); }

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
  // The Latin-1 check comes first, so refused text never reaches the form.
  if (!TextsFitTheUnit()) return;
  UpdateData(true);
  // On a refusal the dialog stays open, with the form already holding the entered values.
  if (const SettingsCheck refused = ValidateSettings(form_)) {
    AppMessageBox(prompter_, refused->message, kMbIconStop);
    return;
  }
  // Without a user choice, the index OnInitDialog settled on is kept.
  if (form_.timeZoneChanged) form_.timeZoneIndex = ui_->timeZoneBox->currentIndex();
  UpdateData(true);
  accept();
}

}  // namespace corvane
