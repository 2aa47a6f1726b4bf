#pragma once
#include <QIcon>
#include <QObject>
#include <QString>

#include "ktwidgets_export.h"

class QMovie;

// Plays an animation file and offers its current frame as an icon. The
// movie runs only while something listens: connectFrameChanged starts it,
// and the first frame after the last listener has gone pauses it.
class KTWIDGETS_EXPORT OrvikAnimatedIcon : public QObject {
  Q_OBJECT
 public:
  // An empty path leaves the movie without a file; the movie is not started.
  explicit OrvikAnimatedIcon(const QString& path = QString(), QObject* parent = nullptr);

  // Connects frameChanged() to the member (a SLOT or SIGNAL string) and
  // unpauses the movie; false, with the movie untouched, when Qt refuses the
  // connection.
  bool connectFrameChanged(const QObject* receiver, const char* member);
  bool disconnectFrameChanged(const QObject* receiver, const char* member);

  QIcon icon() const;
  QString iconPath() const;
  void setIconPath(const QString& path);
  // The size of the current frame; 0 without one.
  int width() const;
  int height() const;

 Q_SIGNALS:
  void frameChanged();

 private Q_SLOTS:
  void onFrameChanged();

 private:
  QMovie* movie_;
  QIcon icon_;
};
