/*
 * Converts Qt text to and from byte encodings, tells scripts apart, and holds the brightness and
 * contrast settings shared by the whole process. convertUnicodeUTF8Code depends on the script
 * tests to pick its code page. The colour calls work on static fields without taking a lock. The
 * stored percentages feed only the two getters, while the lookup table is filled by a separate
 * call from its own arguments, so updating the percentages leaves the table as it was.
 */
#include "deskutils/PublicUtils.h"

#include <QRegExp>
#include <QTextCodec>

#include "../shared_src/ColorTable.h"
#include "platform_win/CodePage.h"

namespace Utils {

int PublicUtils::m_nColorBright = 15;
int PublicUtils::m_nColorContrast = 25;
// Holds only zeros until exeInitRGBColorBrightContrastValue fills it.
int PublicUtils::m_Colorvaluse[256] = {};

QByteArray PublicUtils::GBKtoGb(QString text) {
  QTextCodec* codec = QTextCodec::codecForName("gb18030");
  return codec ? codec->fromUnicode(text) : QByteArray();
}

QString PublicUtils::GBKtoGb(QByteArray bytes) {
  QTextCodec* codec = QTextCodec::codecForName("gb18030");
  return codec ? codec->toUnicode(bytes) : QString();
}

// Encodes to UTF-8 and decodes again, so ordinary text comes back unchanged. Without a codec the
// input is returned as it is, whereas the GB 18030 pair returns an empty result.
QString PublicUtils::GBKtoUTF8(QString text) {
  QTextCodec* codec = QTextCodec::codecForName("UTF-8");
  return codec ? codec->toUnicode(text.toUtf8()) : text;
}

std::string PublicUtils::convertUnicodeUTF8Code(const QString& text) {
  namespace win = ql::platform::win;
  unsigned int codePage = win::CP_UTF8;
  // The order matters: the Korean pattern also matches ideographs and Latin letters, so it must
  // come second. "中" takes CP_ACP, "path" takes CP_EUC_KR, and "1234" matches neither and stays
  // with UTF-8.
  if (isGBKCode(text))
    codePage = win::CP_ACP;
  else if (isKoreanCode(text))
    codePage = win::CP_EUC_KR;

  const auto* wide = reinterpret_cast<const char16_t*>(text.utf16());
  // A length of -1 means the text runs to its terminating NUL, and the size returned counts that
  // NUL too, so empty text needs 1 byte, not 0.
  const int needed = win::WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string buffer(static_cast<std::size_t>(needed), '\0');
  if (win::WideCharToMultiByte(codePage, 0, wide, -1, buffer.data(), needed, nullptr, nullptr) <= 0)
    return std::string();
  // Rebuilding from c_str() drops the counted NUL, which would otherwise remain as the string's
  // last character.
  return std::string(buffer.c_str());
}

bool PublicUtils::isGBKCode(const QString& text) {
  return QRegExp(QStringLiteral("[\\x4e00-\\x9fa5]+")).indexIn(text) != -1;
}

bool PublicUtils::isKoreanCode(const QString& text) {
  // Kept exactly as the product has always written it; what it matches is
  // what QRegExp makes of these escapes.
  return QRegExp(QStringLiteral("[\\AC00-\\D7FFh]+")).indexIn(text) != -1;
}

bool PublicUtils::isUTF8Code(const QString& text) {
  if (text.isEmpty()) return false;
  const std::string bytes = text.toStdString();
  // Continuation bytes still due. "中" is E4 B8 AD: E4 sets 2, and the next two bytes bring it back
  // to 0.
  int expected = 0;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == 0) break;
    if (expected != 0) {
      if ((b & 0xC0) != 0x80) return false;
      --expected;
      continue;
    }
    if (b < 0x80) continue;
    if (b == 0xFC || b == 0xFD)
      expected = 5;
    else if (b >= 0xF8)
      expected = 4;
    else if (b >= 0xF0)
      expected = 3;
    else if (b >= 0xE0)
      expected = 2;
    else if (b >= 0xC0)
      expected = 1;
    else
      return false;
  }
  return expected == 0;
}

int PublicUtils::exeCheckColorValue(int value) { return KT::Utility::color::checkColorValue(value); }

int PublicUtils::exeInitRGBColorBrightContrastValue(int bright, int contrast, unsigned char threshold) {
  KT::Utility::color::fillBrightContrastTable(bright, contrast, threshold, m_Colorvaluse);
  return 0;
}

float PublicUtils::getRGBColorBright() { return KT::Utility::color::percentToUnit(m_nColorBright); }

float PublicUtils::getRGBColorContrast() { return KT::Utility::color::percentToUnit(m_nColorContrast); }

int PublicUtils::updateRGBColorBrightContrastValue(int bright, int contrast) {
  m_nColorBright = KT::Utility::color::clampPercent(bright);
  m_nColorContrast = KT::Utility::color::clampPercent(contrast);
  return 0;
}

}  // namespace Utils
