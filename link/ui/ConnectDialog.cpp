#include "link/ui/ConnectDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QShowEvent>

#include "session/Session.h"
#include "link/ui/FindUnitsDialog.h"
#include "ui/Bitmaps.h"
#include "ui/QtText.h"
#include "ui/ScreenFit.h"
#include "ui_ConnectDialog.h"

namespace corvane {

ConnectDialog::ConnectDialog(Session& session, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConnectDialog>()), session_(session) {
  ui_->setupUi(this);
  KeepWithinScreen(this);
  ui_->networkIcon->setPixmap(LoadIconResource(IDI_NETWORK).pixmap(32, 32));
  ui_->logOnIcon->setPixmap(LoadIconResource(IDI_LOGON).pixmap(32, 32));
  ui_->unitIcon->setPixmap(LoadIconResource(IDI_UNIT).pixmap(32, 32));
  // The fields take no more than the unit accepts.
  ui_->userNameEdit->setMaxLength(static_cast<int>(kCredentialLimit));
  ui_->passwordEdit->setMaxLength(static_cast<int>(kCredentialLimit));
  // The device list sits under the check it belongs to.
  deviceBox_ = new QComboBox(this);
  deviceBox_->setObjectName(QStringLiteral("PrivateNetworkDevice"));
  deviceBox_->setToolTip(LoadQString(IDS_DEVICE_TOOLTIP));
  ui_->fieldsLayout->addWidget(deviceBox_, 3, 1, 1, 2);
  deviceBox_->hide();
  // Made after the form: its place in the tab order is under its check.
  QWidget::setTabOrder(ui_->privateNetworkCheck, deviceBox_);
  QWidget::setTabOrder(deviceBox_, ui_->connectButton);
  connect(ui_->privateNetworkCheck, &QCheckBox::toggled, this, [this](bool checked) {
    // The device matters only for a switch onto the private network.
    deviceBox_->setEnabled(checked && !session_.PrivateNetworkActive());
  });
  connect(ui_->connectButton, &QPushButton::clicked, this, &ConnectDialog::OnOK);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->findButton, &QPushButton::clicked, this, &ConnectDialog::OnFind);
  ownAddresses_ = LocalIpv4Addresses;
}

ConnectDialog::~ConnectDialog() = default;

QComboBox* ConnectDialog::AddressBox() const { return ui_->addressBox; }
QLineEdit* ConnectDialog::UserNameEdit() const { return ui_->userNameEdit; }
QLineEdit* ConnectDialog::PasswordEdit() const { return ui_->passwordEdit; }
QCheckBox* ConnectDialog::PrivateNetworkCheck() const { return ui_->privateNetworkCheck; }
QPushButton* ConnectDialog::ConnectButton() const { return ui_->connectButton; }
QPushButton* ConnectDialog::CancelButton() const { return ui_->cancelButton; }
QPushButton* ConnectDialog::FindButton() const { return ui_->findButton; }

void ConnectDialog::SetFindScope(std::function<std::vector<uint32_t>()> ownAddresses, DiscoveryOptions options) {
  ownAddresses_ = std::move(ownAddresses);
  findOptions_ = options;
}

void ConnectDialog::OnFind() {
  FindUnitsDialog find(ProposedRanges(ownAddresses_()), findOptions_, session_.Runner(), this);
  if (find.exec() != QDialog::Accepted || find.ChosenAddress().empty()) return;
  QComboBox* box = ui_->addressBox;
  box->setEditText(ToQt(find.ChosenAddress()));
  box->setFocus();
}

void ConnectDialog::showEvent(QShowEvent* event) {
  // A window brought back by the desktop is not a new opening.
  if (!event->spontaneous()) OnInitDialog();
  QDialog::showEvent(event);
}

void ConnectDialog::reject() {
  closed_ = true;
  session_.Runner().CancelCurrent();
  QDialog::reject();
}

void ConnectDialog::OnInitDialog() {
  closed_ = false;
  const AddressBoxContents contents = session_.StartDialog();

  QComboBox* box = ui_->addressBox;
  box->clear();
  for (const std::string& entry : contents.entries) box->addItem(ToQt(entry));
  box->setCurrentIndex(contents.selected);
  box->setEditText(ToQt(contents.fieldText));

  // The check mirrors the Session's flag; it is shown only where the switch
  // can really happen (NetworkManager answers), so hidden, a connect never
  // asks for a switch.
  ui_->privateNetworkCheck->setChecked(session_.UsePrivateNetwork());
  ShowPrivateNetworkChoice(session_.PrivateNetworkOffered());

  // Credentials are typed afresh at every opening.
  ui_->userNameEdit->clear();
  ui_->passwordEdit->clear();
  box->setFocus();
  if (box->lineEdit()) box->lineEdit()->selectAll();
}

void ConnectDialog::ShowPrivateNetworkChoice(bool offered) {
  QCheckBox* check = ui_->privateNetworkCheck;
  deviceBox_->clear();
  check->setVisible(offered);
  deviceBox_->setVisible(offered);
  if (!offered) return;
  std::string error;
  const std::vector<NetDevice> devices = session_.GetHostAddresses()->Devices(&error);
  int selected = -1;
  for (const NetDevice& device : devices) {
    QString label = ToQt(device.name);
    if (device.defaultRoute) label += LoadQString(IDS_DEFAULT_ROUTE);
    deviceBox_->addItem(label, ToQt(device.name));
    const bool chosen = device.name == session_.PrivateNetworkDevice();
    if (chosen || (selected < 0 && device.defaultRoute)) selected = deviceBox_->count() - 1;
  }
  if (selected < 0 && deviceBox_->count() > 0) selected = 0;
  deviceBox_->setCurrentIndex(selected);
  deviceBox_->setEnabled(check->isChecked() && !session_.PrivateNetworkActive());
}

bool ConnectDialog::SaveControls() {
  const QString address = ui_->addressBox->currentText();
  const QString userName = ui_->userNameEdit->text();
  const QString password = ui_->passwordEdit->text();
  QWidget* offender = nullptr;
  if (!FitsLatin1(address)) {
    offender = ui_->addressBox;
  } else if (!FitsLatin1(userName)) {
    offender = ui_->userNameEdit;
  } else if (!FitsLatin1(password)) {
    offender = ui_->passwordEdit;
  }
  if (offender) {
    RefuseNotLatin1(session_.GetPrompter(), offender);
    return false;
  }
  if (deviceBox_->isVisible() && deviceBox_->currentIndex() >= 0) {
    session_.SetPrivateNetworkDevice(FromQt(deviceBox_->currentData().toString()));
  }
  entered_ = MakeLogOn(FromQt(address), FromQt(userName), FromQt(password), ui_->privateNetworkCheck->isChecked());
  return true;
}

void ConnectDialog::OnOK() {
  if (!SaveControls()) return;
  // Put back the text that is used, without a selection in it.
  ui_->addressBox->setEditText(ToQt(entered_.address));
  if (ui_->addressBox->lineEdit()) ui_->addressBox->lineEdit()->deselect();
  closed_ = false;
  const bool connected = session_.OnDialogOk(entered_);
  // Closed while the connect ran: the dialog has ended with Cancel, and a
  // connect that came through all the same is not kept.
  if (closed_) {
    if (connected) session_.Disconnect();
    return;
  }
  if (connected) accept();
}

}  // namespace corvane
