// "Firmware Upgrade" on the offscreen platform: its controls, the package
// tests behind OK, and browsing with the file dialog.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <string>

#include "firmware/FirmwarePackage.h"
#include "firmware/ui/CFileDlg.h"
#include "firmware/ui/FirmwareDialog.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "res/StringTable.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/Keyboard.h"
#include "tests/support/RecordingPrompter.h"

using namespace corvane;
using namespace corvane::testing;

// Qt Test calls init before and cleanup after every test function and every data row, so each one
// gets a fresh folder, prompter and dialog.
class FirmwareDialogTest : public QObject {
  Q_OBJECT

 private:
  // A folder per test keeps files written by one test from being seen by the next.
  std::unique_ptr<FirmwareFolder> folder_;
  // The dialog is given this prompter by reference, so it must outlive dialog_; its recorded boxes
  // are what the tests check instead of real message boxes.
  std::unique_ptr<RecordingPrompter> prompter_;
  std::unique_ptr<FirmwareDialog> dialog_;

  // Full path of `name` inside this test's folder, as the QString the edit box takes.
  QString Path(const std::string& name) const { return QString::fromStdString(folder_->File(name)); }

  // Types a path and presses OK.
  void TypeAndOk(const QString& path) {
    // The text is set directly, without key events, so OK's handler sees exactly this string.
    dialog_->m_editPath->setText(path);
    // Boxes raised by OK go to the recording prompter, so this click returns without waiting for a
    // user.
    QTest::mouseClick(dialog_->OkButton(), Qt::LeftButton);
  }

  // Types a full path into the file dialog's name box, as a user would, and
  // presses its OK button. A dialog that does not take it is cancelled, so
  // the test fails instead of waiting.
  static void Choose(CFileDlg* files, const QString& path) {
    // The widget-based QFileDialog gives its file-name box this object name; it is only there
    // because the dialog is not native.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A failing QVERIFY returns from this helper only, but the failure is still recorded for the
    // running test.
    QVERIFY(name);
    name->setText(path);
    // This is the same path the dialog's own OK button takes, so the dialog's check of the typed
    // name runs.
    static_cast<QDialog*>(files)->accept();
    if (files->isVisible()) files->reject();
  }

  // Runs Browse; `action` gets the file dialog once it is up.
  void Browse(std::function<void(CFileDlg*)> action) {
    // WhenModal must be armed before the click, because the click on Browse only returns once the
    // modal file dialog has closed; the action runs while that dialog is up, and the returned flag
    // records that it ran.
    auto ran = WhenModal<CFileDlg>(std::move(action));
    QTest::mouseClick(dialog_->BrowseButton(), Qt::LeftButton);
    // If the file dialog never opened, the flag stays false and the test fails here rather than
    // passing vacuously.
    QVERIFY(*ran);
  }

