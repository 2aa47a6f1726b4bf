#include "deskutils/PublicUtils.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform_win/CodePage.h"

using Utils::PublicUtils;

namespace {

// glibc's iconv program as the independent oracle of an encoding.
std::string iconvOracle(const std::string& utf8, const std::string& target) {
  QTemporaryDir dir;
  const std::string in = (dir.path() + QStringLiteral("/in")).toStdString();
  const std::string out = (dir.path() + QStringLiteral("/out")).toStdString();
  { std::ofstream(in, std::ios::binary) << utf8; }
  const std::string cmd = "iconv -f UTF-8 -t " + target + " '" + in + "' > '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

QString u8(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(PublicUtilsText, GBKtoGbIsGb18030LikeIconv) {
  // U+20000 lies outside GBK, so only a true GB 18030 encoder gets it right.
  const char* path = "D:/项目数据/点云 𠀀/扫描_01";
  const QByteArray bytes = PublicUtils::GBKtoGb(u8(path));
  EXPECT_EQ(bytes.toStdString(), iconvOracle(path, "GB18030"));
  EXPECT_EQ(PublicUtils::GBKtoGb(bytes), u8(path));
  EXPECT_EQ(PublicUtils::GBKtoGb(QString()), QByteArray());
}

TEST(PublicUtilsText, Classification) {
  struct Case {
    const char* text;
    bool gbk;
    bool korean;
    bool utf8;
  };
  // The Korean pattern, as QRegExp reads its escapes, is the class of every
  // non-digit character plus the digits 0 and 7: it matches nearly any text
  // (Hangul, ideographs, Latin letters, a blank) and fails only on the empty
  // text and texts made solely of the digits 1-6, 8 and 9.
  const Case cases[] = {
      {"", false, false, false},
      {"abc中def", true, true, true},
      {"中", true, true, true},
      {"한국어", false, true, true},
      {"path/data", false, true, true},
      {" ", false, true, true},
      {"0", false, true, true},
      {"7", false, true, true},
      {"123456", false, false, true},
      {"89", false, false, true},
      {"٣", false, false, true},            // ARABIC-INDIC DIGIT THREE is a digit too
      {"\xE9\xBE\xA5", true, true, true},   // U+9FA5, last character of the ideograph range
      {"\xE9\xBE\xA6", false, true, true},  // U+9FA6, just past it
  };
  for (const auto& c : cases) {
    const QString text = u8(c.text);
    EXPECT_EQ(PublicUtils::isGBKCode(text), c.gbk) << c.text;
    EXPECT_EQ(PublicUtils::isKoreanCode(text), c.korean) << c.text;
    EXPECT_EQ(PublicUtils::isUTF8Code(text), c.utf8) << c.text;
  }
}

TEST(PublicUtilsText, ConvertChoosesTheCodePageByScript) {
  namespace win = ql::platform::win;
  win::setAnsiCodePageSource([] { return win::CP_UTF8; });
  EXPECT_EQ(PublicUtils::convertUnicodeUTF8Code(QString()), "");
  EXPECT_EQ(PublicUtils::convertUnicodeUTF8Code(u8("数据/a")), "数据/a");  // system page: UTF-8 here
  EXPECT_EQ(PublicUtils::convertUnicodeUTF8Code(u8("한국어")), iconvOracle("한국어", "EUC-KR"));
  EXPECT_EQ(PublicUtils::convertUnicodeUTF8Code(u8("1234")), "1234");  // UTF-8
  // Latin text matches the Korean pattern, so it goes to EUC-KR, which
  // lacks "é": the default character takes its place.
  EXPECT_EQ(PublicUtils::convertUnicodeUTF8Code(u8("café")), "caf?");

  win::setAnsiCodePageSource([] { return win::CP_GBK; });
  EXPECT_EQ(PublicUtils::convertUnicodeUTF8Code(u8("数据/a")), iconvOracle("数据/a", "GBK"));
  win::setAnsiCodePageSource({});
}

TEST(PublicUtilsText, GBKtoUTF8KeepsTheText) {
  EXPECT_EQ(PublicUtils::GBKtoUTF8(u8("路径 한 é")), u8("路径 한 é"));
  const QChar lone[] = {QChar(u'a'), QChar(0xD800), QChar(u'b')};
  // Qt's UTF-8 encoder replaces an unpaired surrogate by a question mark.
  EXPECT_EQ(PublicUtils::GBKtoUTF8(QString(lone, 3)), u8("a?b"));
}

TEST(PublicUtilsColour, CheckColorValueLimitsToAByte) {
  const int cases[][2] = {{-5, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}};
  for (const auto& c : cases) EXPECT_EQ(PublicUtils::exeCheckColorValue(c[0]), c[1]) << c[0];
}
