#include "link/ui/FindUnitsDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/QtText.h"
#include "unit/Handoff.h"

namespace corvane {

namespace {

QString VersionText(const DiscoveredUnit& unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%02x%s", unit.version >> 8, unit.version & 0xFF,
                unit.newer ? " (newer than this tool)" : "");
  return QString::fromLatin1(text);
}

}  // namespace

FindUnitsDialog::FindUnitsDialog(std::vector<uint32_t> addresses, DiscoveryOptions options, QWidget* parent)
    : QDialog(parent), addresses_(std::move(addresses)), options_(options) {
  setWindowTitle(QStringLiteral("Find Corvane Units"));
  auto* layout = new QVBoxLayout(this);
  status_ = new QLabel(this);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, static_cast<int>(addresses_.size()));
  progress_->setValue(0);
  list_ = new QListWidget(this);
  list_->setMinimumWidth(320);
  auto* buttons = new QHBoxLayout;
  use_ = new QPushButton(QStringLiteral("Use Address"), this);
  use_->setEnabled(false);
  use_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addStretch();
  buttons->addWidget(use_);
  buttons->addWidget(cancel_);
  // What a screen reader says of each part.
  status_->setAccessibleName(QStringLiteral("Search state"));
  status_->setAccessibleDescription(QStringLiteral("How far the search has come and how many units answered."));
  progress_->setObjectName(QStringLiteral("scanProgress"));
  progress_->setAccessibleName(QStringLiteral("Addresses tried"));
  progress_->setAccessibleDescription(QStringLiteral("The share of the addresses asked so far."));
  list_->setObjectName(QStringLiteral("unitList"));
  list_->setAccessibleName(QStringLiteral("Units found"));
  list_->setAccessibleDescription(
      QStringLiteral("The units that answered, with their versions. Choose one to use its address."));
  use_->setObjectName(QStringLiteral("useButton"));
  use_->setAccessibleName(QStringLiteral("Use Address"));
  use_->setAccessibleDescription(QStringLiteral("Puts the chosen unit's address into the connection dialog."));
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAccessibleName(QStringLiteral("Cancel"));
  cancel_->setAccessibleDescription(QStringLiteral("Stops the search and closes this dialog without choosing."));
  layout->addWidget(status_);
  layout->addWidget(progress_);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { use_->setEnabled(!list_->selectedItems().isEmpty()); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnUse(); });
  connect(use_, &QPushButton::clicked, this, &FindUnitsDialog::OnUse);
  connect(cancel_, &QPushButton::clicked, this, &FindUnitsDialog::reject);

  // The worker's calls wait in the queue until the window's thread drains
  // it; a queued call on this dialog does that, and is dropped with it. Only
  // the worker wakes, and the dialog ends the worker before it goes.
  handoff_ = std::make_shared<Handoff>([this] {
    QMetaObject::invokeMethod(
        this, [this] { handoff_->Drain(); }, Qt::QueuedConnection);
  });
}

FindUnitsDialog::~FindUnitsDialog() { StopScan(); }

void FindUnitsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!started_) Start();
}

void FindUnitsDialog::Start() {
  started_ = true;
  scanning_ = true;
  status_->setText(QStringLiteral("Looking for units on %1 addresses...").arg(addresses_.size()));
  token_ = std::make_unique<CancelToken>();
  std::shared_ptr<Handoff> handoff = handoff_;
  const CancelToken* token = token_.get();
  worker_ = std::thread([this, handoff, token, addresses = addresses_, options = options_] {
    size_t shown = 0;
    const std::vector<DiscoveredUnit> found = DiscoverUnits(addresses, options, token, [&](size_t done, size_t total) {
      // A step of the bar at a time, not a call per address.
      if (done != total && done - shown < total / 100 + 1) return;
      shown = done;
      handoff->Post([this, done, total] { OnProgress(done, total); });
    });
    const bool cancelled = token->Cancelled();
    handoff->Post([this, found, cancelled] { OnFinished(found, cancelled); });
  });
}

// Ends the scan at once and waits for its thread, which a cancel wakes.
void FindUnitsDialog::StopScan() {
  if (token_) token_->Cancel();
  if (worker_.joinable()) worker_.join();
  scanning_ = false;
}

void FindUnitsDialog::OnProgress(size_t done, size_t total) {
  progress_->setMaximum(static_cast<int>(total));
  progress_->setValue(static_cast<int>(done));
}

void FindUnitsDialog::OnFinished(const std::vector<DiscoveredUnit>& found, bool cancelled) {
  if (worker_.joinable()) worker_.join();
  scanning_ = false;
  found_ = found;
  progress_->setValue(progress_->maximum());
  for (const DiscoveredUnit& unit : found_) {
    auto* item = new QListWidgetItem(ToQt(unit.address) + QStringLiteral("    ") + VersionText(unit), list_);
    item->setData(Qt::UserRole, ToQt(unit.address));
  }
  if (!found_.empty()) list_->setCurrentRow(0);
  const QString count = found_.size() == 1 ? QStringLiteral("1 unit") : QStringLiteral("%1 units").arg(found_.size());
  status_->setText(cancelled ? QStringLiteral("Stopped: %1 found so far.").arg(count)
                             : QStringLiteral("%1 found.").arg(count));
  cancel_->setText(QStringLiteral("Close"));
}

void FindUnitsDialog::OnUse() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  chosen_ = FromQt(selected.front()->data(Qt::UserRole).toString());
  StopScan();
  accept();
}

void FindUnitsDialog::reject() {
  // Cancel during the scan stops it; the dialog closes either way.
  StopScan();
  QDialog::reject();
}

}  // namespace corvane
