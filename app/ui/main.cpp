// CorvaneTools: configuration tool for one Corvane unit.

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QTimer>
#include <QWindow>

#include <memory>

#include "app/StartUp.h"
#include "app/ui/MainDialog.h"
#include "app/ui/ToolApp.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/IniProfile.h"
#include "platform/NetworkManager.h"
#include "platform/RegistryStore.h"
#include "ui/LazyIcon.h"
#include "ui/QtPrompter.h"
#include "ui/QtShell.h"

namespace {

// The menu bar asks the style for its overflow arrow as it is made, and the
// style's own arrow is a PNG whose reading loads every image format plugin:
// a noticeable part of the start-up. This arrow is drawn instead; it shows
// only when the menu bar is too narrow for its menus.
class ToolStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which != SP_ToolBarHorizontalExtensionButton) return QProxyStyle::standardIcon(which, option, widget);
    // Drawn only if the arrow ever shows.
    return corvane::LazyIcon(DrawChevrons);
  }

 private:
  static QIcon DrawChevrons() {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(QApplication::palette().color(QPalette::ButtonText), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath chevrons;
    for (qreal x : {4.0, 9.0}) {
      chevrons.moveTo(x, 4);
      chevrons.lineTo(x + 4, 8);
      chevrons.lineTo(x, 12);
    }
    painter.drawPath(chevrons);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
  }
};

// For the start-up benchmark only (CORVANE_EXIT_WHEN_IDLE=1): ends the
// program once the main window is shown and the event loop has run dry. A
// zero-interval timer fires only when no other event waits; the second such
// pass after the window is exposed comes after its first paint.
void ExitWhenIdle(const corvane::ToolApp& app) {
  auto* timer = new QTimer(qApp);
  auto idlePasses = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, &app, idlePasses] {
    const QWidget* window = app.GetMainWindow();
    const bool shown = window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    *idlePasses = shown ? *idlePasses + 1 : 0;
    if (*idlePasses >= 2) {
      timer->stop();
      QCoreApplication::exit(0);
    }
  });
  timer->start(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setStyle(new ToolStyle);
  // The name is the caption of the application's message boxes.
  QApplication::setApplicationName(QStringLiteral("CorvaneTools"));
  // Lets the desktop match the window to its menu entry and icon.
  QApplication::setDesktopFileName(QStringLiteral("com.tessaly.CorvaneTools"));

  corvane::QtPrompter prompter;
  corvane::ReportRefusedConfigFolder(prompter);
  corvane::RegistryStore registry(corvane::MachineHivePath());
  registry.Load();
  corvane::ReportDamagedSettings(registry, prompter);
  corvane::InternetSession internet;
  corvane::Session session(prompter, registry, internet);
  corvane::QtShell shell;
  // The private network is switched live through NetworkManager; where it
  // does not answer, the connection dialog does not offer the switch. No
  // restart is ever needed, so the program is given no way to restart the PC.
  corvane::NetworkManagerAddresses networkManager;
  session.SetHostAddresses(&networkManager);

  // The private-network state across restarts of the PC.
  corvane::IniProfile profile(corvane::ApplicationProfilePath());
  profile.Load();
  if (!profile.KeptAsidePath().empty()) {
    corvane::AppMessageBox(prompter, corvane::DamagedSettingsText(profile.KeptAsidePath()), corvane::kMbIconWarning);
  }

  corvane::ToolApp app(prompter, shell, session);
  app.SetProfile(&profile);
  if (qEnvironmentVariableIntValue("CORVANE_EXIT_WHEN_IDLE") == 1) ExitWhenIdle(app);
  return app.Run();
}
