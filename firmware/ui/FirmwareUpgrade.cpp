#include "firmware/ui/FirmwareUpgrade.h"

#include <QDialog>

#include <memory>
#include <string>

#include "firmware/ui/FirmwareDialog.h"
#include "firmware/ui/TransferDialog.h"
#include "session/Session.h"
#include "platform/Cancel.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"
#include "unit/OperationRunner.h"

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

  OperationRunner& runner = session.Runner();
  UnitClient& client = session.Client();
  // Shared with the work: a worker left behind at the program's exit may
  // still write it after this returns.
  auto result = std::make_shared<UpgradeResult>();
  TransferDialog progress(prompter, parent);
  const bool ran = progress.Run(runner, [&client, path, result](TransferWindow& window, const CancelToken& cancel) {
    *result = client.Upgrade(path, window, &cancel);
  });
  // Not run: the program is closing and the worker was left behind (input
  // is held off while another operation runs, so nothing else gets here).
  // A cancel that came as the last file went up still means the user gave
  // up on it: no success, no reset question.
  return ran && result->succeeded && !runner.LastRunCancelled();
}

}  // namespace corvane