 private slots:
  // The edit box starts empty, which looksAsDesigned checks.
  void init() {
    folder_ = std::make_unique<FirmwareFolder>();
    // An empty path means the temporary folder could not be made, so the test stops before writing
    // files anywhere else.
    QVERIFY(!folder_->Path().empty());
    prompter_ = std::make_unique<RecordingPrompter>();
    dialog_ = std::make_unique<FirmwareDialog>(*prompter_);
    dialog_->UpdateData(false);
    dialog_->show();
    // The window is exposed first so that geometry and mouse clicks act on a laid-out window.
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  // Pending modal watches go first so no queued action fires on a dialog already destroyed. The
  // dialog is reset before the prompter it refers to, and the folder is removed last.
  void cleanup() {
    CancelModalWatches();
    dialog_.reset();
    prompter_.reset();
    folder_.reset();
  }

  void looksAsDesigned() {
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Firmware Upgrade"));
    QCOMPARE(dialog_->m_editPath->objectName(), QStringLiteral("pathEdit"));
    QVERIFY(dialog_->m_editPath->text().isEmpty());
    QCOMPARE(ShownText(dialog_->BrowseButton()->text()), QStringLiteral("Browse..."));
    QCOMPARE(ShownText(dialog_->OkButton()->text()), QStringLiteral("OK"));
    QCOMPARE(ShownText(dialog_->CancelButton()->text()), QStringLiteral("Cancel"));
    // Because OK is the default button, Return in the edit box triggers it, which
    // enterRunsTheTests relies on.
    QVERIFY(dialog_->OkButton()->isDefault());
    QStringList texts;
    for (QLabel* label : dialog_->findChildren<QLabel*>()) texts << ShownText(label->text());
    QVERIFY(texts.contains(
        QStringLiteral("Type the location, or browse to the Ulvaro CD where the latest Corvane firmware is located:")));
    // A null pixmap on either icon label means its image did not load.
    for (const char* icon : {"driveIcon", "fileIcon"}) {
      auto* label = dialog_->findChild<QLabel*>(QString::fromLatin1(icon));
      QVERIFY(label);
      QVERIFY(!label->pixmap().isNull());
    }
    // The template's order: path, Browse below it, OK left of Cancel, all inside the group.
    const QRect edit = dialog_->m_editPath->geometry();
    QVERIFY(dialog_->BrowseButton()->geometry().top() > edit.bottom());
    QVERIFY(dialog_->OkButton()->geometry().right() < dialog_->CancelButton()->geometry().left());
    // Cancel lying inside the dialog's rectangle shows the buttons are not clipped.
    QVERIFY(dialog_->rect().contains(dialog_->CancelButton()->geometry()));
    QVERIFY(SaveScreenshot(dialog_.get(), QStringLiteral("FirmwareDialog")));
  }

  // A message of "<missing>" is a placeholder: the test body swaps in the loaded missing-file text
  // with the path filled in.
  void okAppliesThePackageTests_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("message");  // empty: accepted
    const QString exe = QString::fromLatin1(kInvalidExecutableText);
    const QString kernel = QString::fromLatin1(kInvalidKernelText);
    const QString other = QString::fromLatin1(kInvalidFirmwareText);
    auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
    QTest::newRow("ostragon.exe") << "ostragon.exe" << bytes(ValidExecutable()) << true << QString();
    // The file name and its field are both compared without regard to case, so capitals pass.
    QTest::newRow("OSTRAGON.EXE with its field in capitals")
        << "OSTRAGON.EXE" << bytes(MemberBytes(3000, 904, "OSTRAGON.EXE")) << true << QString();
    // The 12-character field at offset 904 needs 904 + 12 = 916 bytes. In 915 bytes MemberBytes
    // drops the last character, so the test refuses the file.
    QTest::newRow("ostragon.exe of 915 bytes")
        << "ostragon.exe" << bytes(MemberBytes(915, 904, "ostragon.exe")) << true << exe;
    // A path that leads nowhere is named as missing, whatever its name.
    const QString missing = QStringLiteral("<missing>");
    QTest::newRow("ostragon.exe missing") << "ostragon.exe" << QByteArray() << false << missing;
    QTest::newRow("ostragon.exe with a wrong field")
        << "ostragon.exe" << bytes(MemberBytes(3000, 904, "ostragon.com")) << true << exe;
    QTest::newRow("kestrel.bin") << "kestrel.bin" << bytes(ValidKernel()) << true << QString();
    // A kernel must carry "ostragon.exe" at offset 1292, not its own name, so this one is refused.
    QTest::newRow("kestrel.bin whose field reads kestrel.bin")
        << "kestrel.bin" << bytes(MemberBytes(3000, 1292, "kestrel.bin")) << true << kernel;
    // The 8 bytes of "ostragon" at 1292 just fit in 1300 bytes, but the full 12-character field
    // would need 1304.
    QTest::newRow("kestrel.bin too short")
        << "kestrel.bin" << bytes(MemberBytes(1300, 1292, "ostragon")) << true << kernel;
    // The list's content is accepted as it stands here.
    QTest::newRow("corvane.cvi") << "corvane.cvi" << QByteArray("kestrel.bin\r\n") << true << QString();
    QTest::newRow("corvane.cvi that does not exist") << "corvane.cvi" << QByteArray() << false << missing;
    QTest::newRow("other file that does not exist") << "notes.txt" << QByteArray() << false << missing;
    // Unlike the executable and the kernel, the list's name must match exactly, so capitals make
    // it an unknown file.
    QTest::newRow("CORVANE.CVI") << "CORVANE.CVI" << QByteArray("kestrel.bin\r\n") << true << other;
    QTest::newRow("other file") << "notes.txt" << QByteArray("x") << true << other;
    // An empty box gets the unknown-firmware text, not the missing-file one.
    QTest::newRow("empty edit box") << "" << QByteArray() << false << other;
  }

