// The coordinate driver's command line and its number texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pcutil_cli/CoordCli.h"

using namespace ql::pcutil_cli;

// The error text doubles as the expected verdict: when it is empty the parser has to return true,
// otherwise false with that text somewhere in the message.
TEST(CoordArguments, ParsedOrRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // part of the message; empty: accepted
  };
  const std::vector<Case> cases = {
      {{"--op", "gauss", "--from", "1", "--to", "1", "--L0", "117", "--FE", "20500000"}, ""},
      {{"--op", "seven", "--from", "1", "--to", "2", "--params", "1,2,3,0.5,0.5,0.5,2", "pts.txt"}, ""},
      {{"--op", "plane2geodetic", "--from", "2", "--to", "4", "--L0", "117"}, ""},
      {{"--op", "gauss", "--from", "-1", "--to", "1"}, "system 0..7"},
      {{"--op", "gauss", "--from", "1", "--to", "8"}, "system 0..7"},
      {{"--op", "lambert", "--from", "1", "--to", "1"}, "unknown operation"},
      {{"--op", "gauss", "--to", "1"}, "no --from"},
      {{"--op", "seven", "--from", "1", "--to", "1", "--params", "1,2,3"}, "seven numbers"},
      {{"--op", "gauss", "--from", "1", "--to", "1", "--params", "0,0,0,0,0,0,0"}, "does not apply"},
      {{"--op", "gauss-inverse", "--from", "1", "--to", "1", "--FE", "500000"}, "do not apply"},
      {{"--op", "geodetic2spatial", "--from", "1", "--to", "1", "--L0", "117"}, "does not apply"},
      {{"--op", "gauss", "--from", "1", "--to", "1", "a", "b"}, "one input file only"},
  };
  for (const Case& c : cases) {
    CoordOptions o;
    std::string error;
    EXPECT_EQ(parseCoordArguments(c.args, o, error), c.error.empty()) << error;
    if (!c.error.empty()) EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The first loop proves that no digits are lost, the two checks after it that none are
// superfluous: 0.1 must not come out with 17 digits, nor 117 with a decimal point.
TEST(CoordArguments, NumbersReadBackToTheSameDoubles) {
  for (double v : {0.1, 1.0 / 3.0, 6378137.0, -3.5e-12, 117.0, 20500000.000123}) {
    const std::string text = shortestText(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(shortestText(0.1), "0.1");
  EXPECT_EQ(shortestText(117.0), "117");
}

// In several failing cases the first line is valid, so the empty output shows that all lines are
// parsed before one is converted.
TEST(CoordArguments, ALineThatIsNotThreeNumbersIsNamedAndNothingIsWritten) {
  CoordOptions o;
  std::string error;
  ASSERT_TRUE(parseCoordArguments({"--op", "geodetic2spatial", "--from", "1", "--to", "1"}, o, error));
  // The accepted input has four lines, one ending in a carriage return and two blank, which leaves
  // two points. 1e999 is written like a number but exceeds the range of a double, so it is refused
  // as well.
  const struct {
    std::string input;
    int code;
    std::string message;
  } cases[] = {
      {"0 0 0\r\n\n  \n10 20 30\n", 0, ""},
      {"0 0 0\n1 2\n", 2, "line 2 "},
      {"0 0 0\n1 2 3 4\n", 2, "line 2 "},
      {"x 0 0\n", 2, "line 1 "},
      {"0 0 1e999\n", 2, "line 1 "},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out, report, err;
    EXPECT_EQ(runCoord(o, in, out, report, err), c.code) << c.input;
    if (c.code == 0) {
      // Longitude, latitude and height 0 lie on the X axis at the semi-major axis, 6378137 m from
      // the centre.
      EXPECT_EQ(out.str().rfind("6378137 0 0\n", 0), 0u) << out.str();
      EXPECT_NE(report.str().find("points: 2\n"), std::string::npos) << report.str();
    } else {
      EXPECT_EQ(out.str(), "");
      EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
  }
}
