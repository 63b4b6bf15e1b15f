#include "firmware/ui/FirmwareDialog.h"

#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "firmware/FirmwarePackage.h"
#include "firmware/ui/CFileDlg.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"
#include "ui/DialogUnits.h"
#include "ui/QtText.h"
#include "ui/ScreenFit.h"
#include "ui_FirmwareDialog.h"

namespace corvane {

FirmwareDialog::FirmwareDialog(Prompter& prompter, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FirmwareDialog>()), prompter_(prompter) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  PlaceFormControls(*this);
  KeepWithinScreen(this, [this] { PlaceFormControls(*this); });
  m_editPath = ui_->pathEdit;
  ui_->driveIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(32, 32));
  ui_->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32));

  connect(ui_->browseButton, &QPushButton::clicked, this, &FirmwareDialog::OnBrowse);
  connect(ui_->okButton, &QPushButton::clicked, this, &FirmwareDialog::OnOK);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

FirmwareDialog::~FirmwareDialog() = default;

int FirmwareDialog::DoModal() {
  UpdateData(false);
  return exec();
}

QPushButton* FirmwareDialog::OkButton() const { return ui_->okButton; }
QPushButton* FirmwareDialog::CancelButton() const { return ui_->cancelButton; }
QPushButton* FirmwareDialog::BrowseButton() const { return ui_->browseButton; }

void FirmwareDialog::UpdateData(bool save) {
  // Paths go to and from the file system as its own bytes; they are never
  // sent to the unit as they stand.
  if (save) {
    m_strPath = QFile::encodeName(m_editPath->text()).toStdString();
  } else {
    m_editPath->setText(QFile::decodeName(QByteArray::fromStdString(m_strPath)));
  }
}

void FirmwareDialog::OnBrowse() {
  // The file dialog's own checks: it does not insist that the file exists;
  // the check below does, with the dialog's own message.
  CFileDlg dialog(true, nullptr, nullptr, FileDialogChecks{}, LoadStringById(IDS_BROWSE_FILTER), nullptr);
  dialog.m_ofn.lpstrTitle = LoadStringById(IDS_BROWSE_TITLE);
  dialog.m_ofn.lCustData = LoadStringById(IDS_BROWSE_OK);
  if (dialog.DoModal() != QDialog::Accepted) return;

  const std::string chosen = dialog.GetPathName();
  m_strPath = chosen;
  if (!PathExists(chosen)) {
    // Shown as the user sees the path, not as the file system spells it.
    AppMessageBox(prompter_, CannotFindText(FromQt(QFile::decodeName(QByteArray::fromStdString(chosen)))), kMbIconStop);
    return;
  }
  UpdateData(false);
}

void FirmwareDialog::OnOK() {
  UpdateData(true);
  // A path that leads nowhere is named as missing, not as a bad file.
  if (!m_strPath.empty() && !PathExists(m_strPath)) {
    QString text = QString::fromLatin1(LoadStringById(IDS_FIRMWARE_FILE_MISSING));
    text.replace(QStringLiteral("%s"), m_editPath->text());
    AppMessageBox(prompter_, FromQt(text), kMbIconStop);
    return;
  }
  const PackageCheck check = CheckPackageMember(m_strPath);
  if (!check.accepted) {
    AppMessageBox(prompter_, check.message, kMbIconStop);
    return;
  }
  UpdateData(true);
  accept();
}

}  // namespace corvane