  void okAppliesThePackageTests() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, write);
    QFETCH(QString, message);
    // An empty name keeps the path empty rather than naming the folder itself.
    const QString path = name.isEmpty() ? QString() : Path(name.toStdString());
    if (message == QLatin1String("<missing>")) {
      // A plain text replacement of "%s", not printf-style formatting, so a '%' in the path stays
      // as it is.
      message = QString::fromLatin1(LoadStringById(IDS_FIRMWARE_FILE_MISSING)).replace(QStringLiteral("%s"), path);
    }
    if (write) WriteBytes(path.toStdString(), content.toStdString());
    TypeAndOk(path);
    // Accepted: no box is shown, the dialog closes with Accepted, and m_strPath holds what was
    // typed.
    if (message.isEmpty()) {
      QVERIFY(prompter_->boxes.empty());
      QCOMPARE(dialog_->result(), int(QDialog::Accepted));
      QVERIFY(!dialog_->isVisible());
      QCOMPARE(QString::fromStdString(dialog_->m_strPath), path);
    } else {
      QCOMPARE(prompter_->boxes.size(), size_t{1});
      QCOMPARE(QString::fromStdString(prompter_->boxes[0].text), message);
      QCOMPARE(prompter_->boxes[0].flags, unsigned{kMbIconStop});
      QVERIFY(dialog_->isVisible());
      QCOMPARE(dialog_->m_editPath->text(), path);
    }
  }

  // The folder exists, but a path ending in '/' names no file, so it gets the unknown-firmware
  // text rather than the missing-file one.
  void pathEndingInASeparatorIsRefused() {
    TypeAndOk(QString::fromStdString(folder_->Path() + "/"));
    QCOMPARE(prompter_->Texts(), std::vector<std::string>({kInvalidFirmwareText}));
    QVERIFY(dialog_->isVisible());
  }

  void enterRunsTheTests() {
    WriteBytes(folder_->File("kestrel.bin"), ValidKernel());
    dialog_->m_editPath->setText(Path("kestrel.bin"));
    dialog_->m_editPath->setFocus();
    // Return goes to the edit box, and the default OK button takes it.
    QTest::keyClick(dialog_->m_editPath, Qt::Key_Return);
    // Polled, because the dialog may close only once the key event has been handled.
    QTRY_VERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  }

  // Cancel with the mouse, or Escape.
  void cancelAndEscapeTestNothing_data() { AddMouseAndKeyRows("Escape"); }

  // byKey comes from the rows AddMouseAndKeyRows adds, one per way of cancelling.
  void cancelAndEscapeTestNothing() {
    QFETCH(bool, byKey);
    // The text would fail every package test, so an empty prompter proves neither way ran them.
    dialog_->m_editPath->setText(QStringLiteral("nonsense"));
    if (byKey) {
      QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog_->CancelButton(), Qt::LeftButton);
    }
    QTRY_VERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    QVERIFY(prompter_->boxes.empty());
  }

  // The settings are copied out inside the action, because the file dialog is gone once Browse
  // returns.
  void browseDialogIsSetUpAsOrdered() {
    QString title, okText, selectedFilter;
    QStringList filters;
    bool nonNative = false, anyFile = false;
    Browse([&](CFileDlg* files) {
      title = files->windowTitle();
      filters = files->nameFilters();
      selectedFilter = files->selectedNameFilter();
      // Without this option the dialog has no Qt child widgets, and the button-box and combo
      // lookups used here and in Choose would find nothing.
      nonNative = files->testOption(QFileDialog::DontUseNativeDialog);
      anyFile = files->fileMode() == QFileDialog::AnyFile;
      if (auto* box = files->findChild<QDialogButtonBox*>()) {
        // OK is recognized by its accept role, not by its caption.
        for (QAbstractButton* button : box->buttons())
          if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) okText = button->text();
      }
      SaveScreenshot(files, QStringLiteral("FirmwareBrowse"));
      files->reject();
    });
    QCOMPARE(title, QStringLiteral("Select the latest Corvane firmware"));
    // The '&' marks the button's keyboard mnemonic.
    QCOMPARE(okText, QStringLiteral("&Select"));
    QCOMPARE(filters, QStringList({QStringLiteral("Corvane Firmware (*.exe)"), QStringLiteral("Corvane Kernel (*.bin)"),
                                   QStringLiteral("Corvane Ini (*.cvi)"), QStringLiteral("All files (*.*)")}));
    QCOMPARE(selectedFilter, QStringLiteral("Corvane Firmware (*.exe)"));
    QVERIFY(nonNative);
    QVERIFY(anyFile);
    // Cancelled: nothing changed, nothing shown.
    QVERIFY(dialog_->m_editPath->text().isEmpty());
    QVERIFY(prompter_->boxes.empty());
  }

  // Four files, one per filter, plus one with no dot in its name.
  void filtersShowTheirFiles() {
    for (const char* name : {"ostragon.exe", "kestrel.bin", "corvane.cvi", "README"})
      WriteBytes(folder_->File(name), "x");
    QStringList shownFirst, shownAll;
    Browse([&](CFileDlg* files) {
      files->setDirectory(QString::fromStdString(folder_->Path()));
      auto* model = files->findChild<QFileSystemModel*>();
      auto* types = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      // Lists the sorted names the model shows under the folder. QFileSystemModel fills in its
      // rows asynchronously, hence the QTRY_ comparisons.
      auto visible = [&] {
        QStringList names;
        const QModelIndex root = model->index(QString::fromStdString(folder_->Path()));
        for (int i = 0; i < model->rowCount(root); ++i) names << model->index(i, 0, root).data().toString();
        names.sort();
        return names;
      };
      // If either widget is not found, both lists stay empty and the comparisons after Browse
      // fail.
      if (model && types) {
        QTRY_COMPARE(visible(), QStringList({QStringLiteral("ostragon.exe")}));
        shownFirst = visible();
        // The user picks the last entry with the keyboard.
        types->setFocus();
        // Three Down presses move from the first filter, *.exe, to the fourth, *.*.
        for (int i = 0; i < 3; ++i) QTest::keyClick(types, Qt::Key_Down);
        QTRY_COMPARE(visible().size(), 4);
        shownAll = visible();
      }
      files->reject();
    });
    QCOMPARE(shownFirst, QStringList({QStringLiteral("ostragon.exe")}));
    // "*.*" means every file, also one without a dot.
    QCOMPARE(shownAll, QStringList({QStringLiteral("README"), QStringLiteral("corvane.cvi"),
                                    QStringLiteral("kestrel.bin"), QStringLiteral("ostragon.exe")}));
  }

  // The path is only filled in when browsing; it is tested when OK is pressed.
  void browsingToAFileFillsTheEditBox() {
    WriteBytes(folder_->File("kestrel.bin"), ValidKernel());
    Browse([&](CFileDlg* files) { Choose(files, Path("kestrel.bin")); });
    QCOMPARE(dialog_->m_editPath->text(), Path("kestrel.bin"));
    QVERIFY(prompter_->boxes.empty());
    // OK takes it.
    QTest::mouseClick(dialog_->OkButton(), Qt::LeftButton);
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  }

  // The earlier text must survive a browse to a missing name.
  void browsingToAMissingNameKeepsTheEditBox() {
    dialog_->m_editPath->setText(QStringLiteral("earlier text"));
    const QString missing = Path("gone.exe");
    Browse([&](CFileDlg* files) { Choose(files, missing); });
    QCOMPARE(prompter_->boxes.size(), size_t{1});
    QCOMPARE(QString::fromStdString(prompter_->boxes[0].text),
             QStringLiteral("Can not find the specified file:\n %1.").arg(missing));
    QCOMPARE(prompter_->boxes[0].flags, unsigned{kMbIconStop});
    QCOMPARE(dialog_->m_editPath->text(), QStringLiteral("earlier text"));
    QVERIFY(dialog_->isVisible());
  }

  // The browse result only fills the edit box, so OK tests whatever the box holds when it is
  // pressed.
  void editedTextAfterBrowsingIsWhatIsTested() {
    WriteBytes(folder_->File("kestrel.bin"), ValidKernel());
    WriteBytes(folder_->File("kestrel.txt"), "notes");
    Browse([&](CFileDlg* files) { Choose(files, Path("kestrel.bin")); });
    TypeAndOk(Path("kestrel.txt"));
    // kestrel.txt is not a package member, so it gets the unknown-firmware text.
    QCOMPARE(prompter_->Texts(), std::vector<std::string>({kInvalidFirmwareText}));
    QVERIFY(dialog_->isVisible());
  }
};

CORVANE_QTEST_MAIN(FirmwareDialogTest)
#include "FirmwareDialogTest.moc"
