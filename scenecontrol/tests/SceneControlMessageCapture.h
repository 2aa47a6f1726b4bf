/*
 * Messages of every type that arrive during a capture are listed in order of arrival and not
 * forwarded to the earlier handler.
 */
#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace scenecontrol_test {

// Collects the Qt debug messages written while it lives, with the function
// of their source context, then puts the previous handler back.
class QtMessageCapture {
 public:
  struct Entry {
    QtMsgType type;
    QString text;
    QString function;
  };

  QtMessageCapture() : m_previous(qInstallMessageHandler(&QtMessageCapture::handle)) { current() = this; }
  ~QtMessageCapture() {
    qInstallMessageHandler(m_previous);
    current() = nullptr;
  }
  QtMessageCapture(const QtMessageCapture&) = delete;
  QtMessageCapture& operator=(const QtMessageCapture&) = delete;

  const std::vector<Entry>& entries() const { return m_entries; }
  // Counts whole-text matches; a message that merely contains the text does not count.
  int count(const QString& text) const {
    int n = 0;
    for (const Entry& e : m_entries)
      n += e.text == text ? 1 : 0;
    return n;
  }
  void clear() { m_entries.clear(); }

 private:
  // Qt's handler is a plain function without a user pointer, so the static handler finds its
  // object through this shared slot.
  static QtMessageCapture*& current() {
    static QtMessageCapture* capture = nullptr;
    return capture;
  }
  // Qt may supply no function name, as in release builds by default; the entry then gets an empty
  // string.
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (current())
      current()->m_entries.push_back({type, text, QString::fromUtf8(context.function ? context.function : "")});
  }

  QtMessageHandler m_previous;
  std::vector<Entry> m_entries;
};

}  // namespace scenecontrol_test
