#pragma once
// "About CorvaneTools": the tool's version line, the icon, the web link and,
// when a unit answers, its status in the group "About the Corvane unit".
// The status is asked for once, while the box starts; a unit that is not
// connected or does not answer only hides the group, it is never reported.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QCursor;
class QLabel;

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

  // Starts the box (status query included) and runs it modally.
  int DoModal();

  // Dialog start; DoModal runs it. Public so tests can look at the box
  // before it runs.
  void OnInitDialog();

  // Asks the unit for its five status items and fills the texts; false
  // when not connected or any exchange failed. Shows nothing.
  bool QueryUnitStatus();

  // save: controls to members; otherwise members to controls.
  void UpdateData(bool save);

  // The ten controls of the status panel, in the order they are shown or hidden.
  std::vector<QWidget*> PanelControls() const;

  // The template's fixed one-line texts (the link's lead-in and the four labels).
  std::vector<QLabel*> OneLineCaptions() const;

  // Converts a rectangle in dialog units with this box's font.
  QRect DialogUnitsToPixels(const QRect& units) const;

  // The texts the box shows, one per label.
  std::string versionText;
  std::string descriptionText;
  std::string memoryText;
  std::string startupTimeText;
  std::string freeStorageText;
  std::string unmergedFilesText;

 private slots:
  void OnWebLink();

 private:
  void PlaceControls();

  std::unique_ptr<Ui::AboutDialog> ui_;
  Session& session_;
  Shell& shell_;
  const QCursor* handCursor_ = nullptr;
};

}  // namespace corvane
