// Degree texts of the coordinate forms: reading both text forms, writing the
// colon form, the round trip, and independence of the default locale.
#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtCore/QString>

#include <cmath>
#include <random>

#include "coordinates/AlgorithmFileParsing.h"
#include "ql_test/SpdlogCapture.h"

namespace {

using namespace KT::Widgets;

// Restores the default locale when the test ends.
class DefaultLocale {
 public:
  // previous_ is initialised before this body runs, so it holds the locale that was in force
  // before the change.
  explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~DefaultLocale() { QLocale::setDefault(previous_); }

 private:
  QLocale previous_ = QLocale();
};

// Two tests share these tables, so the same expectations run under the usual default locale and
// under a German one.
void expectTheExamples() {
  struct Read {
    const char* text;
    double degrees;
    bool formatError;
  };
  // 120:00:36 is 120 + 36 / 3600 = 120.01, negative for W and S. Two degree digits or four
  // decimals of the seconds do not fit the colon form: the result is 0 and one error line is
  // logged.
  const Read reads[] = {
      {"030:30:00.00000N", 30.5, false},
      {"030:30:00.00000S", -30.5, false},
      {"120:00:36.00000W", -120.01, false},
      {"120:00:36.00000E", 120.01, false},
      {"030:30:00.00000", 30.5, false},
      {"lat=030:30:00.00000S", -30.5, false},
      {"30:30:00.00000N", 0.0, true},
      {"030:30:00.0000N", 0.0, true},
      {"", 0.0, true},
      {"010\u00b030'00.000\"", 10.5, false},
      {"000\u00b000'36.000\"", 0.01, false},
      {"0x0\u00b030'00.000\"", 0.5, false},  // an unreadable part counts as 0
      {"-10\u00b030'00.000\"", 0.5, false},  // the degree-sign form is never negative
  };
  for (const Read& r : reads) {
    ql_test::SpdlogCapture log;
    EXPECT_NEAR(AlgorithmFileParsing::formatConversion(QString::fromUtf8(r.text)), r.degrees, 1e-12) << r.text;
    EXPECT_EQ(log.countLine("format error;"), r.formatError ? 1 : 0) << r.text;
  }

  struct Write {
    double value;
    bool isLongitude;
    bool withHemisphere;
    const char* text;
  };
  // Three degree digits are a minimum, so 1234.5 keeps all four. In the last row 59.999999 seconds
  // round to 60.00000, which carries through minute 59 up to 11 degrees.
  const Write writes[] = {
      {-0.5, false, true, "000:30:00.00000S"},
      {12.5, true, false, "012:30:00.00000"},
      {12.5, true, true, "012:30:00.00000E"},
      {-12.5, true, true, "012:30:00.00000W"},
      {30.5, false, true, "030:30:00.00000N"},
      {12.7 / 3600.0, false, false, "000:00:12.70000"},
      {1234.5, true, false, "1234:30:00.00000"},
      // seconds that round to a whole minute carry over
      {10.0 + 59.0 / 60.0 + 59.999999 / 3600.0, true, false, "011:00:00.00000"},
  };
  for (const Write& w : writes)
    EXPECT_EQ(formatDegreeText(w.value, w.isLongitude, w.withHemisphere).toStdString(), w.text) << w.value;
}

TEST(DegreeText, ReadsAndWritesTheExamples) { expectTheExamples(); }

TEST(DegreeText, ResultsDoNotDependOnTheDefaultLocale) {
  const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
  // Makes sure the comma locale is really in force; otherwise the run would prove nothing.
  ASSERT_EQ(QLocale().decimalPoint(), QLatin1Char(','));
  expectTheExamples();
}

TEST(DegreeText, RandomValuesRoundTripWithinATenThousandthOfASecond) {
  std::mt19937_64 rng(178);
  // The largest value is 999:59:59.99640, so rounding cannot carry the degrees to a fourth digit.
  std::uniform_real_distribution<double> angle(-999.999999, 999.999999);
  double worstSeconds = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const double x = angle(rng);
    // Even rounds use E and W, odd ones N and S, so all four letters are read back.
    const bool isLongitude = (i % 2) == 0;
    const QString text = formatDegreeText(x, isLongitude, true);
    const double back = AlgorithmFileParsing::formatConversion(text);
    worstSeconds = std::max(worstSeconds, std::fabs(back - x) * 3600.0);
    // Five decimals of a second round by at most 0.000005 seconds, so the limit leaves as much
    // again for floating-point error.
    ASSERT_LE(std::fabs(back - x) * 3600.0, 1e-5) << x << " " << text.toStdString();
  }
  EXPECT_LE(worstSeconds, 1e-5);
}

TEST(DegreeText, EscapesEveryDoubleQuote) {
  const QString text = QStringLiteral("{\"a\":1}");
  const QString escaped = escapeDoubleQuotes(text);
  // Each of the two quotes gains one backslash.
  EXPECT_EQ(escaped.size(), text.size() + 2);
  EXPECT_EQ(escaped, QStringLiteral("{\\\"a\\\":1}"));
  EXPECT_EQ(escapeDoubleQuotes(QStringLiteral("none")), QStringLiteral("none"));
}

}  // namespace
