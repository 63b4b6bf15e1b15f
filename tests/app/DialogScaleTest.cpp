// Every dialog on a 1280x1024 screen at the scale this run was started with
// (QT_SCALE_FACTOR 1, 1.5 or 2): the dialog and its buttons lie within the
// screen, every control tells a screen reader its name and what it does,
// the About box's values fit without wrapping at their longest, and at
// scales 1 and 2 a screenshot of each dialog is kept.

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>

#include "about/UnitStatus.h"
#include "about/ui/AboutDialog.h"
#include "app/ui/MainDialog.h"
#include "app/ui/PictureButton.h"
#include "app/ui/SystemMenu.h"
#include "firmware/ui/CFileDlg.h"
#include "firmware/ui/FirmwareDialog.h"
#include "firmware/ui/TransferDialog.h"
#include "link/ui/ConnectDialog.h"
#include "link/ui/FindUnitsDialog.h"
#include "settings/SettingsForm.h"
#include "settings/TimeZoneList.h"
#include "settings/ui/SettingsDialog.h"
#include "tests/support/AppTestSupport.h"
#include "ui/QtText.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

using Factory = std::function<std::unique_ptr<QWidget>(AppRig&, SettingsForm&)>;

// One row: the name serves as the data-row tag and in screenshot names, and the factory builds the
// dialog from a fresh rig and settings form.
struct DialogCase {
  const char* name;
  Factory make;
};

// Both data-driven tests take their rows from this table, so a row added here is checked for fit,
// screenshots and accessibility.
const DialogCase kDialogs[] = {
    {"MainDialog", [](AppRig& rig, SettingsForm&) { return std::unique_ptr<QWidget>(new MainDialog(rig.app)); }},
    {"ConnectDialog",
     [](AppRig& rig, SettingsForm&) { return std::unique_ptr<QWidget>(new ConnectDialog(rig.session)); }},
    {"FindUnitsDialog",
     [](AppRig& rig, SettingsForm&) {
       // Nothing to probe: the scan ends at once and the dialog stays open.
       return std::unique_ptr<QWidget>(new FindUnitsDialog({}, DiscoveryOptions{}, rig.session.Runner()));
     }},
    {"SettingsDialog",
     [](AppRig& rig, SettingsForm& form) {
       // Time zones are seeded before the dialog is built, and OnInitDialog runs before it is
       // returned, so Open shows it already set up.
       SeedTimeZones(rig.registry);
       auto* dialog = new SettingsDialog(form, rig.registry, rig.prompter);
       dialog->OnInitDialog();
       return std::unique_ptr<QWidget>(dialog);
     }},
    {"FirmwareDialog",
     [](AppRig& rig, SettingsForm&) { return std::unique_ptr<QWidget>(new FirmwareDialog(rig.prompter)); }},
    {"FirmwareBrowse",
     [](AppRig&, SettingsForm&) {
       // A file dialog whose file must exist, with the lst extension and filters written as
       // description|pattern pairs ending in a double bar.
       return std::unique_ptr<QWidget>(
           new CFileDlg(true, "lst", nullptr, FileDialogChecks{/*confirmOverwrite=*/false, /*fileMustExist=*/true},
                        "Package lists (*.lst)|*.lst|All files (*.*)|*.*||"));
     }},
    {"TransferDialog",
     [](AppRig& rig, SettingsForm&) { return std::unique_ptr<QWidget>(new TransferDialog(rig.prompter, nullptr)); }},
    {"AboutDialog",
     [](AppRig& rig, SettingsForm&) {
       auto* box = new AboutDialog(rig.session, rig.shell);
       // The longest figures a unit can send, with the status panel shown.
       constexpr int32_t kLongest = INT32_MIN;
       box->memoryText = FormatMemory(kLongest, kLongest);
       box->freeStorageText = FormatFreeStorage(kLongest);
       box->unmergedFilesText = FormatUnmergedFiles({kLongest, kLongest, kLongest, kLongest, kLongest, kLongest});
       // Set directly rather than through FormatStartupTime.
       box->startupTimeText = "12/31/99 23:59:59";
       box->descriptionText = "Corvane unit";
       // The text fields must reach the labels, because aboutValuesFitAtTheirLongest measures
       // label text.
       box->UpdateData(false);
       // The status panel is forced visible, so the fit and accessibility checks see it without a
       // unit connected.
       for (QWidget* control : box->PanelControls()) control->setVisible(true);
       return std::unique_ptr<QWidget>(box);
     }},
};

