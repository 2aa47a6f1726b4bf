// RtklocalTrans against PROJ's own programs: cs2cs on the same definition,
// and cct on the projection string of the target system.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QtMessageCapture.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "ql_test/RunCommand.h"

using KT::Widgets::RtkCoordinateConversionPrivate;

namespace {

// Compares the local coordinate conversion with PROJ's command line programs, point by point.
// Random points from a fixed seed go both to RtklocalTrans and, as a text file, to cs2cs or cct,
// whose printed columns are parsed back in the same order, so index i means the same point on both
// sides. Two further tests need no outside program: one checks that refused input leaves the
// output vector alone, the other that threads sharing one conversion object get the same results
// as a single call.
std::vector<BLHCoordinate> randomPoints(double lon0, double lon1, double lat0, double lat1, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> lon(lon0, lon1), lat(lat0, lat1), height(-50.0, 3000.0);
  std::vector<BLHCoordinate> points(200);
  for (BLHCoordinate& p : points) p = {lon(random), lat(random), height(random)};
  return points;
}

// The oracle's three output columns per point.
std::vector<std::array<double, 3>> runOracle(std::vector<std::string> argv, const std::vector<BLHCoordinate>& points,
                                             bool withTime) {
  QTemporaryDir dir;
  const std::string input = dir.filePath(QStringLiteral("points.txt")).toStdString();
  {
    // The inner block closes the stream, so the whole file is on disk before the program reads it.
    std::ofstream out(input);
    char line[160];
    for (const BLHCoordinate& p : points) {
      // Twelve decimals of a degree are about 1e-7 m on the ground and six decimals of height
      // round by at most 5e-7 m, both below the 1e-6 tolerance. The extra 0 is the time column for
      // cct.
      std::snprintf(line, sizeof line, withTime ? "%.12f %.12f %.6f 0\n" : "%.12f %.12f %.6f\n", p.longitude,
                    p.latitude, p.height);
      out << line;
    }
  }
  argv.push_back(input);
  const ql_test::CommandResult run = ql_test::runCommand(argv);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::array<double, 3>> values;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::array<double, 3> v{};
    // A line without three readable numbers, such as one for a failed point, is skipped; the
    // callers' size checks then stop the test before indexes can slip.
    if (fields >> v[0] >> v[1] >> v[2]) values.push_back(v);
  }
  return values;
}

// The +proj=longlat source takes longitude first, as the points file has it, while the EPSG target
// prints in its own axis order. Nine decimals serve the 1e-9 tolerance in degrees.
std::vector<std::string> cs2cs(const std::string& code) {
  return {"cs2cs", "-f", "%.9f", "+proj=longlat", "+datum=WGS84", "+no_defs", "+to", "EPSG:" + code};
}

}  // namespace

TEST(RtkLocalConversion, AgreesWithCs2csForProjectedAndGeographicSystems) {
  struct Case {
    const char* code;
    double lon0, lon1, lat0, lat1;
    bool northFirst;  // cs2cs writes the system's own axis order
    double tolerance;
  };
  const Case cases[] = {
      {"32650", 114.5, 119.5, 5.0, 60.0, false, 1e-6},   // WGS 84 / UTM 50N
      {"4548", 115.8, 118.2, 22.0, 45.0, true, 1e-6},    // CGCS2000 / 3-degree GK CM 117E
      {"2056", 6.2, 10.3, 45.9, 47.7, false, 1e-6},      // CH1903+ / LV95: a datum change
      {"4326", -179.0, 179.0, -85.0, 85.0, true, 1e-9},  // geographic: degrees
  };
  RtkCoordinateConversionPrivate conversion;
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::vector<BLHCoordinate> points = randomPoints(c.lon0, c.lon1, c.lat0, c.lat1, seed++);
    std::vector<ENUCoordinate> out;
    ASSERT_TRUE(conversion.RtklocalTrans(c.code, points, out));
    const auto expected = runOracle(cs2cs(c.code), points, false);
    ASSERT_EQ(out.size(), points.size());
    ASSERT_EQ(expected.size(), points.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // For 4548 the first printed column is the northing, so east is taken from column 1 and
      // north from column 0.
      const double east = c.northFirst ? expected[i][1] : expected[i][0];
      const double north = c.northFirst ? expected[i][0] : expected[i][1];
      EXPECT_NEAR(out[i].east, east, c.tolerance) << i;
      EXPECT_NEAR(out[i].north, north, c.tolerance) << i;
      EXPECT_NEAR(out[i].up, expected[i][2], 1e-6) << i;
    }
    // Source and target share the WGS 84 datum, so the output must equal the input; this checks
    // the axis order without relying on northFirst.
    if (std::string(c.code) == "4326") {
      // Longitude as east, in degrees.
      EXPECT_NEAR(out[0].east, points[0].longitude, 1e-9);
      EXPECT_NEAR(out[0].north, points[0].latitude, 1e-9);
    }
  }
}

