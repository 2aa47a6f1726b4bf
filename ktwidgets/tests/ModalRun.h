// Runs a dialog modally and drives it from inside its event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <functional>

namespace ktwidgets_test {

// Queues the action (zero delay, no timer) and runs dialog.exec(). The action
// runs once the dialog is the active modal widget; a dialog that is still
// open after it is ended with -1 and the test fails, so a faulty dialog never
// hangs the run.
inline int execWith(QDialog& dialog, const std::function<void()>& action) {
  QPointer<QDialog> guard(&dialog);
  QMetaObject::invokeMethod(
      qApp,
      [guard, action] {
        if (!guard)
          return;
        if (QApplication::activeModalWidget() != guard.data())
          ADD_FAILURE() << "the dialog is not the active modal widget";
        else
          action();
        // Queued only now, so that an action that spins the event loop
        // does not meet it.
        QMetaObject::invokeMethod(
            qApp,
            [guard] {
              if (guard && guard->isVisible()) {
                ADD_FAILURE() << "the dialog is still open after the action";
                guard->done(-1);
              }
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  const int result = dialog.exec();
  // Lets the second action run while the dialog still lives.
  QCoreApplication::processEvents();
  return result;
}

}  // namespace ktwidgets_test