// What a person works with: buttons, fields, lists and the like, but not the
// parts that Qt builds inside a combo box, a file dialog's views and its
// other internals (objects named qt_...), which Qt names itself.
bool IsOwnControl(const QWidget* widget, const QWidget* dialog) {
  // Walks from the widget up to, but not including, the dialog: a qt_ name on the widget or any
  // ancestor excludes it, and so does a combo-box ancestor, so a combo box counts but the parts
  // inside it do not.
  for (const QWidget* w = widget; w && w != dialog; w = w->parentWidget()) {
    if (w->objectName().startsWith(QLatin1String("qt_"))) return false;
    if (w != widget && qobject_cast<const QComboBox*>(w)) return false;
  }
  // Among the rest, only what takes focus or is a button counts, so static labels drop out.
  return widget->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractButton*>(widget);
}

}  // namespace

class DialogScaleTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppRig> rig_;
  SettingsForm form_;
  // cleanup destroys dialog_ before rig_, whose members it was built from.
  std::unique_ptr<QWidget> dialog_;

  // A fresh rig and form for each dialog; if no row has this name, or the window is never exposed,
  // the result is null, which callers check with QVERIFY.
  QWidget* Open(const QString& name) {
    rig_ = std::make_unique<AppRig>();
    form_ = SettingsForm{};
    for (const DialogCase& c : kDialogs) {
      if (name == QLatin1String(c.name)) dialog_ = c.make(*rig_, form_);
    }
    if (!dialog_) return nullptr;
    dialog_->show();
    if (!QTest::qWaitForWindowExposed(dialog_.get())) return nullptr;
    return dialog_.get();
  }

 private slots:
  void cleanup() {
    dialog_.reset();
    rig_.reset();
  }

  void theScreenIsTheDesk() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    // The geometry is in scaled pixels, so multiplying by the scale gives back device pixels; the
    // tolerance of 2 covers rounding, as at 1.5, where 853x683 gives 1280x1025.
    const QSize pixels = screen->geometry().size() * scale;
    QVERIFY(std::abs(pixels.width() - 1280) <= 2 && std::abs(pixels.height() - 1024) <= 2);
  }

  void dialogFitsTheScreen_data() {
    QTest::addColumn<QString>("name");
    // One row per kDialogs entry; the accessibility test reuses this.
    for (const DialogCase& c : kDialogs) QTest::newRow(c.name) << QString::fromLatin1(c.name);
  }

  void dialogFitsTheScreen() {
    QFETCH(QString, name);
    QWidget* dialog = Open(name);
    QVERIFY(dialog);
    const QRect screen = dialog->screen()->geometry();
    QVERIFY2(screen.contains(dialog->frameGeometry()), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on %6x%7")
                                                                      .arg(name)
                                                                      .arg(dialog->frameGeometry().x())
                                                                      .arg(dialog->frameGeometry().y())
                                                                      .arg(dialog->frameGeometry().width())
                                                                      .arg(dialog->frameGeometry().height())
                                                                      .arg(screen.width())
                                                                      .arg(screen.height())));
    // Each visible button must lie on the screen in global coordinates and also inside the
    // dialog's own rectangle; hidden buttons are skipped.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (!button->isVisibleTo(dialog)) continue;
      const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
      QVERIFY2(screen.contains(onScreen), qPrintable(name + QLatin1Char('/') + button->objectName()));
      // Within its dialog as well: a squeezed layout must not hide it.
      QVERIFY2(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())),
               qPrintable(name + QLatin1Char('/') + button->objectName()));
    }
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    // The scale is compared as text, so "1.5" takes no screenshot; the file name comes out as, for
    // example, "AboutDialog-scale2".
    if (scale == QLatin1String("1") || scale == QLatin1String("2")) {
      QVERIFY(SaveScreenshot(dialog, name + QStringLiteral("-scale") + scale));
    }
  }

  void everyControlHasAnAccessibleNameAndDescription_data() { dialogFitsTheScreen_data(); }

  void everyControlHasAnAccessibleNameAndDescription() {
    QFETCH(QString, name);
    QWidget* dialog = Open(name);
    QVERIFY(dialog);
    int controls = 0;
    // findChildren is recursive, so controls nested in group boxes and panels are checked too.
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(dialog) || !IsOwnControl(widget, dialog)) continue;
      ++controls;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      QVERIFY2(accessible, qPrintable(widget->objectName()));
      const QString what = name + QLatin1Char('/') + widget->objectName() + QLatin1Char(' ') +
                           QLatin1String(widget->metaObject()->className()) + QLatin1Char(' ') +
                           accessible->text(QAccessible::Name);
      // trimmed() makes a name of blanks alone count as missing.
      QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(),
               qPrintable(what + QStringLiteral(": no name")));
      QVERIFY2(!accessible->text(QAccessible::Description).trimmed().isEmpty(),
               qPrintable(what + QStringLiteral(": no description")));
    }
    // The TransferDialog has nothing to press; every other dialog does.
    if (name != QLatin1String("TransferDialog")) QVERIFY(controls > 0);
  }

  // Tab reaches the picture buttons and the focus frame shows on them; the
  // keys of a context menu open the window menu with its About entry.
  void pictureButtonsShowKeyboardFocusAndTheWindowMenuOpensFromTheKeyboard() {
    auto* window = static_cast<MainDialog*>(Open(QStringLiteral("MainDialog")));
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    PictureButton* ip = window->IPAddressButton();
    // Grabs are converted to one format, so the comparisons compare pixels only.
    auto look = [ip] { return ip->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
    // Focus goes elsewhere first, so the unfocused image is taken while the IP button lacks focus.
    window->FirmwareButton()->setFocus();
    const QImage unfocused = look();
    // At least one Tab: the window may have given the button its focus itself.
    for (int i = 0; i < 10 && (i == 0 || QApplication::focusWidget() != ip); ++i) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ip));
    QVERIFY(look() != unfocused);
    ip->clearFocus();
    // With the focus cleared, the image is again identical, so the focus frame is the only
    // difference.
    QCOMPARE(look(), unfocused);

    // Shift+F10 is the keyboard's context-menu combination.
    QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(window->GetSystemMenu()->isVisible());
    QVERIFY(window->GetSystemMenu()->FindEntry(IDM_ABOUTBOX));
    // Closed here so the popup does not outlast the test.
    window->GetSystemMenu()->close();
  }

  void aboutValuesFitAtTheirLongest() {
    QWidget* dialog = Open(QStringLiteral("AboutDialog"));
    QVERIFY(dialog);
    for (const char* value : {"memoryValue", "freeStorageValue", "unmergedValue", "startUpTimeValue"}) {
      auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(value));
      QVERIFY(label);
      // Passes if the label does not wrap, has a single line, or its size hint fits its width.
      QVERIFY2(!label->wordWrap() || label->text().count(QLatin1Char('\n')) == 0 ||
                   label->sizeHint().width() <= label->width(),
               value);
      const QFontMetrics metrics(label->font());
      const QStringList lines = label->text().split(QLatin1Char('\n'));
      int widest = 0;
      for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
      QVERIFY2(widest <= label->contentsRect().width(),
               qPrintable(QStringLiteral("%1: %2 > %3").arg(value).arg(widest).arg(label->contentsRect().width())));
      // The needed height is one line's height plus lineSpacing for each further line; the
      // six-line unmerged text needs height + 5 × lineSpacing.
      QVERIFY2(metrics.height() + (lines.size() - 1) * metrics.lineSpacing() <= label->contentsRect().height(), value);
    }
  }
};

CORVANE_QTEST_MAIN(DialogScaleTest)
#include "DialogScaleTest.moc"
