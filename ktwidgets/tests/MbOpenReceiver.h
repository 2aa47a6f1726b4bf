// A receiver of the message box's string-based open() connection.
#pragma once

#include <QObject>

class QAbstractButton;

namespace ktwidgets_test {

class MbOpenReceiver : public QObject {
  Q_OBJECT
 public:
  int clicks = 0;
  QAbstractButton* lastButton = nullptr;
  int finishes = 0;
  int lastResult = -100;

 public Q_SLOTS:
  void onClicked(QAbstractButton* button);
  void onFinished(int result);
};

}  // namespace ktwidgets_test
