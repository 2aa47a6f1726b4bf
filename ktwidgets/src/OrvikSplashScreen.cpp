/*
 * Paints a splash screen of fixed size: the picture stretched over the whole window, with a
 * version line and a starting line below the middle.
 */
#include "ktwidgets/OrvikSplashScreen.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

OrvikSplashScreen::OrvikSplashScreen(const QString& version, const QPixmap& picture, Qt::WindowFlags flags)
    : QSplashScreen(picture, flags), version_(QStringLiteral("Ver ") + version), picture_(picture) {
  setFixedSize(680, 469);
  setStyleSheet(QStringLiteral("QWidget { border: none; border-radius: 20px; }"));
}

// showMessage() repaints the splash, but its text does not appear, because drawContents() here
// replaces the base version that would draw it.
void OrvikSplashScreen::beat() { showMessage(tr("Loading..."), Qt::AlignLeft, Qt::black); }

void OrvikSplashScreen::drawContents(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect area = rect();
  painter->drawPixmap(area, picture_);

  // Where the family is not installed the fallback font's metrics place the
  // lines.
  QFont font(QStringLiteral("Microsoft YaHei"));
  font.setPointSizeF(10.0);
  font.setWeight(40);
  font.setStyle(QFont::StyleNormal);
  painter->setFont(font);
  painter->setPen(QColor(255, 255, 255, 125));
  const QFontMetrics metrics(font);
  // With 10 points and a height of 469 this is 479 / 2 = 239, so the baselines lie at the ascent
  // plus 269 and plus 414.
  const int middle = (font.pointSize() + area.height()) / 2;

  painter->drawText((area.width() - metrics.horizontalAdvance(version_)) / 2 - 3, metrics.ascent() + middle + 30,
                    version_);
  const QString starting = QCoreApplication::translate("MainWindow", "Starting...");
  painter->drawText((area.width() - metrics.horizontalAdvance(starting)) / 2, metrics.ascent() + middle + 175,
                    starting);
}
