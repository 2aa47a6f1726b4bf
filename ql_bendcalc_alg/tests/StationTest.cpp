// Station arithmetic across chainage breaks: the worked cases, the texts'
// errors, a decimal-comma locale, and a python re-reading on random cases.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "RoadTestSupport.h"
#include "ql_bendcalc_alg/Bearing.h"
#include "ql_bendcalc_alg/BrokenChainSet.h"
#include "ql_bendcalc_alg/roadCurvesCalculation.h"
#include "ql_test/PythonOracle.h"

namespace {

BrokenChainSet chainsOf(std::vector<BrokenChain> breaks) {
  BrokenChainSet set;
  for (const BrokenChain& b : breaks) set.addChain(b);
  return set;
}

// A break of kind 1 jumps forward: ground station 1000 is also 1100, so no point carries a station
// between the two. From 900 to 1200 is therefore 300 - 100 = 200 on the ground.
const BrokenChain kShort{1, 1000, 1100};
// A break of kind 2 falls back from 1100 to 1000, so stations 1000 to 1100 occur twice. A leading
// "0" in the text marks the second pass: "1050" lies before the break, "01050" after it.
const BrokenChain kLong{2, 1100, 1000};

// The worked cases of the station arithmetic, run in whatever numeric locale
// the C library has at the time.
void expectWorkedCases() {
  const BrokenChainSet none;
  EXPECT_EQ(none.calculateLengthBetween2DKs(std::string("100"), std::string("250")), 150);
  EXPECT_EQ(none.calculateDKfromLength(std::string("100"), 50), "150.000000");
  // An unmarked end before the start yields the flat value -1, not the difference. With a marked
  // end, as in the next case, the signed difference -150 comes back.
  EXPECT_EQ(none.calculateLengthBetween2DKs(std::string("250"), std::string("100")), -1);
  EXPECT_EQ(none.calculateLengthBetween2DKs(std::string("250"), std::string("0100")), -150);

  const BrokenChainSet shortChain = chainsOf({kShort});
  EXPECT_EQ(shortChain.calculateLengthBetween2DKs(std::string("900"), std::string("1200")), 200);
  EXPECT_EQ(shortChain.calculateDKfromLength(std::string("900"), 150), "1150.000000");

  const BrokenChainSet longChain = chainsOf({kLong});
  EXPECT_EQ(longChain.calculateLengthBetween2DKs(std::string("900"), std::string("1200")), 400);
  // 200 to the break at 1100, then 50 from 1000 on the second pass.
  EXPECT_EQ(longChain.calculateLengthBetween2DKs(std::string("900"), std::string("01050")), 250);
  struct Walk {
    const char* from;
    double length;
    const char* to;
  };
  // From 900 the break is reached after 200. A length of 150 stops short of it at 1050; 250 leaves
  // 50 beyond it, hence 01050; 350 leaves 150, which gives 1150, past the doubled range and so
  // unmarked. A start that is already marked stays on the second pass.
  for (const Walk& w : {Walk{"900", 150, "1050.000000"}, Walk{"900", 250, "01050.000000"},
                        Walk{"900", 350, "1150.000000"}, Walk{"01020", 50, "01070.000000"}}) {
    EXPECT_EQ(longChain.calculateDKfromLength(std::string(w.from), w.length), w.to) << w.from << " + " << w.length;
  }
  // The number form writes 0.5 as "0.500000", a marked start, so the long
  // chain adds nothing.
  const BrokenChainSet small = chainsOf({{2, 1.5, 1.0}});
  EXPECT_EQ(small.calculateLengthBetween2DKs(0.5, 2.0), 1.5);
  // "1.250000" carries no marker, so the break counts: 0.75 + (1.5 - 1.0) = 1.25.
  EXPECT_EQ(small.calculateLengthBetween2DKs(1.25, 2.0), 1.25);
  EXPECT_EQ(longChain.calculateDKfromLength(900.0, 250), 1050.0);  // the marker is lost in the number
  EXPECT_EQ(none.calculateDKfromLength(1234.5, 0), 1234.5);
}

TEST(StationArithmetic, WorkedCasesAcrossShortAndLongChains) { expectWorkedCases(); }

TEST(StationArithmetic, TextsThatDoNotReadThrowTheStandardErrors) {
  const BrokenChainSet none;
  try {
    none.calculateDKfromLength(std::string("abc"), 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message is compared as well as the type, so both are part of the contract.
    EXPECT_STREQ(e.what(), "invalid stod argument");
  }
  try {
    // 1e999 exceeds the range of a double.
    none.calculateLengthBetween2DKs(std::string("0"), std::string("1e999"));
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stod argument out of range");
  }
  // Leading white space and '+' are skipped, the rest after the number ignored.
  EXPECT_EQ(none.calculateLengthBetween2DKs(std::string("0"), std::string(" 12abc")), 12);
  // The start reads as 25, so 30 - 25 = 5.
  EXPECT_EQ(none.calculateLengthBetween2DKs(std::string("\t+2.5e1"), std::string("30")), 5);
  EXPECT_EQ(none.calculateDKfromLength(std::string("-1"), 0), "-1.000000");
  EXPECT_EQ(none.calculateLengthBetween2DKs(std::string("0.000000"), std::string("3")), 3);  // zero is never marked
}

TEST(StationArithmetic, DecimalCommaLocaleChangesNoText) {
  // The name is copied into a string because a later setlocale call may overwrite the buffer it
  // returns.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    // A failed setlocale returns null and leaves the locale as it was, so the skip below has
    // nothing to restore.
    if ((found = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
  }
  if (found == nullptr) GTEST_SKIP() << "no decimal-comma locale is installed (Debian: locales-all)";
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the locale " << found << " is not a decimal-comma one";
  expectWorkedCases();
  const BrokenChainSet none;
  EXPECT_EQ(none.calculateDKfromLength(1234.5, 0), 1234.5);
  EXPECT_EQ(none.calculateDKfromLength(std::string("1234.5"), 0), "1234.500000");
  // The locale belongs to the whole process; left changed, it would carry over into later tests.
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(StationArithmetic, PythonReReadingAgreesOnRandomCases) {
  // The fixed seed makes a failing case repeatable with the same standard library.
  std::mt19937_64 rng(20261228);
  std::uniform_real_distribution<double> station(0, 3000), gap(1, 200), travel(0, 1500);
  std::uniform_int_distribution<int> count(0, 3), coin(0, 1);
  const auto text = [&](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, coin(rng) ? "%.6f" : "%.3f", v);
    // A quarter of the stations start on a second pass.
    return (count(rng) == 0 ? "0" : "") + std::string(buf);
  };
  ql_test::PythonOracle oracle;
  std::ofstream out(oracle.path("cases.txt"));
  for (int i = 0; i < 10000; ++i) {
    BrokenChainSet set;
    std::string chains;
    for (int n = count(rng); n > 0; --n) {
      const int kind = coin(rng) ? 1 : 2;
      const double b = station(rng);
      // Kind 1 needs the station after the break above the one before, kind 2 below it, as in
      // kShort and kLong.
      const double a = kind == 1 ? b + gap(rng) : b - gap(rng);
      set.addChain({kind, b, a});
      char buf[96];
      // 17 significant digits let the script recover exactly the doubles used here.
      std::snprintf(buf, sizeof buf, "%s%d,%.17g,%.17g", chains.empty() ? "" : ";", kind, b, a);
      chains += buf;
    }
    // A placeholder keeps the column from being empty when the set has no breaks.
    if (chains.empty()) chains = "-";
    const std::string from = text(station(rng));
    if (i % 2 == 0) {
      const std::string to = text(station(rng));
      char got[40];
      std::snprintf(got, sizeof got, "%.17g", set.calculateLengthBetween2DKs(from, to));
      out << "L\t" << chains << '\t' << from << '\t' << to << '\t' << got << '\n';
    } else {
      const double length = travel(rng);
      char len[40];
      std::snprintf(len, sizeof len, "%.17g", length);
      out << "D\t" << chains << '\t' << from << '\t' << len << '\t' << set.calculateDKfromLength(from, length)
          << '\n';
    }
  }
  // Closing flushes the cases to disk before the script opens the file.
  out.close();
  road_test::expectOracleAgrees("stations", oracle.path("cases.txt"));
}

TEST(AlignmentContainer, CopiesMovesChainsAndBearings) {
  roadCurvesCalculation road;
  EXPECT_FLOAT_EQ(road.approachTolerance, 0.001f);
  road.inputLine(0, 10, 0, 0, 0);
  road.addJDPoint(JDPoint{});
  road.setBrokenChainSet(chainsOf({kLong}));
  roadCurvesCalculation copy = road;
  // Adding to the copy must leave the source at one curve, which shows that the two share no list.
  copy.inputLine(10, 20, 10, 0, 0);
  EXPECT_EQ(road.getRoadCruves().size(), 1u);
  EXPECT_EQ(copy.getRoadCruves().size(), 2u);
  EXPECT_EQ(copy.brokenChainSet.getChains().size(), 1u);

  roadCurvesCalculation moved = std::move(copy);
  EXPECT_EQ(moved.roadCurves.size(), 2u);
  EXPECT_TRUE(copy.roadCurves.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_TRUE(copy.jdPoints.empty());
  // Moving empties the lists but leaves the tolerance at its value.
  EXPECT_FLOAT_EQ(copy.approachTolerance, 0.001f);

  // Forwarded conversions see the chains; an empty set removes them all.
  EXPECT_EQ(road.calculateLengthBetween2DKs(std::string("900"), std::string("1200")), 400);
  road.setBrokenChainSet(BrokenChainSet{});
  EXPECT_EQ(road.calculateLengthBetween2DKs(900.0, 1200.0), 300);
  BrokenChainSet set = chainsOf({kShort, kLong});
  set.setChains({});
  EXPECT_TRUE(set.chains.empty());

  // Angles run from the positive first axis towards the positive second one and are wrapped to be
  // non-negative, so straight down the second axis is 270, not -90.
  EXPECT_EQ(calculateBearing(0, 0, 0, -1), 270);
  EXPECT_EQ(calculateBearing(0, 0, 1, 0), 0);
  // Coincident points have no direction; the result is defined as 0.
  EXPECT_EQ(calculateBearing(2, 3, 2, 3), 0);
  EXPECT_DOUBLE_EQ(calculateBearingRad(0, 0, -1, 0), M_PI);
}

}  // namespace
