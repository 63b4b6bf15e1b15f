// The About box on the offscreen platform: its template, the status panel
// against the unit simulator, the web link and its cursor.

#include <QGroupBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "about/VersionLine.h"
#include "about/ui/AboutDialog.h"
#include "about/ui/HandCursor.h"
#include "about/ui/WebLinkButton.h"
#include "res/StringTable.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/Keyboard.h"
#include "tests/support/SimProcess.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Object names of the panel, in the order the box shows or hides them.
const QStringList kPanel = {
    QStringLiteral("descriptionLabel"), QStringLiteral("statusGroup"),      QStringLiteral("memoryLabel"),
    QStringLiteral("startUpTimeLabel"), QStringLiteral("freeStorageLabel"), QStringLiteral("unmergedLabel"),
    QStringLiteral("memoryValue"),      QStringLiteral("startUpTimeValue"), QStringLiteral("freeStorageValue"),
    QStringLiteral("unmergedValue"),
};

// What stays in sight with or without a unit.
const QStringList kAlwaysShown = {QStringLiteral("appIcon"), QStringLiteral("versionLabel"),
                                  QStringLiteral("webLeadInLabel"), QStringLiteral("webLinkButton"),
                                  QStringLiteral("okButton")};

// Each "--set" is followed by a name=value pair that the simulated unit will report. The
// description carries markup and an ampersand to show that the box prints them literally, and the
// startup fields come out as "07/04/1999 09:05:00" below.
const std::vector<std::string> kPresets = {"--set", "description=Corvane unit <b>7</b> & spare",
                                           "--set", "mem_total=33554432",
                                           "--set", "mem_heap=524288",
                                           "--set", "startup=1999 7 0 4 9 5 0 0",
                                           "--set", "free_storage=104857600",
                                           "--set", "unmerged=3 14 0 2 1 7"};

// The named child must exist and be a QLabel.
QString TextOf(QWidget* box, const QString& name) { return box->findChild<QLabel*>(name)->text(); }

// What a widget paints, as its painter hands it on: fills, text items and
// lines, each with its colour and the clip in force. It tells what the
// widget asked for, whichever face the font database supplied, without
// looking at the pixels that face would make.
class PaintRecorder : public QPaintDevice {
 public:
  // One rectangle fill, with the brush colour in force when it was drawn.
  struct Fill {
    QRectF rect;
    QColor color;
  };
  // One text item as the engine received it, placed by its baseline point.
  struct Text {
    QPointF baseline;
    QString text;
    QFont font;
    QColor color;
    QRectF clip;  // null: none
  };
  // One line segment, with the pen's width and colour, and the clip in force or a null rectangle.
  struct Line {
    QLineF line;
    qreal width;
    QColor color;
    QRectF clip;
  };

  // Size and pixel ratio are what metric() reports, so a test can render as on a 1x or 2x screen.
  PaintRecorder(QSize size, int pixelRatio) : size_(size), pixelRatio_(pixelRatio) {}
  // A const query must hand out a writable engine, which is why engine_ is mutable.
  QPaintEngine* paintEngine() const override { return &engine_; }

  std::vector<Fill> fills;
  std::vector<Text> texts;
  std::vector<Line> lines;