TEST(RtkLocalConversion, Epsg4548AgreesWithCctOnTheProjinfoDefinition) {
  const ql_test::CommandResult info = ql_test::runCommand({"projinfo", "EPSG:4548", "-o", "PROJ", "-q"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  std::vector<std::string> argv{"cct", "-d", "9"};
  std::istringstream words(info.out);
  // The +type=crs word would make the string describe a coordinate system, whereas cct needs an
  // operation to run.
  for (std::string word; words >> word;)
    if (word != "+type=crs") argv.push_back(word);
  // Three words were there at the start, so this demands at least two from projinfo and catches an
  // empty answer with exit code 0.
  ASSERT_GT(argv.size(), 4u);

  const std::vector<BLHCoordinate> points = randomPoints(115.8, 118.2, 22.0, 45.0, 99);
  std::vector<ENUCoordinate> out;
  ASSERT_TRUE(RtkCoordinateConversionPrivate().RtklocalTrans("4548", points, out));
  // No axis swap here: the plain projection string gives easting first. It also holds no datum
  // step, so agreement means the conversion adds no shift between WGS 84 and CGCS2000.
  const auto expected = runOracle(argv, points, true);
  ASSERT_EQ(expected.size(), points.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].east, expected[i][0], 1e-6) << i;
    EXPECT_NEAR(out[i].north, expected[i][1], 1e-6) << i;
    EXPECT_NEAR(out[i].up, expected[i][2], 1e-6) << i;
  }
}

TEST(RtkLocalConversion, RefusesWhatItCannotTransformAndLeavesTheOutput) {
  const std::vector<BLHCoordinate> good{{117.0, 30.0, 10.0}};
  // The first point is valid, so this shows that one bad point refuses the whole set and that no
  // partial result is appended.
  const std::vector<BLHCoordinate> pole{{117.0, 30.0, 10.0}, {117.0, 95.0, 10.0}};
  struct Case {
    const char* code;
    const std::vector<BLHCoordinate>* points;
    bool result;
    // Codes that name no usable system must log the PROJ error; a bad point fails without that
    // message.
    bool projError;
  };
  const std::vector<BLHCoordinate> none;
  const Case cases[] = {
      {"abc", &good, false, true}, {"999999", &good, false, true}, {"", &good, false, true}, {nullptr, &good, false, true}, {"4326 +proj=x", &good, false, true}, {"32650", &pole, false, false},  // latitude 95 degrees
      {"32650", &none, true, false},                                                                                                                                                               // empty input
  };
  RtkCoordinateConversionPrivate conversion;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "(null)");
    QtMessageCapture messages;
    // A marker point: it must be the sole content afterwards, also for empty input, which succeeds
    // and adds nothing.
    std::vector<ENUCoordinate> out{{1.0, 2.0, 3.0}};
    EXPECT_EQ(conversion.RtklocalTrans(c.code, *c.points, out), c.result);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].east, 1.0);
    EXPECT_EQ(QtMessageCapture::contains(QStringLiteral("PJ dll error"), QtDebugMsg), c.projError);
  }
}

TEST(RtkLocalConversion, FourThreadsAtOnceAgree) {
  const std::vector<BLHCoordinate> points = randomPoints(114.5, 119.5, 5.0, 60.0, 7);
  std::vector<ENUCoordinate> reference;
  ASSERT_TRUE(RtkCoordinateConversionPrivate().RtklocalTrans("32650", points, reference));
  RtkCoordinateConversionPrivate conversion;
  std::vector<std::vector<ENUCoordinate>> results(4);
  // char and not bool, because vector<bool> packs its elements into shared words and threads
  // writing neighbouring ones would race.
  std::vector<char> ok(4, 0);
  std::vector<std::thread> threads;
  // t is captured by value, since the loop changes it while the threads run. Each thread writes
  // just its own elements of ok and results.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Stops after a failed round, so a later success cannot overwrite the failure in ok[t].
      for (int round = 0; round < 5 && (round == 0 || ok[t]); ++round) {
        results[t].clear();
        ok[t] = conversion.RtklocalTrans("32650", points, results[t]);
      }
    });
  // Joining comes first, as ok and results may be read only when the threads are done.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    ASSERT_TRUE(ok[t]) << t;
    ASSERT_EQ(results[t].size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
      // Exact equality is meant: the same points and system must give the same bits, whatever the
      // thread.
      EXPECT_EQ(results[t][i].east, reference[i].east);
      EXPECT_EQ(results[t][i].north, reference[i].north);
    }
  }
}
