/*
 * Plays an image file with QMovie and offers each new frame as a QIcon, announced by
 * frameChanged(). Playback depends on listeners: connectFrameChanged() resumes the movie, and the
 * first frame that finds no listener pauses it again.
 */
#include "ktwidgets/OrvikAnimatedIcon.h"

#include <QMetaMethod>
#include <QMovie>
#include <QPixmap>

OrvikAnimatedIcon::OrvikAnimatedIcon(const QString& path, QObject* parent)
    : QObject(parent), movie_(new QMovie(this)) {
  if (!path.isEmpty()) movie_->setFileName(path);
  movie_->setCacheMode(QMovie::CacheAll);
  connect(movie_, &QMovie::frameChanged, this, &OrvikAnimatedIcon::onFrameChanged);
}

bool OrvikAnimatedIcon::connectFrameChanged(const QObject* receiver, const char* member) {
  if (!connect(this, SIGNAL(frameChanged()), receiver, member)) return false;
  movie_->setPaused(false);
  return true;
}

bool OrvikAnimatedIcon::disconnectFrameChanged(const QObject* receiver, const char* member) {
  return disconnect(this, SIGNAL(frameChanged()), receiver, member);
}

QIcon OrvikAnimatedIcon::icon() const { return icon_; }

QString OrvikAnimatedIcon::iconPath() const { return movie_->fileName(); }

void OrvikAnimatedIcon::setIconPath(const QString& path) { movie_->setFileName(path); }

int OrvikAnimatedIcon::width() const { return movie_->currentImage().width(); }

int OrvikAnimatedIcon::height() const { return movie_->currentImage().height(); }

void OrvikAnimatedIcon::onFrameChanged() {
  // Disconnecting does not stop the movie itself; the next frame pauses it here, yet is still
  // stored, so icon() matches the frame it stopped on.
  if (!isSignalConnected(QMetaMethod::fromSignal(&OrvikAnimatedIcon::frameChanged))) movie_->setPaused(true);
  icon_ = QIcon(movie_->currentPixmap());
  emit frameChanged();
}
