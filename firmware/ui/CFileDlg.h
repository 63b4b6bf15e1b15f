#pragma once
// The file-open dialog the firmware upgrade browses with: Qt's own file
// dialog (never the desktop's, so it looks and behaves the same everywhere
// and tests can drive it) with a caption for its OK button that the caller
// chooses.

#include <QFileDialog>

#include <string>

namespace corvane {

// What the caller may set before the dialog runs.
struct OpenFileOptions {
  const char* lpstrTitle = nullptr;  // window title; null keeps the default
  const char* lCustData = nullptr;   // text of the OK button; the caller must set it
};

// What the dialog itself insists on. The defaults are the file dialog's: a
// save dialog asks before it replaces a file, and any name is accepted, so
// whoever runs the dialog checks that the file is there.
struct FileDialogChecks {
  bool confirmOverwrite = true;  // save dialogs only
  bool fileMustExist = false;
};

// Control 1 of the dialog: its OK button.
inline constexpr int kFileDialogOkButton = 1;

class CFileDlg : public QFileDialog {
  Q_OBJECT
 public:
  // openFileDialog: open (true) or save. filter: pairs of description and
  // pattern, each ended by "|", the list by "||".
  CFileDlg(bool openFileDialog, const char* defaultExt = nullptr, const char* fileName = nullptr,
           FileDialogChecks checks = {}, const char* filter = nullptr, QWidget* parent = nullptr);
  ~CFileDlg() override;

  // Starts the dialog with the options set so far, then runs it modally.
  int DoModal();

  // The chosen file's full path, in the file system's encoding.
  std::string GetPathName() const;

  // Text of a control of the dialog; only control 1, the OK button, exists.
  bool SetControlText(int id, const QString& text);

  OpenFileOptions m_ofn;

 protected:
  virtual bool OnInitDialog();

 private:
  void UseNameFilter(const QString& filter);

  QStringList patterns_;  // the pattern behind each description, in order
};

}  // namespace corvane
