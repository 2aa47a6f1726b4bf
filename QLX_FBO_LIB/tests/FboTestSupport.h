// Shared pieces of the frame-buffer library's GL tests: a GL view, the
// shaders folder of the build, and a capture of Qt's debug output.
#pragma once

#include "vkhost_gltestkit/GLTestView.h"

#include <QOpenGLFunctions_2_1>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace fbo_test {

// <build>/bin/shaders, where the build copies the shader files.
inline QString shadersPath() { return qEnvironmentVariable("QLX_BIN_DIR") + QStringLiteral("/shaders"); }

// Collects Qt's messages while it lives.
class MessageCapture {
 public:
  MessageCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    current() = this;
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
  }
  ~MessageCapture() {
    qInstallMessageHandler(m_previous);
    std::lock_guard<std::mutex> lock(mutex());
    current() = nullptr;
  }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  QStringList debugLines() const { return m_debug; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static MessageCapture*& current() {
    static MessageCapture* c = nullptr;
    return c;
  }
  static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> lock(mutex());
    if (current() && type == QtDebugMsg)
      current()->m_debug.append(text);
  }

  QtMessageHandler m_previous = nullptr;
  QStringList m_debug;
};

}  // namespace fbo_test
