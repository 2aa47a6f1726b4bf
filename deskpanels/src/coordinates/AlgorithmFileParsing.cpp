/*
 * Reads degree texts into decimal degrees and writes decimal degrees back as colon text. Reading
 * picks the degree-sign form by its apostrophe and cuts it at fixed positions; any other text goes
 * through a regular expression. Writing splits the magnitude into whole degrees, whole minutes and
 * rounded seconds, carries the rounding, then pads the parts.
 */
#include "coordinates/AlgorithmFileParsing.h"

#include <QtCore/QRegularExpression>

#include <spdlog/spdlog.h>

#include <cmath>

namespace KT::Widgets {

namespace {

// A part of the degree-sign form: unsigned digits (seconds: with an optional
// fraction), else 0, so that the form never yields a negative angle.
double unsignedPart(const QString& part, bool withFraction) {
  static const QRegularExpression wholeDigits(QStringLiteral("^\\d+$"));
  static const QRegularExpression decimalDigits(QStringLiteral("^\\d+(\\.\\d*)?$"));
  if (!(withFraction ? decimalDigits : wholeDigits).match(part).hasMatch()) return 0.0;
  return part.toDouble();
}

QString zeroPadded(const QString& digits, int width) { return digits.rightJustified(width, QLatin1Char('0')); }

}  // namespace

double AlgorithmFileParsing::formatConversion(const QString& text) {
  if (text.contains(QLatin1Char('\''))) {
    // Positions 3 and 6 hold the separators, and the last character is dropped: 120°30'15.5" gives
    // 120, 30 and 15.5, about 120.50431.
    const double degrees = unsignedPart(text.mid(0, 3), false);
    const double minutes = unsignedPart(text.mid(4, 2), false);
    const double seconds = unsignedPart(text.mid(7, text.size() - 8), true);
    return minutes / 60.0 + degrees + seconds / 3600.0;
  }
  static const QRegularExpression colonForm(QStringLiteral("(\\d{3}):(\\d{2}):(\\d{2}\\.\\d{5})([NSEW]?)"));
  const QRegularExpressionMatch match = colonForm.match(text);
  if (!match.hasMatch()) {
    spdlog::warn("format error;");
    return 0.0;
  }
  const double degrees = match.captured(1).toInt();
  const double minutes = match.captured(2).toInt();
  const double seconds = match.captured(3).toDouble();
  const double value = minutes / 60.0 + degrees + seconds / 3600.0;
  const QString letter = match.captured(4);
  // The sign applies to the whole sum, so 000:30:00.00000S gives -0.5 although its degrees are
  // zero.
  return letter == QLatin1String("S") || letter == QLatin1String("W") ? -value : value;
}

QString formatDegreeText(double value, bool isLongitude, bool withHemisphere) {
  if (!std::isfinite(value)) value = 0.0;
  QString letter;
  if (withHemisphere) {
    if (value >= 0.0)
      letter = isLongitude ? QStringLiteral("E") : QStringLiteral("N");
    else
      letter = isLongitude ? QStringLiteral("W") : QStringLiteral("S");
  }
  const double magnitude = std::fabs(value);
  double degrees = std::trunc(magnitude);
  const double minutesExact = (magnitude - degrees) * 60.0;
  double minutes = std::trunc(minutesExact);
  // Rounding happens in the text, so the carry is tested there: 29.9999999999 gives 29, 59 and
  // "60.00000", which ends as 030:00:00.00000.
  QString seconds = QString::number((minutesExact - minutes) * 60.0, 'f', 5);
  // Seconds that round up to a whole minute carry into the minutes (and
  // those into the degrees), so the text never shows 60 seconds or minutes.
  if (seconds == QLatin1String("60.00000")) {
    seconds = QStringLiteral("0.00000");
    minutes += 1.0;
    if (minutes >= 60.0) {
      minutes = 0.0;
      degrees += 1.0;
    }
  }
  // Width 8 counts the point and decimals: "5.00000" becomes "05.00000". Longer parts are not cut.
  return zeroPadded(QString::number(degrees, 'f', 0), 3) + QLatin1Char(':') +
         zeroPadded(QString::number(minutes, 'f', 0), 2) + QLatin1Char(':') + zeroPadded(seconds, 8) + letter;
}

QString escapeDoubleQuotes(const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return escaped;
}

}  // namespace KT::Widgets
