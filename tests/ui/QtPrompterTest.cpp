// The program's message boxes: caption, icon and buttons from the flags,
// the answer back, the owner window and the wait cursor.

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include "tests/support/AppTestSupport.h"
#include "ui/QtPrompter.h"

using namespace corvane;
using namespace corvane::testing;

// Lets CaptionKind serve as a column type in the data-driven tests.
Q_DECLARE_METATYPE(corvane::CaptionKind)

class QtPrompterTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test function, so no watch set by one test is still waiting in the next.
  void cleanup() { CancelModalWatches(); }

  void boxFollowsFlags_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<CaptionKind>("caption");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("yesNo");
    const QString app = QStringLiteral("CorvaneTools");
    const QString window = QStringLiteral("Corvane Tool");
    QTest::newRow("error") << unsigned{kMbIconStop} << CaptionKind::Application << int(QMessageBox::Critical) << app
                           << false;
    QTest::newRow("information") << unsigned{kMbIconInformation} << CaptionKind::Application
                                 << int(QMessageBox::Information) << app << false;
    QTest::newRow("warning") << unsigned{kMbIconWarning} << CaptionKind::Application << int(QMessageBox::Warning) << app
                             << false;
    // With no icon flag, an Application caption still gets a warning icon, while a Window caption
    // gets none.
    QTest::newRow("no icon, application")
        << unsigned{kMbOk} << CaptionKind::Application << int(QMessageBox::Warning) << app << false;
    QTest::newRow("no icon, window") << unsigned{kMbOk} << CaptionKind::Window << int(QMessageBox::NoIcon) << window
                                     << false;
    // Yes/No buttons come from kMbYesNo alone; the icon follows its own flag, as the next row
    // pairs them with information.
    QTest::newRow("question, window") << unsigned{kMbYesNo | kMbIconQuestion} << CaptionKind::Window
                                      << int(QMessageBox::Question) << window << true;
    QTest::newRow("yes/no with information") << unsigned{kMbYesNo | kMbIconInformation} << CaptionKind::Application
                                             << int(QMessageBox::Information) << app << true;
  }

  void boxFollowsFlags() {
    QFETCH(unsigned, flags);
    QFETCH(CaptionKind, caption);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(bool, yesNo);
    // The box is only built and never run, so its title, icon, text and buttons can be read
    // directly.
    std::unique_ptr<QMessageBox> box(QtPrompter::MakeBox("Line one\r\nLine two", flags, caption, nullptr));
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(int(box->icon()), icon);
    // The "\r\n" in the text comes back as a plain "\n".
    QCOMPARE(box->text(), QStringLiteral("Line one\nLine two"));
    const auto expected = yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::StandardButtons(QMessageBox::Ok);
    QCOMPARE(box->standardButtons(), expected);
  }

  void answersComeBack_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("answer");
    QTest::newRow("OK") << unsigned{kMbIconStop} << int(QMessageBox::Ok) << int(kIdOk);
    QTest::newRow("Yes") << unsigned{kMbYesNo | kMbIconQuestion} << int(QMessageBox::Yes) << int(kIdYes);
    QTest::newRow("No") << unsigned{kMbYesNo | kMbIconQuestion} << int(QMessageBox::No) << int(kIdNo);
  }

  void answersComeBack() {
    QFETCH(unsigned, flags);
    QFETCH(int, button);
    QFETCH(int, answer);
    QtPrompter prompter;
    // MessageBox blocks until the box is answered, so the click has to come from the watch once
    // the box is modal.
    auto watch = WhenModal<QMessageBox>(
        [button](QMessageBox* box) { box->button(QMessageBox::StandardButton(button))->click(); });
    QCOMPARE(prompter.MessageBox("Question?", flags, CaptionKind::Window), answer);
    // The watch ran, so the answer came from a real click on the shown box.
    QVERIFY(*watch);
  }

  void escapeOnYesNoMeansNo() {
    QtPrompter prompter;
    // Escape on a Yes/No box must count as No, since such a box has no Cancel button.
    auto watch = WhenModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    QCOMPARE(prompter.MessageBox("Question?", kMbYesNo | kMbIconQuestion, CaptionKind::Window), int(kIdNo));
    QVERIFY(*watch);
  }

  void boxBelongsToTheActiveWindow() {
    QDialog owner;
    owner.show();
    owner.activateWindow();
    // The owner must really be active before the box opens, or the parent check would compare
    // against some other window.
    QVERIFY(QTest::qWaitForWindowActive(&owner));
    QWidget* parent = nullptr;
    auto watch = WhenModal<QMessageBox>([&parent](QMessageBox* box) {
      parent = box->parentWidget();
      box->accept();
    });
    QtPrompter prompter;
    AppMessageBox(prompter, "Note", kMbIconInformation);
    QVERIFY(*watch);
    QCOMPARE(parent, static_cast<QWidget*>(&owner));
  }

  void waitCursorComesAndGoes() {
    QtPrompter prompter;
    QVERIFY(!QApplication::overrideCursor());
    {
      // The override cursor stays only while WaitCursor lives; leaving the scope removes it.
      WaitCursor wait(prompter);
      QVERIFY(QApplication::overrideCursor());
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QVERIFY(!QApplication::overrideCursor());
  }
};

CORVANE_QTEST_MAIN(QtPrompterTest)
#include "QtPrompterTest.moc"
