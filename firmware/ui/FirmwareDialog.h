#pragma once
// "Firmware Upgrade": the user types or browses to one member of the
// firmware package; OK closes the dialog only for a member that passes its
// test. After OK, m_strPath holds the accepted path as typed or picked.

#include <QDialog>

#include <memory>
#include <string>

class QLineEdit;
class QPushButton;

namespace Ui {
class FirmwareDialog;
}

namespace corvane {

class Prompter;

class FirmwareDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FirmwareDialog(Prompter& prompter, QWidget* parent = nullptr);
  ~FirmwareDialog() override;

  int DoModal();

  // save: the edit box into m_strPath; otherwise m_strPath into the edit box.
  void UpdateData(bool save);

  QPushButton* OkButton() const;
  QPushButton* CancelButton() const;
  QPushButton* BrowseButton() const;

  QLineEdit* m_editPath = nullptr;  // control 1014
  std::string m_strPath;            // its text, in the file system's encoding

 public slots:
  void OnBrowse();
  void OnOK();

 private:
  std::unique_ptr<Ui::FirmwareDialog> ui_;
  Prompter& prompter_;
};

}  // namespace corvane
