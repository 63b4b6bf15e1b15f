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
class QListWidget;
class QProgressBar;
class QPushButton;

namespace corvane {

class OperationRunner;

class FindUnitsDialog : public QDialog {
  Q_OBJECT

 public:
  // addresses: what to probe (host byte order); options: the scan's limits;
  // runner: where the scan runs.
  FindUnitsDialog(std::vector<uint32_t> addresses, DiscoveryOptions options, OperationRunner& runner,
                  QWidget* parent = nullptr);
  ~FindUnitsDialog() override;

  // The address the user chose (after accept), else empty.
  const std::string& ChosenAddress() const { return chosen_; }
  bool Scanning() const { return scanning_; }

  QListWidget* UnitList() const { return list_; }
  QProgressBar* Progress() const { return progress_; }
  QPushButton* UseButton() const { return use_; }
  QPushButton* CancelButton() const { return cancel_; }
  QLabel* StatusLabel() const { return status_; }

  // Cancel or close: a scan in progress stops at once.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Start();
  void OnProgress(size_t done, size_t total);
  void OnFinished(const std::vector<DiscoveredUnit>& found, bool cancelled);
  void OnUse();

  std::vector<uint32_t> addresses_;
  DiscoveryOptions options_;
  OperationRunner& runner_;
  bool scanning_ = false;
  bool started_ = false;
  std::vector<DiscoveredUnit> found_;
  std::string chosen_;

  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* use_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace corvane
