#include "ui/QtShell.h"

#include <QDesktopServices>
#include <QUrl>

#include "ui/QtText.h"

namespace corvane {

void QtShell::OpenUrl(const std::string& address) {
  // The result is not looked at: nothing is shown when no browser opens.
  QDesktopServices::openUrl(QUrl(ToQt(address)));
}

}  // namespace corvane
