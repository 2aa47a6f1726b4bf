// The scene driver's command line, its pose rows and its code texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "scene_cli/SceneCli.h"

using namespace ql::scene_cli;

// Each row goes through parseSceneArguments alone, so nothing is run and the file names need not
// exist.
TEST(SceneArguments, ParsedOrRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // part of the message; empty: accepted
  };
  // Rows start at the command word, without the program name. Options are checked per command:
  // --negative passes with distance-filter but is unknown to removert.
  const std::vector<Case> cases = {
      {{"removert", "--map", "m.las", "--poses", "p.txt", "--out", "o", "--setting", "50"}, ""},
      {{"distance-filter", "--map", "m.las", "--trajectory", "t.las", "--min", "1", "--max", "5", "--negative", "--out",
        "f.las"},
       ""},
      {{"forest", "--cloud", "c.las", "--out", "o", "--settings", "500,0.3,20,10,1,2,0.4,2,0"}, ""},
      {{}, "no command"},
      {{"sweep", "--map", "m.las"}, "unknown command \"sweep\""},
      {{"removert", "--map", "m.las", "--out", "o"}, "no --poses"},
      {{"removert", "--map", "m.las", "--poses", "p", "--out", "o", "--negative"}, "unknown option --negative"},
      {{"distance-filter", "--map", "m.las", "--trajectory", "t.las", "--min", "1", "--out", "f.las"}, "--min and --max"},
      {{"forest", "--cloud", "c.las", "--out", "o", "--settings", "1,2"}, "nine numbers"},
      {{"forest", "--cloud", "c.las", "--out", "o", "--ground-code", "two"}, "an integer"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a message left by an earlier row cannot satisfy a later search.
    SceneOptions o;
    std::string error;
    EXPECT_EQ(parseSceneArguments(c.args, o, error), c.error.empty()) << error;
    if (!c.error.empty()) EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(SceneArguments, PoseRowsKeepEveryValueOfALine) {
  // The blank line adds no row, and commas and the carriage return only separate or end values, so
  // four lines give three rows.
  std::istringstream in("1 2 3 4 5 6 7\n\n8,9,10\r\n11 12 13 14 15 16 17 18\n");
  std::vector<std::vector<double>> rows;
  std::string error;
  ASSERT_TRUE(parsePoseRows(in, rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  // Rows of 7, 3 and 8 values all parse: the parser does not enforce a column count.
  EXPECT_EQ(rows[0].size(), 7u);
  EXPECT_EQ(rows[1], (std::vector<double>{8, 9, 10}));
  EXPECT_EQ(rows[2].size(), 8u);
  std::istringstream bad("1 2 3\n4 five 6\n");
  EXPECT_FALSE(parsePoseRows(bad, rows, error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(SceneArguments, CodesCarryTheirMeaning) {
  EXPECT_EQ(codeMeaning(-1), "invalid input");
  // One code covers two causes; a map without GPS times ends with it in SceneRunTest.
  EXPECT_EQ(codeMeaning(-2), "missing field or not enough memory");
  EXPECT_EQ(codeMeaning(-3), "cancelled or no result");
  EXPECT_EQ(codeMeaning(2), "the forestry library's code");
}
