#include "about/ui/AboutDialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstdint>

#include "about/UnitStatus.h"
#include "about/VersionLine.h"
#include "about/ui/HandCursor.h"
#include "about/ui/WebLinkButton.h"
#include "session/Session.h"
#include "session/StatusQuery.h"
#include "platform/Shell.h"
#include "res/StringTable.h"
#include "ui/Bitmaps.h"
#include "ui/DialogUnits.h"
#include "ui/QtText.h"
#include "ui/ScreenFit.h"
#include "ui_AboutDialog.h"

namespace corvane {

namespace {

// The fonts we find are not shaped like the template's: a fixed caption that
// would wrap inside its rectangle is narrowed a little instead, so its last
// word is not pushed out of sight.
void CondenseToFit(QLabel* label) {
  const QString text = label->text().trimmed();
  const int room = label->contentsRect().width();
  for (int stretch = 100; stretch >= 80; --stretch) {
    QFont font = label->font();
    font.setStretch(stretch);
    if (QFontMetrics(font).horizontalAdvance(text) <= room) {
      if (stretch < 100) label->setFont(font);
      return;
    }
  }
}

// A status value is never wrapped or cut: its label keeps the template's
// rectangle and its font is narrowed, then made smaller, until the longest
// text the unit can send (ten digits and a sign in every figure) fits.
void FitLongestValue(QLabel* label, const QString& longest) {
  label->setWordWrap(false);
  label->setFont(QFont());
  const QStringList lines = longest.split(QLatin1Char('\n'));
  const QRect room = label->contentsRect();
  auto fits = [&](const QFont& font) {
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int height = metrics.height() + (lines.size() - 1) * metrics.lineSpacing();
    return widest <= room.width() && height <= room.height();
  };
  QFont font = label->font();
  for (int stretch = 100; stretch >= 70 && !fits(font); stretch -= 2) font.setStretch(stretch);
  const qreal points = font.pointSizeF();
  for (qreal size = points; points > 0 && size >= points * 0.6 && !fits(font); size -= points * 0.05) {
    font.setPointSizeF(size);
  }
  if (font != label->font()) label->setFont(font);
}

}  // namespace

AboutDialog::AboutDialog(Session& session, Shell& shell, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()), session_(session), shell_(shell) {
  ui_->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  ui_->appIcon->setPixmap(LoadIconResource(IDR_MAINFRAME).pixmap(32, 32));
  // The group is only a frame: the panel's texts lie above it, not inside it.
  ui_->statusGroup->lower();
  PlaceControls();
  // Scaled up on a small screen, the box gets a smaller font and is placed again.
  KeepWithinScreen(this, [this] { PlaceControls(); });

  connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->webLinkButton, &QPushButton::clicked, this, &AboutDialog::OnWebLink);
}

AboutDialog::~AboutDialog() = default;

int AboutDialog::DoModal() {
  OnInitDialog();
  return exec();
}

QRect AboutDialog::DialogUnitsToPixels(const QRect& units) const { return corvane::DialogUnitsToPixels(*this, units); }

void AboutDialog::PlaceControls() {
  PlaceFormControls(*this);
  for (QLabel* caption : OneLineCaptions()) {
    caption->setFont(QFont());
    CondenseToFit(caption);
  }
  constexpr int32_t kLongest = INT32_MIN;
  FitLongestValue(ui_->memoryValue, ToQt(FormatMemory(kLongest, kLongest)));
  FitLongestValue(ui_->freeStorageValue, ToQt(FormatFreeStorage(kLongest)));
  FitLongestValue(ui_->unmergedValue,
                  ToQt(FormatUnmergedFiles({kLongest, kLongest, kLongest, kLongest, kLongest, kLongest})));
}

std::vector<QLabel*> AboutDialog::OneLineCaptions() const {
  return {ui_->webLeadInLabel, ui_->memoryLabel, ui_->startUpTimeLabel, ui_->freeStorageLabel, ui_->unmergedLabel};
}

std::vector<QWidget*> AboutDialog::PanelControls() const {
  return {ui_->descriptionLabel, ui_->statusGroup, ui_->memoryLabel,      ui_->startUpTimeLabel, ui_->freeStorageLabel,
          ui_->unmergedLabel,    ui_->memoryValue, ui_->startUpTimeValue, ui_->freeStorageValue, ui_->unmergedValue};
}

void AboutDialog::UpdateData(bool save) {
  struct Text {
    QLabel* label;
    std::string& member;
  };
  const Text texts[] = {
      {ui_->versionLabel, versionText},         {ui_->descriptionLabel, descriptionText},
      {ui_->memoryValue, memoryText},           {ui_->startUpTimeValue, startupTimeText},
      {ui_->freeStorageValue, freeStorageText}, {ui_->unmergedValue, unmergedFilesText},
  };
  for (const Text& t : texts) {
    if (save) {
      t.member = FromQt(t.label->text());
    } else {
      t.label->setText(ToQt(t.member));
    }
  }
}

bool AboutDialog::QueryUnitStatus() {
  const bool linkWasUp = session_.IsLinkConnected();
  const UnitStatus status = corvane::QueryUnitStatus(session_);
  // A cancelled query hides the panel like a failed one; only a link the
  // cancel had to close is worth a word.
  if (linkWasUp && session_.Runner().LastRunCancelled()) session_.TellIfCancelClosedLink();
  // Texts made before a failure are kept, as they came; the hidden panel
  // keeps them out of sight.
  descriptionText = status.description;
  memoryText = status.memory;
  startupTimeText = status.startupTime;
  freeStorageText = status.freeStorage;
  unmergedFilesText = status.unmergedFiles;
  return status.complete;
}

void AboutDialog::OnInitDialog() {
  handCursor_ = &LoadHandCursor();
  // Qt shows a widget's own cursor only while the pointer is over it: the
  // hand over the link, the usual pointer everywhere else in the box.
  ui_->webLinkButton->setCursor(*handCursor_);

  versionText = ToolVersionLine();
  const bool answered = QueryUnitStatus();
  for (QWidget* control : PanelControls()) control->setVisible(answered);
  UpdateData(false);
  ui_->okButton->setFocus();
}

void AboutDialog::OnWebLink() {
  // Nothing is shown if no browser opens.
  shell_.OpenUrl(LoadStringById(IDS_WEB_PAGE));
}

}  // namespace corvane
