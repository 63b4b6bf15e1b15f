#pragma once
// "Last SNTP Connection Status": a drawn box that shows the SNTP state as
// the settings form's members hold it. It reads the members when it is
// painted, so it follows the "Enable SNTP" box only once the dialog has taken
// the box's value into the form, and only when it is next drawn.

#include <QColor>
#include <QString>
#include <QWidget>

#include "settings/SettingsForm.h"

namespace corvane {

struct SntpIndicatorLook {
  QColor fill;
  QString text;
};

// Fill and text for the two members.
SntpIndicatorLook SntpIndicatorLookFor(bool enableSntp, bool lastSyncGood);

class SntpStatusIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit SntpStatusIndicator(QWidget* parent = nullptr);
  void SetForm(const SettingsForm* form) { form_ = form; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const SettingsForm* form_ = nullptr;
};

}  // namespace corvane
