#pragma once
// "Find...": which units answer on the PC's own networks. The scan runs on
// a worker thread; its progress and its findings come back through the
// hand-off queue, in order, so the window's thread never waits on the
// network. Cancel stops the scan at once.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Cancel.h"
#include "unit/Discovery.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace corvane {

class Handoff;

class FindUnitsDialog : public QDialog {
  Q_OBJECT

 public:
  // addresses: what to probe (host byte order); options: the scan's limits.
  FindUnitsDialog(std::vector<uint32_t> addresses, DiscoveryOptions options, QWidget* parent = nullptr);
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
  void StopScan();
  void OnProgress(size_t done, size_t total);
  void OnFinished(const std::vector<DiscoveredUnit>& found, bool cancelled);
  void OnUse();

  std::vector<uint32_t> addresses_;
  DiscoveryOptions options_;
  std::shared_ptr<Handoff> handoff_;
  std::unique_ptr<CancelToken> token_;
  std::thread worker_;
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