 protected:
  // Uses 96 dots per inch throughout, and millimetres follow from that: 960 pixels give 254 mm,
  // and 96 pixels give 25 after integer division.
  int metric(PaintDeviceMetric which) const override {
    switch (which) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return pixelRatio_;
      // The scaled ratio is the integer ratio times Qt's fixed scale factor, the form QPaintDevice
      // expects for this metric.
      case PdmDevicePixelRatioScaled: return static_cast<int>(pixelRatio_ * devicePixelRatioFScale());
      case PdmDepth: return 32;
      case PdmNumColors: return INT_MAX;
      default: break;
    }
    // Any other metric answers 0.
    return 0;
  }

 private:
  class Engine : public QPaintEngine {
   public:
    // Declares every feature, so QPainter passes rectangles, lines and text to this engine as they
    // are instead of converting them first.
    explicit Engine(PaintRecorder& owner) : QPaintEngine(AllFeatures), owner_(owner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // State is read from painter() at each draw call instead of being tracked here.
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return User; }
    // Pixmaps and polygons are dropped; the tests look only at fills, text and lines.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawRects(const QRectF* rects, int count) override {
      for (int i = 0; i < count; ++i) owner_.fills.push_back({rects[i], painter()->brush().color()});
    }
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
      // The text's colour is the pen's, since QPainter draws text with the pen.
      owner_.texts.push_back({at, item.text(), item.font(), painter()->pen().color(), Clip()});
    }
    void drawLines(const QLineF* lines, int count) override {
      const QPen pen = painter()->pen();
      for (int i = 0; i < count; ++i) owner_.lines.push_back({lines[i], pen.widthF(), pen.color(), Clip()});
    }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

   private:
    // Gives the clip's bounding rectangle, or a null rectangle for no clip, which Within treats as
    // no limit.
    QRectF Clip() const { return painter()->hasClipping() ? painter()->clipBoundingRect() : QRectF(); }
    PaintRecorder& owner_;
  };

  QSize size_;
  int pixelRatio_;
  // Declared last, so the engine takes its reference to the recorder after the other members are
  // set.
  mutable Engine engine_{*this};
};

bool Within(const QRectF& outer, qreal top, qreal bottom) {
  // A null outer rectangle accepts any span; otherwise the span must lie between outer's top and
  // bottom, bounds included.
  return outer.isNull() || (top >= outer.top() && bottom <= outer.bottom());
}

}  // namespace

