#include "firmware/ui/CFileDlg.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileSystemModel>

#include "ui/ScreenFit.h"

namespace corvane {

namespace {

// Qt's own file dialog names its parts but does not say what they do; a
// screen reader gets that from here.
void DescribeFileDialogParts(QFileDialog& dialog) {
  const struct {
    const char* name;
    const char* description;
  } parts[] = {
      {"lookInCombo", "The folder shown, and the folders above it."},
      {"backButton", "Goes back to the folder shown before."},
      {"forwardButton", "Goes forward to the folder shown next."},
      {"toParentButton", "Shows the folder above this one."},
      {"newFolderButton", "Makes a new folder here."},
      {"listModeButton", "Shows the files as a list of names."},
      {"detailModeButton", "Shows the files with their size, type and date."},
      {"sidebar", "Places and folders to go to at once."},
      {"listView", "The files and folders in the folder shown."},
      {"treeView", "The files and folders in the folder shown, with details."},
      {"fileNameEdit", "The name of the file to choose."},
      {"fileTypeCombo", "Which kinds of file are listed."},
  };
  for (const auto& part : parts) {
    if (auto* widget = dialog.findChild<QWidget*>(QLatin1String(part.name)))
      widget->setAccessibleDescription(QString::fromLatin1(part.description));
  }
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
    for (QAbstractButton* button : buttons->buttons()) {
      const bool accepts = buttons->buttonRole(button) == QDialogButtonBox::AcceptRole;
      button->setAccessibleDescription(accepts ? QStringLiteral("Takes the file named above.")
                                               : QStringLiteral("Closes this dialog without choosing a file."));
    }
  }
}

}  // namespace

CFileDlg::CFileDlg(bool openFileDialog, const char* defaultExt, const char* fileName, FileDialogChecks checks,
                   const char* filter, QWidget* parent)
    : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  KeepWithinScreen(this);
  setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  setFileMode(checks.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  setOption(QFileDialog::ReadOnly, false);
  setOption(QFileDialog::DontConfirmOverwrite, !checks.confirmOverwrite);
  if (defaultExt && *defaultExt) setDefaultSuffix(QString::fromLatin1(defaultExt));
  if (fileName && *fileName) selectFile(QFile::decodeName(fileName));

  if (filter) {
    // "Description|pattern|...||" becomes Qt's list of descriptions; the
    // patterns are kept beside them, because Qt would read "*.*" as "names
    // with a dot" where the user expects every file.
    const QStringList parts = QString::fromLatin1(filter).split(QLatin1Char('|'));
    QStringList descriptions;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
      if (parts[i].isEmpty()) break;
      descriptions << parts[i];
      patterns_ << parts[i + 1];
    }
    if (!descriptions.isEmpty()) {
      setNameFilters(descriptions);
      connect(this, &QFileDialog::filterSelected, this, &CFileDlg::UseNameFilter);
      selectNameFilter(descriptions.front());
      UseNameFilter(descriptions.front());
    }
  }
  // Last: the accept mode above makes the dialog's buttons anew.
  DescribeFileDialogParts(*this);
}

CFileDlg::~CFileDlg() = default;

void CFileDlg::UseNameFilter(const QString& filter) {
  const int index = nameFilters().indexOf(filter);
  if (index < 0 || index >= patterns_.size()) return;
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
  if (m_ofn.lCustData) SetControlText(kFileDialogOkButton, QString::fromLatin1(m_ofn.lCustData));
  return true;
}

bool CFileDlg::SetControlText(int id, const QString& text) {
  if (id != kFileDialogOkButton) return false;
  setLabelText(QFileDialog::Accept, text);
  return true;
}

std::string CFileDlg::GetPathName() const {
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return {};
  return QFile::encodeName(files.front()).toStdString();
}

}  // namespace corvane
