#include "about/AboutDialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVariant>

#include <algorithm>
#include <cstdint>

#include "about/HandCursor.h"
#include "about/UnitStatus.h"
#include "about/VersionLine.h"
#include "about/WebLinkButton.h"
#include "app/ScreenFit.h"
#include "link/Session.h"
#include "platform/QtText.h"
#include "platform/Shell.h"
#include "res/Bitmaps.h"
#include "res/StringTable.h"
#include "ui_AboutDialog.h"

namespace corvane {

namespace {

// Rounded a * b / c, as dialog-unit conversion has always rounded.
int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  return static_cast<int>((product >= 0 ? product + c / 2 : product - c / 2) / c);
}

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
  ui_->IDR_MAINFRAME_128->setPixmap(LoadIconResource(IDR_MAINFRAME).pixmap(32, 32));
  // The group is only a frame: the panel's texts lie above it, not inside it.
  ui_->IDC_STATUSGROUP_1063->lower();
  PlaceControls();
  // Scaled up on a small screen, the box gets a smaller font and is placed again.
  KeepWithinScreen(this, [this] { PlaceControls(); });

  connect(ui_->IDOK_1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->IDC_WEBLINK_1048, &QPushButton::clicked, this, &AboutDialog::OnWebLink);
}

AboutDialog::~AboutDialog() = default;

int AboutDialog::DoModal() {
  OnInitDialog();
  return exec();
}

QRect AboutDialog::DialogUnitsToPixels(const QRect& units) const {
  // Base units of the dialog's font: the average width of the letters and
  // the line height; one unit is a quarter of the one, an eighth of the other.
  const QFontMetrics metrics(font());
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  const int baseX = (letters / 26 + 1) / 2;
  const int baseY = metrics.height();
  const int left = MulDiv(units.x(), baseX, 4);
  const int top = MulDiv(units.y(), baseY, 8);
  const int right = MulDiv(units.x() + units.width(), baseX, 4);
  const int bottom = MulDiv(units.y() + units.height(), baseY, 8);
  return QRect(left, top, right - left, bottom - top);
}

void AboutDialog::PlaceControls() {
  // The form gives each control its rectangle in dialog units; the pixels
  // follow from whatever font the dialog really got.
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant units = control->property("dluRect");
    if (units.isValid()) control->setGeometry(DialogUnitsToPixels(units.toRect()));
  }
  const QSize size = property("dluSize").toSize();
  setFixedSize(DialogUnitsToPixels(QRect(QPoint(0, 0), size)).size());
  for (QLabel* caption : OneLineCaptions()) {
    caption->setFont(QFont());
    CondenseToFit(caption);
  }
  constexpr int32_t kLongest = INT32_MIN;
  FitLongestValue(ui_->IDC_MEMORY_1066, ToQt(FormatMemory(kLongest, kLongest)));
  FitLongestValue(ui_->IDC_FREESTORAGE_1071, ToQt(FormatFreeStorage(kLongest)));
  FitLongestValue(ui_->IDC_UNMERGED_1073, ToQt(FormatUnmergedFiles({kLongest, kLongest, kLongest, kLongest, kLongest, kLongest})));
}

std::vector<QLabel*> AboutDialog::OneLineCaptions() const {
  return {ui_->IDC_WEBLEADIN, ui_->IDC_MEMORYLABEL_1068, ui_->IDC_STARTUPLABEL_1069, ui_->IDC_STORAGELABEL_1070,
          ui_->IDC_UNMERGEDLABEL_1074};
}

std::vector<QWidget*> AboutDialog::PanelControls() const {
  return {ui_->IDC_DESCRIPTION_1060, ui_->IDC_STATUSGROUP_1063, ui_->IDC_MEMORYLABEL_1068,
          ui_->IDC_STARTUPLABEL_1069, ui_->IDC_STORAGELABEL_1070, ui_->IDC_UNMERGEDLABEL_1074,
          ui_->IDC_MEMORY_1066,       ui_->IDC_STARTUPTIME_1067,  ui_->IDC_FREESTORAGE_1071,
          ui_->IDC_UNMERGED_1073};
}

void AboutDialog::UpdateData(bool save) {
  struct Text {
    QLabel* label;
    std::string& member;
  };
  const Text texts[] = {
      {ui_->IDC_VERSION_1054, m_strVersion},          {ui_->IDC_DESCRIPTION_1060, m_strDescription},
      {ui_->IDC_MEMORY_1066, m_strMemory},            {ui_->IDC_STARTUPTIME_1067, m_strStartupTime},
      {ui_->IDC_FREESTORAGE_1071, m_strFreeStorage},  {ui_->IDC_UNMERGED_1073, m_strUnmergedFiles},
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
  const UnitStatus status = corvane::QueryUnitStatus(session_);
  // Texts made before a failure are kept, as they came; the hidden panel
  // keeps them out of sight.
  m_strDescription = status.description;
  m_strMemory = status.memory;
  m_strStartupTime = status.startupTime;
  m_strFreeStorage = status.freeStorage;
  m_strUnmergedFiles = status.unmergedFiles;
  return status.complete;
}

void AboutDialog::OnInitDialog() {
  m_pHandCursor = &LoadHandCursor();
  // Qt shows a widget's own cursor only while the pointer is over it: the
  // hand over the link, the usual pointer everywhere else in the box.
  ui_->IDC_WEBLINK_1048->setCursor(*m_pHandCursor);

  m_strVersion = ToolVersionLine();
  const bool answered = QueryUnitStatus();
  for (QWidget* control : PanelControls()) control->setVisible(answered);
  UpdateData(false);
  ui_->IDOK_1->setFocus();
}

void AboutDialog::OnWebLink() {
  // Nothing is shown if no browser opens.
  shell_.OpenUrl(LoadStringById(IDS_WEB_PAGE));
}

}  // namespace corvane
