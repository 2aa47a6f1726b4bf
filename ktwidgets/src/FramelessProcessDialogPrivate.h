#pragma once
// Built on Qt's private dialog data, as the toolkit's own dialogs are, so that
// the dialog keeps one private part (Q_D) like QDialog's other descendants.
#include <QtWidgets/private/qdialog_p.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>

#include "ktwidgets/FramelessProcessDialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace KT {
namespace Widgets {

class FramelessProcessDialogPrivate : public QDialogPrivate {
  Q_DECLARE_PUBLIC(FramelessProcessDialog)

 public:
  void init(const QString& labelText, const QString& cancelText, int min, int max);
  void layout();
  void retranslateStrings();
  void setCancelButtonText(const QString& text);
  void adjustSize();
  void updatePercentLabel(int progress);
  // The start time of the run: restarts the timer and, with an installed
  // clock, remembers its present reading.
  void restartTiming();
  qint64 elapsedMs() const;

  QLabel* label = nullptr;
  QLabel* percentLabel = nullptr;
  QLabel* titleLabel = nullptr;
  QPushButton* cancel = nullptr;
  QProgressBar* bar = nullptr;
  QTimer* forceTimer = nullptr;
  bool shownOnce = false;
  bool cancellationFlag = false;
  bool setValueCalled = false;
  QElapsedTimer startTime;
  int showTime = 4000;
  bool autoClose = true;
  bool autoReset = true;
  bool forceHide = false;
  bool useDefaultCancelText = false;
  QPointer<QObject> receiverToDisconnectOnClose;
  QByteArray memberToDisconnectOnClose;

  FramelessProcessDialog::ClockMs clock;
  qint64 clockStart = 0;
};

}  // namespace Widgets
}  // namespace KT
