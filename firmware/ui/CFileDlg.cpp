/*
 * Builds Qt's widget-based file dialog from an open/save flag, the checks and a "|"-separated
 * filter, and keeps each description's pattern so that choosing a filter sets the view's model
 * directly. DoModal applies the title and OK caption from m_ofn just before exec, so m_ofn must be
 * filled between construction and DoModal. Screen-reader descriptions are attached by object name
 * once the dialog's buttons exist.
 */
#include "firmware/ui/CFileDlg.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileSystemModel>

#include "ui/QtText.h"
#include "ui/ScreenFit.h"

namespace corvane {

namespace {

// Qt's own file dialog names its parts but does not say what they do; a
// screen reader gets that from here.
void DescribeFileDialogParts(QFileDialog& dialog) {
  // Object names of the widget dialog's parts; a name that is not found is skipped.
  const struct {
    const char* name;
    StringId description;
  } parts[] = {
      {"lookInCombo", IDS_FILE_DIALOG_LOOK_IN},
      {"backButton", IDS_FILE_DIALOG_BACK},
      {"forwardButton", IDS_FILE_DIALOG_FORWARD},
      {"toParentButton", IDS_FILE_DIALOG_TO_PARENT},
      {"newFolderButton", IDS_FILE_DIALOG_NEW_FOLDER},
      {"listModeButton", IDS_FILE_DIALOG_LIST_MODE},
      {"detailModeButton", IDS_FILE_DIALOG_DETAIL_MODE},
      {"sidebar", IDS_FILE_DIALOG_SIDEBAR},
      {"listView", IDS_FILE_DIALOG_LIST},
      {"treeView", IDS_FILE_DIALOG_TREE},
      {"fileNameEdit", IDS_FILE_DIALOG_FILE_NAME},
      {"fileTypeCombo", IDS_FILE_DIALOG_FILE_TYPE},
  };
  for (const auto& part : parts) {
    if (auto* widget = dialog.findChild<QWidget*>(QLatin1String(part.name)))
      widget->setAccessibleDescription(LoadQString(part.description));
  }
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
    for (QAbstractButton* button : buttons->buttons()) {
      // Every button that is not in the accept role gets the reject description.
      const bool accepts = buttons->buttonRole(button) == QDialogButtonBox::AcceptRole;
      button->setAccessibleDescription(LoadQString(accepts ? IDS_FILE_DIALOG_ACCEPT : IDS_FILE_DIALOG_REJECT));
    }
  }
}

}  // namespace

CFileDlg::CFileDlg(bool openFileDialog, const char* defaultExt, const char* fileName, FileDialogChecks checks,
                   const char* filter, QWidget* parent)
    : QFileDialog(parent) {
  // The name lookups below and UseNameFilter's model lookup need the widget dialog's children,
  // which the native dialog does not provide.
  setOption(QFileDialog::DontUseNativeDialog, true);
  KeepWithinScreen(this);
  setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  setFileMode(checks.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  setOption(QFileDialog::ReadOnly, false);
  // The Qt option is the negation of the check, hence the "!".
  setOption(QFileDialog::DontConfirmOverwrite, !checks.confirmOverwrite);
  if (defaultExt && *defaultExt) setDefaultSuffix(QString::fromLatin1(defaultExt));
  if (fileName && *fileName) selectFile(QFile::decodeName(fileName));

  if (filter) {
    // "Description|pattern|...||" becomes Qt's list of descriptions; the
    // patterns are kept beside them, because Qt would read "*.*" as "names
    // with a dot" where the user expects every file.
    const QStringList parts = QString::fromLatin1(filter).split(QLatin1Char('|'));
    QStringList descriptions;
    // Example: "Firmware|*.pkg|All files|*.*||" splits into six parts; pairs at 0 and 2 are kept,
    // and at i = 4 the empty part stops the loop.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
      if (parts[i].isEmpty()) break;
      descriptions << parts[i];
      patterns_ << parts[i + 1];
    }
    if (!descriptions.isEmpty()) {
      setNameFilters(descriptions);
      connect(this, &QFileDialog::filterSelected, this, &CFileDlg::UseNameFilter);
      selectNameFilter(descriptions.front());
      // Applies the first pair's patterns at once instead of waiting for a filter to be chosen.
      UseNameFilter(descriptions.front());
    }
  }
  // Last: the accept mode above makes the dialog's buttons anew.
  DescribeFileDialogParts(*this);
}

CFileDlg::~CFileDlg() = default;

void CFileDlg::UseNameFilter(const QString& filter) {
  const int index = nameFilters().indexOf(filter);
  // An unknown description, or one with no stored pattern, leaves the model's filter as it was.
  if (index < 0 || index >= patterns_.size()) return;
  // "*.c; *.h" gives "*.c" and " *.h", trimmed below; empty pieces from ";;" are dropped.
  QStringList patterns = patterns_[index].split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (QString& pattern : patterns) {
    pattern = pattern.trimmed();
    if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
  }
  // The view's model takes the real patterns; the list keeps the texts.
  if (auto* model = findChild<QFileSystemModel*>()) model->setNameFilters(patterns);
}

int CFileDlg::DoModal() {
  OnInitDialog();
  return exec();
}

bool CFileDlg::OnInitDialog() {
  if (m_ofn.lpstrTitle) setWindowTitle(QString::fromLatin1(m_ofn.lpstrTitle));
  // A null caption keeps Qt's own text for the OK button.
  if (m_ofn.lCustData) SetControlText(kFileDialogOkButton, QString::fromLatin1(m_ofn.lCustData));
  return true;
}

bool CFileDlg::SetControlText(int id, const QString& text) {
  // Any other id changes nothing and reports false.
  if (id != kFileDialogOkButton) return false;
  setLabelText(QFileDialog::Accept, text);
  return true;
}

std::string CFileDlg::GetPathName() const {
  const QStringList files = selectedFiles();
  // An empty string when nothing is selected.
  if (files.isEmpty()) return {};
  // encodeName gives the file system's bytes, the counterpart of decodeName in the constructor.
  return QFile::encodeName(files.front()).toStdString();
}

}  // namespace corvane
