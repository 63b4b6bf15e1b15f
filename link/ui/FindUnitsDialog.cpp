/*
 * Lets the user check or edit the proposed address ranges, then scans them for units and returns
 * the address the user picks. OnSearch parses the range text into addresses and runs DiscoverUnits
 * through the OperationRunner with its cancel token. Progress and each answering unit are handed
 * back through runner_.Post to OnProgress and OnFound. OnFound keeps the list in address order,
 * and OnFinished re-enables the controls and reports the outcome once Run has returned. scanning_
 * is the shared flag: it blocks a second search, keeps late found-messages from overwriting the
 * status, and lets reject cancel a scan under way.
 */
#include "link/ui/FindUnitsDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/QtText.h"
#include "unit/OperationRunner.h"

namespace corvane {

namespace {

// The high byte is printed as a decimal major number and the low byte as two hex digits, so 0x0201
// gives "2.01". The newer-unit text is appended when the unit is flagged, and snprintf cuts the
// text off at the 48-byte buffer.
QString VersionText(const DiscoveredUnit& unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%02x%s", unit.version >> 8, unit.version & 0xFF,
                unit.newer ? LoadStringById(IDS_FIND_NEWER) : "");
  return QString::fromLatin1(text);
}

// The parsed value serves only as a sort key. Text that does not parse keys as 0, so it sorts
// ahead of every parsed address.
quint32 Ipv4Key(const std::string& dotted) {
  uint32_t address = 0;
  return ParseDottedAddress(dotted, &address) ? address : 0;
}

}  // namespace

FindUnitsDialog::FindUnitsDialog(std::vector<std::string> ranges, DiscoveryOptions options, OperationRunner& runner,
                                 QWidget* parent)
    : QDialog(parent), options_(options), runner_(runner) {
  setWindowTitle(LoadQString(IDS_FIND_TITLE));
  QStringList proposed;
  for (const std::string& range : ranges) proposed << ToQt(range);
  auto* layout = new QVBoxLayout(this);
  // Nothing is sent before the user has seen, and may change, where.
  auto* rangeRow = new QHBoxLayout;
  auto* rangeLabel = new QLabel(LoadQString(IDS_FIND_RANGES_LABEL), this);
  ranges_ = new QLineEdit(proposed.join(QStringLiteral(", ")), this);
  ranges_->setMinimumWidth(280);
  ranges_->setPlaceholderText(LoadQString(IDS_FIND_RANGES_PLACEHOLDER));
  rangeLabel->setBuddy(ranges_);
  search_ = new QPushButton(LoadQString(IDS_FIND_SEARCH_BUTTON), this);
  rangeRow->addWidget(rangeLabel);
  rangeRow->addWidget(ranges_, 1);
  rangeRow->addWidget(search_);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  // With no proposed range there is nothing to scan, so the status says there is no network
  // instead of inviting a search.
  status_->setText(LoadQString(proposed.isEmpty() ? IDS_FIND_NO_NETWORK : IDS_FIND_PRESS_SEARCH));
  progress_ = new QProgressBar(this);
  // A range of 0..1 at value 0 shows an empty bar until OnSearch sets the real range.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  list_ = new QListWidget(this);
  list_->setMinimumWidth(320);
  // An empty list has nothing to draw the focus on; it takes the focus
  // only once it holds a unit.
  list_->setFocusPolicy(Qt::NoFocus);
  auto* buttons = new QHBoxLayout;
  use_ = new QPushButton(LoadQString(IDS_FIND_USE_BUTTON), this);
  use_->setEnabled(false);
  // Search is the default button at first, so Enter in the range field starts a scan.
  search_->setDefault(true);
  cancel_ = new QPushButton(LoadQString(IDS_FIND_CANCEL_BUTTON), this);
  buttons->addStretch();
  buttons->addWidget(use_);
  buttons->addWidget(cancel_);
  // What a screen reader says of each part.
  ranges_->setObjectName(QStringLiteral("rangeEdit"));
  ranges_->setAccessibleName(LoadQString(IDS_FIND_RANGES_NAME));
  ranges_->setAccessibleDescription(LoadQString(IDS_FIND_RANGES_DESCRIPTION));
  search_->setObjectName(QStringLiteral("searchButton"));
  search_->setAccessibleName(LoadQString(IDS_FIND_SEARCH_NAME));
  search_->setAccessibleDescription(LoadQString(IDS_FIND_SEARCH_DESCRIPTION));
  status_->setAccessibleName(LoadQString(IDS_FIND_STATE_NAME));
  status_->setAccessibleDescription(LoadQString(IDS_FIND_STATE_DESCRIPTION));
  progress_->setObjectName(QStringLiteral("scanProgress"));
  progress_->setAccessibleName(LoadQString(IDS_FIND_PROGRESS_NAME));
  progress_->setAccessibleDescription(LoadQString(IDS_FIND_PROGRESS_DESCRIPTION));
  list_->setObjectName(QStringLiteral("unitList"));
  list_->setAccessibleName(LoadQString(IDS_FIND_LIST_NAME));
  list_->setAccessibleDescription(LoadQString(IDS_FIND_LIST_DESCRIPTION));
  use_->setObjectName(QStringLiteral("useButton"));
  use_->setAccessibleName(LoadQString(IDS_FIND_USE_NAME));
  use_->setAccessibleDescription(LoadQString(IDS_FIND_USE_DESCRIPTION));
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAccessibleName(LoadQString(IDS_CANCEL));
  cancel_->setAccessibleDescription(LoadQString(IDS_FIND_CANCEL_DESCRIPTION));
  layout->addLayout(rangeRow);
  layout->addWidget(status_);
  layout->addWidget(progress_);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  // Use is enabled only while some item is selected.
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { use_->setEnabled(!list_->selectedItems().isEmpty()); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnUse(); });
  connect(use_, &QPushButton::clicked, this, &FindUnitsDialog::OnUse);
  connect(search_, &QPushButton::clicked, this, &FindUnitsDialog::OnSearch);
  connect(cancel_, &QPushButton::clicked, this, &FindUnitsDialog::reject);
}

