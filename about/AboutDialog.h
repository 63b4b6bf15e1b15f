#pragma once
// The About box: the tool's version line and the application icon.

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class AboutDialog;
}

namespace corvane {

class Session;
class Shell;

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  AboutDialog(Session& session, Shell& shell, QWidget* parent = nullptr);
  ~AboutDialog() override;

  // "CorvaneTools Version 2.00" and what follows it.
  static std::string VersionLine();

  std::string m_strVersion;

 private:
  void OnInitDialog();

  std::unique_ptr<Ui::AboutDialog> ui_;
  Session& session_;
  Shell& shell_;
};

}  // namespace corvane
