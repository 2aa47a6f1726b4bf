#pragma once
// Records what Qt's message logger receives while the object lives (from any
// thread) and restores the previous handler afterwards.
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

class QtMessageCapture {
 public:
  QtMessageCapture() {
    QMutexLocker lock(&mutex());
    messages().clear();
    previous_ = qInstallMessageHandler(&QtMessageCapture::record);
  }
  ~QtMessageCapture() { qInstallMessageHandler(previous_); }
  QtMessageCapture(const QtMessageCapture&) = delete;
  QtMessageCapture& operator=(const QtMessageCapture&) = delete;

  struct Message {
    QtMsgType type;
    QString text;
  };
  static QList<Message> all() {
    QMutexLocker lock(&mutex());
    return messages();
  }
  // True when some message of the type (any type for -1) contains the text.
  static bool contains(const QString& text, int type = -1) {
    QMutexLocker lock(&mutex());
    for (const Message& m : messages())
      if ((type < 0 || m.type == type) && m.text.contains(text)) return true;
    return false;
  }
  static QString joined() {
    QMutexLocker lock(&mutex());
    QStringList lines;
    for (const Message& m : messages()) lines << m.text;
    return lines.join(QLatin1Char('\n'));
  }
  // Warnings about threads (Qt Sql's "does not belong to the calling thread"
  // among them).
  static QStringList threadWarnings() {
    QMutexLocker lock(&mutex());
    QStringList found;
    for (const Message& m : messages())
      if (m.type != QtDebugMsg && m.type != QtInfoMsg && m.text.contains(QLatin1String("thread"), Qt::CaseInsensitive))
        found << m.text;
    return found;
  }
  static void clear() {
    QMutexLocker lock(&mutex());
    messages().clear();
  }

 private:
  static QMutex& mutex() {
    static QMutex m;
    return m;
  }
  static QList<Message>& messages() {
    static QList<Message> list;
    return list;
  }
  static void record(QtMsgType type, const QMessageLogContext&, const QString& text) {
    QMutexLocker lock(&mutex());
    messages().append({type, text});
  }

  QtMessageHandler previous_ = nullptr;
};
