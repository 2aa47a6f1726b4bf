#pragma once
#include <QPixmap>
#include <QSplashScreen>
#include <QString>

#include "ktwidgets_export.h"

class QPainter;

// The start-up splash screen: the picture scaled to a fixed 680 x 469 with
// the version line and a "Starting..." line drawn over it.
class KTWIDGETS_EXPORT OrvikSplashScreen : public QSplashScreen {
  Q_OBJECT
 public:
  OrvikSplashScreen(const QString& version, const QPixmap& picture, Qt::WindowFlags flags);

  // Sets the message "Loading..."; the splash screen does not draw messages.
  void beat();

 protected:
  void drawContents(QPainter* painter) override;

 private:
  QString version_;
  QPixmap picture_;
};
