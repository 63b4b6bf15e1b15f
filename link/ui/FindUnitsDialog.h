#pragma once
// "Find...": which units answer on the PC's own networks. The scan runs on
// the session's runner like every other wait on the network, so it gets
// the same busy panel with its Cancel; its progress comes back through the
// runner's hand-off, in order. Cancel, Escape or closing the dialog stop
// the scan at once.

#include <QDialog>

#include <string>
#include <vector>

#include "unit/Discovery.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace corvane {

class OperationRunner;

class FindUnitsDialog : public QDialog {
  Q_OBJECT

 public:
  // ranges: what the dialog proposes to search (the user may edit them;
  // nothing is sent before Search); options: the scan's limits; runner:
  // where the scan runs.
  FindUnitsDialog(std::vector<std::string> ranges, DiscoveryOptions options, OperationRunner& runner,
                  QWidget* parent = nullptr);
  ~FindUnitsDialog() override;

  // The address the user chose (after accept), else empty.
  const std::string& ChosenAddress() const { return chosen_; }
  bool Scanning() const { return scanning_; }

  QListWidget* UnitList() const { return list_; }
  QProgressBar* Progress() const { return progress_; }
  QPushButton* UseButton() const { return use_; }
  QPushButton* SearchButton() const { return search_; }
  QLineEdit* RangeEdit() const { return ranges_; }
  QPushButton* CancelButton() const { return cancel_; }
  QLabel* StatusLabel() const { return status_; }

  // Cancel or close: a scan in progress stops at once.
  void reject() override;

 protected:
 private:
  void OnSearch();
  void OnProgress(size_t done, size_t total);
  void OnFound(const DiscoveredUnit& unit);
  void OnFinished(size_t found, bool cancelled, const QString& searched);
  void OnUse();

  DiscoveryOptions options_;
  OperationRunner& runner_;
  bool scanning_ = false;
  std::string chosen_;

  QLineEdit* ranges_ = nullptr;
  QPushButton* search_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* use_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace corvane
