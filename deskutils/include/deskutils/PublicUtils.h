#pragma once
#include <QByteArray>
#include <QString>
#include <string>

#include "deskutils/DeskutilsExport.h"

namespace Utils {

// Text encodings (GB 18030, the system code page, EUC-KR, UTF-8) with tests
// that classify a text, and a brightness/contrast state with its 256-entry
// lookup table for 8-bit colour channels.
class KT_UTILITY_EXPORT PublicUtils {
 public:
  // Text as GB 18030 bytes (for narrow-character file interfaces).
  static QByteArray GBKtoGb(QString text);
  // GB 18030 bytes as text.
  static QString GBKtoGb(QByteArray bytes);
  // The text through a UTF-8 round trip.
  static QString GBKtoUTF8(QString text);
  // Bytes in the system code page when the text holds an ideograph, else in
  // EUC-KR when the Korean pattern matches, else in UTF-8.
  static std::string convertUnicodeUTF8Code(const QString& text);

  static bool isGBKCode(const QString& text);
  static bool isKoreanCode(const QString& text);
  static bool isUTF8Code(const QString& text);

  static int exeCheckColorValue(int value);
  // Fills m_Colorvaluse; bright and contrast on the 0..255 channel scale.
  static int exeInitRGBColorBrightContrastValue(int bright, int contrast, unsigned char threshold);
  static float getRGBColorBright();
  static float getRGBColorContrast();
  // Stores both percentages limited to 0..100; the table is not rebuilt.
  static int updateRGBColorBrightContrastValue(int bright, int contrast);

 protected:
  static int m_nColorBright;
  static int m_nColorContrast;
  static int m_Colorvaluse[256];
};

}  // namespace Utils
