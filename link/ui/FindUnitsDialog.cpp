#include "link/ui/FindUnitsDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/QtText.h"
#include "unit/OperationRunner.h"

namespace corvane {

namespace {

QString VersionText(const DiscoveredUnit& unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%02x%s", unit.version >> 8, unit.version & 0xFF,
                unit.newer ? " (newer than this tool)" : "");
  return QString::fromLatin1(text);
}

}  // namespace

FindUnitsDialog::FindUnitsDialog(std::vector<uint32_t> addresses, DiscoveryOptions options, OperationRunner& runner,
                                 QWidget* parent)
    : QDialog(parent), addresses_(std::move(addresses)), options_(options), runner_(runner) {
  setWindowTitle(QStringLiteral("Find Corvane Units"));
  auto* layout = new QVBoxLayout(this);
  status_ = new QLabel(this);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, static_cast<int>(addresses_.size()));
  progress_->setValue(0);
  list_ = new QListWidget(this);
  list_->setMinimumWidth(320);
  // An empty list has nothing to draw the focus on; it takes the focus
  // only once it holds a unit.
  list_->setFocusPolicy(Qt::NoFocus);
  auto* buttons = new QHBoxLayout;
  use_ = new QPushButton(QStringLiteral("&Use Address"), this);
  use_->setEnabled(false);
  use_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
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
}

FindUnitsDialog::~FindUnitsDialog() = default;

void FindUnitsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The scan waits in an event loop of its own, so it starts once the
  // dialog is up rather than inside its show. The busy panel's Cancel stops
  // it; the dialog's own buttons wait till then.
  if (!started_) {
    started_ = true;
    scanning_ = true;
    cancel_->setEnabled(false);
    QTimer::singleShot(0, this, &FindUnitsDialog::Start);
  }
}

void FindUnitsDialog::Start() {
  if (!isVisible()) {  // closed before the scan began
    scanning_ = false;
    return;
  }
  status_->setText(QStringLiteral("Looking for units on %1 addresses...").arg(addresses_.size()));
  std::vector<DiscoveredUnit> found;
  bool cancelled = false;
  runner_.SetBusyText("Looking for Corvane units...");
  const bool ran = runner_.Run([&](const CancelToken& cancel) {
    size_t shown = 0;
    found = DiscoverUnits(addresses_, options_, &cancel, [&](size_t done, size_t total) {
      // A step of the bar at a time, not a call per address.
      if (done != total && done - shown < total / 100 + 1) return;
      shown = done;
      runner_.Post([this, done, total] { OnProgress(done, total); });
    });
    cancelled = cancel.Cancelled();
  });
  OnFinished(found, !ran || cancelled || runner_.LastRunCancelled());
}

void FindUnitsDialog::OnProgress(size_t done, size_t total) {
  progress_->setMaximum(static_cast<int>(total));
  progress_->setValue(static_cast<int>(done));
}

void FindUnitsDialog::OnFinished(const std::vector<DiscoveredUnit>& found, bool cancelled) {
  scanning_ = false;
  cancel_->setEnabled(true);
  found_ = found;
  progress_->setValue(progress_->maximum());
  for (const DiscoveredUnit& unit : found_) {
    auto* item = new QListWidgetItem(ToQt(unit.address) + QStringLiteral("    ") + VersionText(unit), list_);
    item->setData(Qt::UserRole, ToQt(unit.address));
  }
  const QString count = found_.size() == 1 ? QStringLiteral("1 unit") : QStringLiteral("%1 units").arg(found_.size());
  status_->setText(cancelled ? QStringLiteral("Stopped: %1 found so far.").arg(count)
                             : QStringLiteral("%1 found.").arg(count));
  cancel_->setText(QStringLiteral("&Close"));
  cancel_->setAccessibleName(QStringLiteral("Close"));
  cancel_->setAccessibleDescription(QStringLiteral("Closes this dialog without choosing."));
  if (!found_.empty()) {
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setCurrentRow(0);
    list_->setFocus(Qt::OtherFocusReason);
  } else {
    cancel_->setFocus(Qt::OtherFocusReason);
  }
}

void FindUnitsDialog::OnUse() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  chosen_ = FromQt(selected.front()->data(Qt::UserRole).toString());
  accept();
}

void FindUnitsDialog::reject() {
  // Closing during the scan stops it; the dialog closes either way.
  if (scanning_) runner_.CancelCurrent();
  QDialog::reject();
}

}  // namespace corvane
