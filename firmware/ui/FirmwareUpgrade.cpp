#include "firmware/ui/FirmwareUpgrade.h"

#include <QDialog>

#include <string>
#include <system_error>
#include <thread>

#include "firmware/ui/FirmwareDialog.h"
#include "firmware/ui/TransferDialog.h"
#include "link/Session.h"
#include "platform/Cancel.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"

namespace corvane {

bool RunFirmwareUpgrade(Session& session, Prompter& prompter, QWidget* parent) {
  if (!session.HasFtpConnection()) {
    AppMessageBox(prompter, LoadStringById(IDS_NOT_CONNECTED), kMbIconStop);
    return false;
  }
  std::string path;
  {
    FirmwareDialog dialog(prompter);
    if (dialog.DoModal() != QDialog::Accepted) return false;
    path = dialog.m_strPath;
  }

  TransferDialog progress(prompter, parent);
  CancelToken cancel;
  UpgradeResult result;
  UnitClient& client = session.Client();
  progress.SetCancelToken(&cancel);
  TransferWindow& window = progress.WorkerSide();
  std::thread worker;
  try {
    worker = std::thread([&] { result = client.Upgrade(path, window, &cancel); });
  } catch (const std::system_error&) {
    AppMessageBox(prompter, LoadStringById(IDS_UPGRADE_FAILED), kMbIconStop);
    return false;
  }
  // Returns once the worker has closed the window; joining makes sure it is
  // done with the window before the window goes.
  progress.DoModal();
  worker.join();
  return result.succeeded;
}

}  // namespace corvane
