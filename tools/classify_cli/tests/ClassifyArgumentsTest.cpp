// The classification driver's command line, and the class values it stores.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "classify_cli/ClassifyCli.h"
#include "classify_cli/CloudFiles.h"

using namespace ql::classify_cli;

// Runs a table of command lines through the parser, then checks the values stored for one accepted
// line, which the table does not look at.
TEST(ClassifyArguments, ParsedOrRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // part of the message; empty: accepted
  };
  const std::vector<Case> cases = {
      {{"a.las", "--classifier", "indoor", "--out", "b.las", "--labels", "12,13"}, ""},
      {{"a.las", "--classifier", "tree-ground", "--out", "b.las", "--normalize", "50,0.5"}, ""},
      {{"a.las", "--classifier", "ground", "--out", "b.las", "--resolution", "0.25", "--no-trees"}, ""},
      {{"a.las", "--classifier", "canupo", "--out", "b.las", "--refine"}, ""},
      {{"a.las", "--classifier", "sky", "--out", "b.las"}, "unknown classifier \"sky\""},
      {{"a.las", "--out", "b.las"}, "no --classifier"},
      {{"--classifier", "csf", "--out", "b.las"}, "no cloud file"},
      {{"a.las", "c.las", "--classifier", "csf", "--out", "b.las"}, "one cloud only"},
      {{"a.las", "--classifier", "csf", "--out", "b.las", "--resolution", "0.5m"}, "takes a number"},
      {{"a.las", "--classifier", "csf", "--out", "b.las", "--normalize", "1"}, "two numbers"},
      {{"a.las", "--classifier", "csf", "--out", "b.las", "--labels", "12,1.5"}, "integers"},
      {{"a.las", "--classifier", "building", "--out", "b.las", "--voxel", "0"}, "above 0"},
      {{"a.las", "--classifier", "csf", "--out", "b.las", "--out", "c.las"}, "twice"},
      {{"a.las", "--classifier", "csf", "--out"}, "needs a value"},
      {{"a.las", "--classifier", "csf", "--out", "b.las", "--fast"}, "unknown option --fast"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that no value set by one command line reaches the next.
    ClassifyOptions o;
    std::string error;
    const bool ok = parseClassifyArguments(c.args, o, error);
    // The empty error text doubles as the expected verdict. Each case needs at least one argument,
    // because the failure message reads args[0].
    EXPECT_EQ(ok, c.error.empty()) << c.args[0] << " ... " << error;
    if (!c.error.empty()) EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  ClassifyOptions o;
  std::string error;
  // ASSERT rather than EXPECT, since the comparisons below mean nothing if parsing failed.
  ASSERT_TRUE(parseClassifyArguments({"a.las", "--classifier", "indoor", "--out", "b.las", "--labels", "12,14",
                                      "--normalize", "50,0.5", "--ground-type", "2"},
                                     o, error));
  EXPECT_EQ(o.labels, (std::vector<int>{12, 14}));
  // Exact comparison works because 50 and 0.5 have exact binary forms.
  EXPECT_EQ(o.normalize.first, 50.0);
  EXPECT_EQ(o.normalize.second, 0.5);
  EXPECT_EQ(o.groundType, 2);
}

// The values sit around the edges of 0..31: 3.9 shows truncation rather than rounding, 31 is the
// last class kept as it is, 40 and infinity clamp to it, and -2 and NaN fall to 0.
TEST(ClassifyArguments, ClassValuesAreTruncatedAndClamped) {
  const struct {
    float value;
    int stored;
  } cases[] = {{0.0f, 0}, {3.9f, 3}, {12.0f, 12}, {31.0f, 31}, {40.0f, 31}, {-2.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 31}};
  // The input is streamed into the message because the stored class alone would not tell which row
  // failed: three rows expect 0 and three expect 31.
  for (const auto& c : cases) EXPECT_EQ(lasClassOf(c.value), c.stored) << c.value;
}