// Each test function gets a fresh rig. Tests that need a unit start a simulator first, and boxes
// open without a modal loop except in the last test.
class AboutDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppRig> rig_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<AboutDialog> box_;

  // Starts the simulator, points the session at it and connects, then drops any message boxes
  // raised while connecting, so each test sees only those the About box raises.
  void ConnectTo(const std::vector<std::string>& args) {
    sim_ = std::make_unique<SimProcess>(args);
    QVERIFY(sim_->Started());
    rig_->session.SetAddress(sim_->Address());
    QVERIFY(rig_->session.ConnectToUnit());
    rig_->prompter.boxes.clear();
  }

  // Builds the box, runs its start and shows it without a modal loop.
  void OpenBox() {
    // The box gets the rig's session and shell, so it must be destroyed before the rig.
    box_ = std::make_unique<AboutDialog>(rig_->session, rig_->shell);
    box_->OnInitDialog();
    box_->show();
    // Waits until the window is exposed, so the visibility checks see it shown.
    QVERIFY(QTest::qWaitForWindowExposed(box_.get()));
  }

  // A control missing from the box also fails the check.
  bool PanelVisible(bool visible) const {
    for (const QString& name : kPanel) {
      QWidget* control = box_->findChild<QWidget*>(name);
      if (!control || control->isVisible() != visible) return false;
    }
    return true;
  }

  bool AlwaysShownVisible() const {
    for (const QString& name : kAlwaysShown) {
      QWidget* control = box_->findChild<QWidget*>(name);
      if (!control || !control->isVisible()) return false;
    }
    return true;
  }

 private slots:
  void init() { rig_ = std::make_unique<AppRig>(); }

  // Modal watches are cancelled first, then the box goes before the rig it refers to, and the
  // simulator goes last.
  void cleanup() {
    CancelModalWatches();
    box_.reset();
    rig_.reset();
    sim_.reset();
  }

  void connectedShowsTheUnitsStatus() {
    ConnectTo(kPresets);
    OpenBox();
    QVERIFY(PanelVisible(true));
    QVERIFY(AlwaysShownVisible());
    // The description arrives with its markup unchanged.
    QCOMPARE(TextOf(box_.get(), QStringLiteral("descriptionLabel")), QStringLiteral("Corvane unit <b>7</b> & spare"));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("memoryValue")),
             QStringLiteral("Total:  33554432 Bytes\nHeap: 524288 Bytes"));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("startUpTimeValue")), QStringLiteral("07/04/1999 09:05:00"));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("freeStorageValue")), QStringLiteral("104857600 Bytes"));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("unmergedValue")),
             QStringLiteral("Elog: 3\nTrend: 14\nEvent: 0\nWaveform: 2\nTSEvent: 1\nAlarm: 7"));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("versionLabel")), QString::fromLatin1(ToolVersionLine().c_str()));
    // The unit's text is shown as text, never as markup.
    QCOMPARE(box_->findChild<QLabel*>(QStringLiteral("descriptionLabel"))->textFormat(), Qt::PlainText);
    QVERIFY(rig_->prompter.boxes.empty());
    QVERIFY(rig_->session.IsLinkConnected());
    QVERIFY(SaveScreenshot(box_.get(), QStringLiteral("AboutDialog-connected")));
  }

  void notConnectedHidesThePanelAndSaysNothing() {
    OpenBox();
    QVERIFY(PanelVisible(false));
    QVERIFY(AlwaysShownVisible());
    QCOMPARE(TextOf(box_.get(), QStringLiteral("versionLabel")), QString::fromLatin1(ToolVersionLine().c_str()));
    QVERIFY(rig_->prompter.boxes.empty());
    QVERIFY(SaveScreenshot(box_.get(), QStringLiteral("AboutDialog-not-connected")));
  }

  void replyOneByteShortHidesThePanel() {
    std::vector<std::string> args = kPresets;
    // The extra simulator options make one reply arrive a byte short; the panel must then hide,
    // and no message box may appear.
    args.insert(args.end(), {"--fault-on", "0x14:0x82", "--missing-bytes", "1"});
    ConnectTo(args);
    OpenBox();
    QVERIFY(PanelVisible(false));
    QVERIFY(AlwaysShownVisible());
    QVERIFY(rig_->prompter.boxes.empty());
    // The unmerged-files request was never sent, so its text is empty.
    QCOMPARE(TextOf(box_.get(), QStringLiteral("unmergedValue")), QString());
    // The short reply leaves the link in some state other than None.
    QVERIFY(rig_->session.GetLinkState() != LinkState::None);
  }

  void figuresFromHalfTheRangeUpShowNegative() {
    // Figures at or above 2^31 show as signed 32-bit values: 2147483648 becomes -2147483648,
    // 4294967295 becomes -1, and 3000000000 becomes 3000000000 - 4294967296 = -1294967296.
    ConnectTo({"--set", "mem_total=2147483648", "--set", "mem_heap=4294967295", "--set", "free_storage=3000000000",
               "--set", "unmerged=0 0 0 0 0 2147483648"});
    OpenBox();
    QVERIFY(PanelVisible(true));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("memoryValue")),
             QStringLiteral("Total:  -2147483648 Bytes\nHeap: -1 Bytes"));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("freeStorageValue")), QStringLiteral("-1294967296 Bytes"));
    QVERIFY(TextOf(box_.get(), QStringLiteral("unmergedValue")).endsWith(QStringLiteral("\nAlarm: -2147483648")));
  }

  void descriptionWithoutNulShowsAllThreeHundredCharacters() {
    // A description of 300 letters with no terminating NUL must be shown whole.
    ConnectTo({"--set", "description=" + std::string(300, 'W')});
    OpenBox();
    QVERIFY(PanelVisible(true));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("descriptionLabel")), QString(300, QLatin1Char('W')));
  }

  void panelControlsGoInTheirOrder() {
    // Built without OnInitDialog, so the order comes from PanelControls alone.
    box_ = std::make_unique<AboutDialog>(rig_->session, rig_->shell);
    QStringList names;
    for (QWidget* control : box_->PanelControls()) names << control->objectName();
    QCOMPARE(names, kPanel);
  }

  void exchangeMovesTheSixTextsBothWays() {
    box_ = std::make_unique<AboutDialog>(rig_->session, rig_->shell);
    box_->versionText = "v";
    // "\xe9" is one Latin-1 byte; the label must show it as é, and UpdateData(true) must give back
    // the same byte.
    box_->descriptionText = "d\xe9";
    box_->memoryText = "m";
    box_->startupTimeText = "s";
    box_->freeStorageText = "f";
    box_->unmergedFilesText = "u";
    box_->UpdateData(false);
    QCOMPARE(TextOf(box_.get(), QStringLiteral("descriptionLabel")), QStringLiteral("d\u00e9"));
    QCOMPARE(TextOf(box_.get(), QStringLiteral("unmergedValue")), QStringLiteral("u"));
    box_->findChild<QLabel*>(QStringLiteral("memoryValue"))->setText(QStringLiteral("changed"));
    // Reads back from the labels: only memoryText was changed through its label, and the others
    // return as they were set.
    box_->UpdateData(true);
    QCOMPARE(box_->memoryText, std::string("changed"));
    QCOMPARE(box_->descriptionText, std::string("d\xe9"));
    QCOMPARE(box_->versionText, std::string("v"));
  }

  void controlsSitAtTheirTemplateRectangles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("units");
    // Each row gives a control's rectangle in dialog units, as the template places it.
    QTest::newRow("1060") << QStringLiteral("descriptionLabel") << QRect(13, 54, 109, 83);
    QTest::newRow("1063") << QStringLiteral("statusGroup") << QRect(7, 42, 291, 97);
    QTest::newRow("icon") << QStringLiteral("appIcon") << QRect(23, 12, 20, 20);
    QTest::newRow("1054") << QStringLiteral("versionLabel") << QRect(87, 10, 211, 26);
    QTest::newRow("OK") << QStringLiteral("okButton") << QRect(123, 170, 60, 16);
    QTest::newRow("lead-in") << QStringLiteral("webLeadInLabel") << QRect(39, 147, 147, 8);
    QTest::newRow("1048") << QStringLiteral("webLinkButton") << QRect(187, 146, 71, 9);
    QTest::newRow("1066") << QStringLiteral("memoryValue") << QRect(133, 65, 81, 20);
    QTest::newRow("1067") << QStringLiteral("startUpTimeValue") << QRect(142, 120, 73, 8);
    QTest::newRow("1068") << QStringLiteral("memoryLabel") << QRect(129, 55, 58, 8);
    QTest::newRow("1069") << QStringLiteral("startUpTimeLabel") << QRect(128, 109, 45, 8);
    QTest::newRow("1070") << QStringLiteral("freeStorageLabel") << QRect(128, 85, 66, 8);
    QTest::newRow("1071") << QStringLiteral("freeStorageValue") << QRect(134, 96, 84, 8);
    QTest::newRow("1074") << QStringLiteral("unmergedLabel") << QRect(220, 54, 70, 10);
    QTest::newRow("1073") << QStringLiteral("unmergedValue") << QRect(233, 64, 61, 68);
  }

  void controlsSitAtTheirTemplateRectangles() {
    QFETCH(QString, name);
    QFETCH(QRect, units);
    box_ = std::make_unique<AboutDialog>(rig_->session, rig_->shell);
    QWidget* control = box_->findChild<QWidget*>(name);
    QVERIFY(control);
    // The geometry must equal the template rectangle converted by the box's own
    // DialogUnitsToPixels.
    QCOMPARE(control->geometry(), box_->DialogUnitsToPixels(units));
    // Every control lies inside the box.
    QVERIFY(box_->rect().contains(control->geometry()));
  }

  void dialogUnitsFollowTheFont() {
    box_ = std::make_unique<AboutDialog>(rig_->session, rig_->shell);
    // The whole box is 306 by 193 dialog units.
    QCOMPARE(box_->size(), box_->DialogUnitsToPixels(QRect(0, 0, 306, 193)).size());
    // Four units across and eight down are one average letter and one line.
    const QFontMetrics metrics(box_->font());
    // 52 letters divided by 26 gives the width of two letters, and adding one then halving rounds
    // that to one letter: an advance of 364 gives 364 / 26 = 14, then (14 + 1) / 2 = 7 pixels.
    const int average =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) /
        2;
    QCOMPARE(box_->DialogUnitsToPixels(QRect(0, 0, 4, 8)).size(), QSize(average, metrics.height()));
    // Origins are converted with the same scale as sizes.
    QCOMPARE(box_->DialogUnitsToPixels(QRect(4, 8, 40, 80)).topLeft(), QPoint(average, metrics.height()));
  }

  void templateTextsAndLook() {
    box_ = std::make_unique<AboutDialog>(rig_->session, rig_->shell);
    QCOMPARE(box_->windowTitle(), QStringLiteral("About CorvaneTools"));
    QCOMPARE(box_->findChild<QGroupBox*>(QStringLiteral("statusGroup"))->title(),
             QStringLiteral("About the Corvane unit"));
    const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("webLeadInLabel"), QStringLiteral("For Corvane information and tool updates go to ")},
        {QStringLiteral("memoryLabel"), QStringLiteral("Available Memory:")},
        {QStringLiteral("startUpTimeLabel"), QStringLiteral("Start-up Time:")},
        {QStringLiteral("freeStorageLabel"), QStringLiteral("Free Storage Space:")},
        {QStringLiteral("unmergedLabel"), QStringLiteral("Unmerged Files:")},
    };
    for (const auto& [name, text] : labels) QCOMPARE(TextOf(box_.get(), name), text);
    auto* ok = box_->findChild<QPushButton*>(QStringLiteral("okButton"));
    QCOMPARE(ShownText(ok->text()), QStringLiteral("OK"));
    // OK is the default button, so Enter closes the box.
    QVERIFY(ok->isDefault());
    auto* link = box_->findChild<WebLinkButton*>(QStringLiteral("webLinkButton"));
    QVERIFY(link);
    QCOMPARE(ShownText(link->text()), QStringLiteral("Corvane on the Web"));
    QVERIFY(link->isFlat());
    QVERIFY(link->focusPolicy() & Qt::TabFocus);
    auto* version = box_->findChild<QLabel*>(QStringLiteral("versionLabel"));
    QCOMPARE(version->frameShadow(), QFrame::Sunken);
    QCOMPARE(version->textFormat(), Qt::PlainText);
  }

  void fixedCaptionsStayOnOneLine() {
    box_ = std::make_unique<AboutDialog>(rig_->session, rig_->shell);
    const std::vector<QLabel*> captions = box_->OneLineCaptions();
    for (QLabel* caption : captions) {
      // The trimmed text must fit the caption's contents rectangle in the caption's own font, so
      // no fixed caption wraps or is cut.
      const int width = QFontMetrics(caption->font()).horizontalAdvance(caption->text().trimmed());
      QVERIFY2(width <= caption->contentsRect().width(), qPrintable(caption->objectName()));
      // Stretch is either unset or at least 80 percent, so no caption is made to fit by squeezing
      // its face.
      QVERIFY(caption->font().stretch() == QFont::AnyStretch || caption->font().stretch() >= 80);
    }
  }

  void okHasTheFirstFocusAndEnterClosesEvenFromTheLink() {
    OpenBox();
    box_->activateWindow();
    // QTRY_COMPARE waits, because focus arrives only after the activation has been processed.
    QTRY_COMPARE(QApplication::focusWidget(), box_->findChild<QWidget*>(QStringLiteral("okButton")));
    box_->findChild<QWidget*>(QStringLiteral("webLinkButton"))->setFocus();
    // Return from the focused link must accept the dialog without opening the page.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(box_->result(), int(QDialog::Accepted));
    QVERIFY(rig_->shell.opened.empty());
  }

  void linkOpensTheWebPageThroughTheShell() {
    OpenBox();
    QTest::mouseClick(box_->findChild<QWidget*>(QStringLiteral("webLinkButton")), Qt::LeftButton);
    // Exactly one shell open, with the web page string from the string table.
    QCOMPARE(rig_->shell.opened, std::vector<std::string>{LoadStringById(IDS_WEB_PAGE)});
    QVERIFY(!rig_->shell.opened.front().empty());
    QVERIFY(box_->isVisible());
    QVERIFY(rig_->prompter.boxes.empty());
  }

  void linkIsBlueUnderlinedOnTheButtonFace_data() {
    QTest::addColumn<int>("pixelRatio");
    // Rendered at device pixel ratios 1 and 2.
    QTest::newRow("1x") << 1;
    QTest::newRow("2x") << 2;
  }

  void linkIsBlueUnderlinedOnTheButtonFace() {
    QFETCH(int, pixelRatio);
    OpenBox();
    auto* link = box_->findChild<WebLinkButton*>(QStringLiteral("webLinkButton"));
    const QFont font = WebLinkButton::LinkFont(link->font());
    QCOMPARE(font.family(), QStringLiteral("Arial"));
    QCOMPARE(font.pointSizeF(), 8.3);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(font.underline());

    // Renders the link into the recorder, so the checks see what the link asked for, whatever face
    // the font database supplied.
    PaintRecorder painted(link->size(), pixelRatio);
    link->render(&painted);
    // The inner area lies one pixel in from every edge of the link.
    const QRectF inner = QRectF(link->rect()).adjusted(1, 1, -1, -1);
    // The button face under the text.
    const QColor face = link->palette().color(QPalette::Button);
    // Some fill in the button colour must cover the whole inner area.
    QVERIFY(std::any_of(painted.fills.begin(), painted.fills.end(),
                        [&](const PaintRecorder::Fill& f) { return f.rect.contains(inner) && f.color == face; }));
    // One line of text in the link's font and colour, whole inside the link.
    QCOMPARE(int(painted.texts.size()), 1);
    const PaintRecorder::Text& text = painted.texts.front();
    QCOMPARE(text.text, WebLinkButton::LinkText());
    QCOMPARE(text.font, font);
    QCOMPARE(text.color, WebLinkButton::LinkColor());
    const QFontMetricsF metrics(font, link);
    // tightBoundingRect is relative to the baseline origin, so translating it by the recorded
    // baseline puts the ink in link coordinates.
    const QRectF ink = metrics.tightBoundingRect(text.text).translated(text.baseline);
    QVERIFY2(Within(inner, ink.top(), ink.bottom()) && Within(text.clip, ink.top(), ink.bottom()),
             "the letters are not cut off");
    QVERIFY(ink.right() <= inner.right());
    // The underline: a line in the link's colour under the whole text, in
    // sight, not clipped away.
    bool underlined = false;
    for (const PaintRecorder::Line& l : painted.lines) {
      // A line's painted span reaches half its width above and below its y.
      const qreal top = l.line.y1() - l.width / 2, bottom = l.line.y1() + l.width / 2;
      // The line must be horizontal, below the baseline, in the link colour and of visible width.
      // It must be as long as the text within one pixel and lie inside both the inner area and the
      // clip.
      underlined = underlined || (l.line.y1() == l.line.y2() && l.line.y1() > text.baseline.y() &&
                                  l.color == WebLinkButton::LinkColor() && l.width > 0 &&
                                  l.line.length() >= metrics.horizontalAdvance(text.text) - 1 &&
                                  Within(inner, top, bottom) && Within(text.clip, top, bottom));
    }
    // The message names the face that QFontInfo resolves, which may differ from the family
    // requested.
    QVERIFY2(underlined, qPrintable(QStringLiteral("no underline in sight; face %1, baseline at %2 in %3..%4")
                                        .arg(QFontInfo(font).family())
                                        .arg(text.baseline.y())
                                        .arg(inner.top())
                                        .arg(inner.bottom())));
    // The link fits its rectangle on one line: its last word is not cut off.
    QVERIFY(QFontMetrics(font).horizontalAdvance(WebLinkButton::LinkText()) <= link->width() - 2);
  }

  void linkBaselineKeepsTheUnderlineInSight_data() {
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<qreal>("ascent");
    QTest::addColumn<qreal>("inkHeight");
    QTest::addColumn<qreal>("underlineDepth");
    QTest::addColumn<int>("baseline");
    // Rows 1..13 of a 15-pixel link; metrics of 11-pixel faces.
    QTest::newRow("short line hangs from the top") << 1 << 14 << 10.2 << 8.0 << 2.0 << 12;
    QTest::newRow("tall line is raised for the underline") << 1 << 14 << 12.0 << 8.0 << 3.0 << 11;
    QTest::newRow("underline on the last row") << 1 << 14 << 11.0 << 8.0 << 2.0 << 12;
    QTest::newRow("too small for both: letters whole") << 1 << 10 << 12.0 << 8.4 << 3.0 << 10;
  }

  void linkBaselineKeepsTheUnderlineInSight() {
    QFETCH(int, top);
    QFETCH(int, bottom);
    QFETCH(qreal, ascent);
    QFETCH(qreal, inkHeight);
    QFETCH(qreal, underlineDepth);
    QFETCH(int, baseline);
    // LinkBaseline is called directly here, with no widget or painting involved.
    QCOMPARE(WebLinkButton::LinkBaseline(top, bottom, ascent, inkHeight, underlineDepth), baseline);
  }

  void handCursorOnlyOverTheLink() {
    OpenBox();
    QWidget* link = box_->findChild<QWidget*>(QStringLiteral("webLinkButton"));
    const QCursor& hand = LoadHandCursor();
    // Two calls must give the same cursor object.
    QCOMPARE(&hand, &LoadHandCursor());
    QCOMPARE(hand.shape(), Qt::BitmapCursor);
    QCOMPARE(hand.hotSpot(), QPoint(12, 1));
    QCOMPARE(hand.pixmap().size(), QSize(32, 32));
    // The hot-spot pixel must be opaque and the corner transparent.
    QVERIFY(qAlpha(hand.pixmap().toImage().pixel(12, 1)) > 0);
    QVERIFY(qAlpha(hand.pixmap().toImage().pixel(0, 0)) == 0);

    // The link alone had a cursor set on it.
    QVERIFY(link->testAttribute(Qt::WA_SetCursor));
    QCOMPARE(link->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(link->cursor().hotSpot(), QPoint(12, 1));
    // Everything else keeps the usual pointer.
    QVERIFY(!box_->testAttribute(Qt::WA_SetCursor));
    // No other child shows the bitmap cursor.
    for (QWidget* other : box_->findChildren<QWidget*>()) {
      if (other != link) QVERIFY2(other->cursor().shape() != Qt::BitmapCursor, qPrintable(other->objectName()));
    }
    // Saves the cursor image beside the screenshots.
    hand.pixmap().save(QStringLiteral(CORVANE_SCREENSHOT_DIR "/HandCursor.png"));
  }

  void aboutCommandRunsTheBoxModally() {
    ConnectTo(kPresets);
    QString startup;
    bool panel = false;
    // WhenModal runs the callback once an AboutDialog enters its modal loop. The callback reads
    // the dialog there and clicks OK to end the loop, and the returned flag tells whether it ran.
    auto ran = WhenModal<AboutDialog>([&](AboutDialog* about) {
      startup = TextOf(about, QStringLiteral("startUpTimeValue"));
      panel = about->findChild<QWidget*>(QStringLiteral("statusGroup"))->isVisible();
      SaveScreenshot(about, QStringLiteral("AboutDialog-modal"));
      about->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    // Runs the About command with no parent window.
    rig_->app.OnAppAbout(nullptr);
    QVERIFY(*ran);
    QVERIFY(panel);
    QCOMPARE(startup, QStringLiteral("07/04/1999 09:05:00"));
    QVERIFY(rig_->prompter.boxes.empty());
    // Each run asks the unit afresh and leaves the connection as it was.
    auto again = WhenModal<AboutDialog>([](AboutDialog* about) { about->reject(); });
    rig_->app.OnAppAbout(nullptr);
    QVERIFY(*again);
    QVERIFY(rig_->session.IsLinkConnected());
    const std::vector<std::string> log = sim_->ReadLog();
    // The simulator logged that request exactly twice, once per opening, so nothing is kept from
    // the first run.
    QCOMPARE(int(std::count(log.begin(), log.end(), std::string("14 8c"))), 2);
  }
};

CORVANE_QTEST_MAIN(AboutDialogTest)
#include "AboutDialogTest.moc"
