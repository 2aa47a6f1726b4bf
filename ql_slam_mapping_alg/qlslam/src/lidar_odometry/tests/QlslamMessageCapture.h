#pragma once
// Captures the Qt messages written while an object of QlslamMessageCapture
// lives (the run log lines of the legacy library), with their context, and
// keeps them off the console.
#include <QtCore/QMessageLogContext>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace qlslam_test {

struct CapturedMessage {
  QtMsgType type = QtDebugMsg;
  std::string text;
  std::string file;
  int line = 0;
  std::string function;
};

class QlslamMessageCapture {
 public:
  QlslamMessageCapture() {
    {
      std::lock_guard<std::mutex> lock(mutex());
      store().clear();
    }
    previous_ = qInstallMessageHandler(&QlslamMessageCapture::handle);
  }
  ~QlslamMessageCapture() { qInstallMessageHandler(previous_); }
  QlslamMessageCapture(const QlslamMessageCapture&) = delete;
  QlslamMessageCapture& operator=(const QlslamMessageCapture&) = delete;

  std::vector<CapturedMessage> messages() const {
    std::lock_guard<std::mutex> lock(mutex());
    return store();
  }
  // Every message text, one a line.
  std::string text() const {
    std::string all;
    for (const CapturedMessage& m : messages()) all += m.text + "\n";
    return all;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    store().clear();
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    CapturedMessage m;
    m.type = type;
    m.text = message.toStdString();
    m.file = context.file ? context.file : "";
    m.line = context.line;
    m.function = context.function ? context.function : "";
    std::lock_guard<std::mutex> lock(mutex());
    store().push_back(std::move(m));
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<CapturedMessage>& store() {
    static std::vector<CapturedMessage> s;
    return s;
  }

  QtMessageHandler previous_ = nullptr;
};

}  // namespace qlslam_test
