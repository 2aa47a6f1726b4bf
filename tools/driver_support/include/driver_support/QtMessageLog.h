// Qt's debug and warning lines of the libraries join their other output in a
// driver's log while a QtMessageLog lives; after it, Qt's own handler is back.
#pragma once

#include <QString>
#include <QtGlobal>

#include "driver_support/ConsoleCapture.h"

namespace ql::driver {

class QtMessageLog {
 public:
  explicit QtMessageLog(ConsoleCapture& console) {
    target() = &console;
    qInstallMessageHandler(&forward);
  }
  ~QtMessageLog() {
    qInstallMessageHandler(nullptr);
    target() = nullptr;
  }
  QtMessageLog(const QtMessageLog&) = delete;
  QtMessageLog& operator=(const QtMessageLog&) = delete;

 private:
  static ConsoleCapture*& target() {
    static ConsoleCapture* console = nullptr;
    return console;
  }
  static void forward(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (target()) target()->log(text.toStdString());
  }
};

}  // namespace ql::driver