FindUnitsDialog::~FindUnitsDialog() = default;

void FindUnitsDialog::OnSearch() {
  // Refuses a second scan while one is running.
  if (scanning_) return;
  std::vector<std::string> texts;
  // The parts are separated by commas and/or whitespace, and empty parts are dropped. For example,
  // "a, b  c" gives the three texts a, b and c.
  for (const QString& part : ranges_->text().split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
    texts.push_back(FromQt(part));
  std::vector<uint32_t> addresses;
  std::string error;
  // On a bad range, the error goes in the status, focus returns to the field and nothing is sent.
  if (!ParseAddressRanges(texts, &addresses, &error)) {
    status_->setText(ToQt(error));
    ranges_->setFocus(Qt::OtherFocusReason);
    return;
  }
  QStringList searched;
  for (const std::string& text : texts) searched << ToQt(text);
  const QString where = searched.join(QStringLiteral(", "));

  list_->clear();
  list_->setFocusPolicy(Qt::NoFocus);
  use_->setEnabled(false);
  // The bar counts addresses: one step per address to probe.
  progress_->setRange(0, static_cast<int>(addresses.size()));
  progress_->setValue(0);
  status_->setText(LoadQString(IDS_FIND_LOOKING).arg(where).arg(addresses.size()));
  // The busy panel's Cancel stops the scan; the dialog's own buttons wait till then.
  scanning_ = true;
  cancel_->setEnabled(false);
  search_->setEnabled(false);
  ranges_->setEnabled(false);
  size_t found = 0;
  bool cancelled = false;
  runner_.SetBusyText(LoadStringById(IDS_FIND_BUSY));
  // found and cancelled are captured by reference. They are read only after Run returns.
  const bool ran = runner_.Run([&](const CancelToken& cancel) {
    size_t shown = 0;
    found = DiscoverUnits(
                addresses, options_, &cancel,
                [&](size_t done, size_t total) {
                  // A step of the bar at a time, not a call per address.
                  if (done != total && done - shown < total / 100 + 1) return;
                  shown = done;
                  // done and total are captured by value, since the callback's arguments are gone
                  // by the time the post runs.
                  runner_.Post([this, done, total] { OnProgress(done, total); });
                },
                // Each unit shows the moment it answers.
                [this](const DiscoveredUnit& unit) { runner_.Post([this, unit] { OnFound(unit); }); })
                .size();
    cancelled = cancel.Cancelled();
  });
  // The scan counts as stopped if Run reports failure, the token was cancelled, or the runner says
  // its last run was cancelled.
  OnFinished(found, !ran || cancelled || runner_.LastRunCancelled(), where);
}

void FindUnitsDialog::OnProgress(size_t done, size_t total) {
  // The maximum is set again from the report's total each time.
  progress_->setMaximum(static_cast<int>(total));
  progress_->setValue(static_cast<int>(done));
}

void FindUnitsDialog::OnFound(const DiscoveredUnit& unit) {
  auto* item = new QListWidgetItem(ToQt(unit.address) + QStringLiteral("    ") + VersionText(unit));
  item->setData(Qt::UserRole, ToQt(unit.address));
  // In address order, whatever order they answer in.
  const quint32 key = Ipv4Key(unit.address);
  int row = 0;
  while (row < list_->count() && Ipv4Key(FromQt(list_->item(row)->data(Qt::UserRole).toString())) < key) ++row;
  list_->insertItem(row, item);
  // A unit posted after the scan has finished is still listed, but the final status from
  // OnFinished is kept.
  if (!scanning_) return;
  status_->setText(list_->count() == 1 ? LoadQString(IDS_FIND_ONE_SO_FAR)
                                       : LoadQString(IDS_FIND_MANY_SO_FAR).arg(list_->count()));
}

void FindUnitsDialog::OnFinished(size_t found, bool cancelled, const QString& searched) {
  scanning_ = false;
  cancel_->setEnabled(true);
  search_->setEnabled(true);
  ranges_->setEnabled(true);
  // A stopped scan leaves the bar where it stopped. A finished one fills it.
  if (!cancelled) progress_->setValue(progress_->maximum());
  const QString count = found == 1 ? LoadQString(IDS_FIND_ONE_UNIT) : LoadQString(IDS_FIND_UNITS).arg(found);
  if (cancelled) {
    status_->setText(LoadQString(IDS_FIND_STOPPED).arg(count));
  } else if (found == 0) {
    status_->setText(LoadQString(IDS_FIND_NONE).arg(searched));
  } else {
    status_->setText(LoadQString(IDS_FIND_FOUND).arg(count));
  }
  // Once a scan has ended, the Cancel button acts as Close, so its text and accessible texts
  // change to match.
  cancel_->setText(LoadQString(IDS_FIND_CLOSE_BUTTON));
  cancel_->setAccessibleName(LoadQString(IDS_FIND_CLOSE_NAME));
  cancel_->setAccessibleDescription(LoadQString(IDS_FIND_CLOSE_DESCRIPTION));
  // With units found, the first is current and focused and Use becomes the default. Otherwise
  // Search is the default again and focus goes to Close.
  if (list_->count() > 0) {
    use_->setDefault(true);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setCurrentRow(0);
    list_->setFocus(Qt::OtherFocusReason);
  } else {
    search_->setDefault(true);
    cancel_->setFocus(Qt::OtherFocusReason);
  }
}

void FindUnitsDialog::OnUse() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  // Takes the stored address of the first selected item, not its label, which also holds the
  // version.
  chosen_ = FromQt(selected.front()->data(Qt::UserRole).toString());
  accept();
}

void FindUnitsDialog::reject() {
  // Closing during the scan stops it; the dialog closes either way.
  if (scanning_) runner_.CancelCurrent();
  QDialog::reject();
}

}  // namespace corvane
