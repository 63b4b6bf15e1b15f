#include "about/AboutDialog.h"

#include "link/Session.h"
#include "platform/QtText.h"
#include "platform/Shell.h"
#include "res/Bitmaps.h"
#include "res/StringTable.h"
#include "ui_AboutDialog.h"

namespace corvane {

AboutDialog::AboutDialog(Session& session, Shell& shell, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()), session_(session), shell_(shell) {
  ui_->setupUi(this);
  ui_->IDR_MAINFRAME_128->setPixmap(LoadIconResource(IDR_MAINFRAME).pixmap(32, 32));
  connect(ui_->IDOK_1, &QPushButton::clicked, this, &QDialog::accept);
  OnInitDialog();
}

AboutDialog::~AboutDialog() = default;

std::string AboutDialog::VersionLine() {
  return std::string("CorvaneTools Version ") + LoadStringById(IDS_TOOL_VERSION);
}

void AboutDialog::OnInitDialog() {
  m_strVersion = VersionLine();
  ui_->IDC_VERSION_1054->setText(ToQt(m_strVersion));
}

}  // namespace corvane
