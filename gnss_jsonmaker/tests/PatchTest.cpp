// The four file members: where the patch step puts them, their exact bytes,
// and the CR LF rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CrLfSplit.h"
#include "FileMembers.h"
#include "GnssJsonmakerTestSupport.h"
#include "ql_test/PythonOracle.h"

// Covers the step that adds the four file paths to the written document, from the inside out. The
// first test works on lines in memory, the next two on small files with patch_options_file, and
// the last on the output of a whole program run. The insertion place is counted from the end of
// the text, not found by parsing, so it depends on the layout the writer produces.
TEST(GnssPatch, ThreeLinesTakeTheCommaOnTheFirstAndTheMembersAfterIt) {
  std::vector<std::string> lines{"one", "two", "three"};
  ASSERT_TRUE(gnss_jsonmaker::patch_lines(lines, {"b.obs", "r.obs", "n.rnx", "o.pos"}));
  // With three lines the third from the end is "one": it gains the comma, the four members follow,
  // and the last two lines, the closing braces in a real document, stay behind them. The last
  // member has no comma because a brace comes next.
  const std::vector<std::string> expected{"one,",
                                          "\t\t\"baseobsfile\" : \"b.obs\",",
                                          "\t\t\"roverobsfile\": \"r.obs\",",
                                          "\t\t\"navfile\"     : \"n.rnx\",",
                                          "\t\t\"positionfile\": \"o.pos\"",
                                          "two",
                                          "three"};
  EXPECT_EQ(lines, expected);
}

TEST(GnssPatch, FewerThanThreeLinesGiveTheMessageAndOne) {
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
  };
  // A file that is absent counts as one with no lines, so it gives the same message as an empty
  // one.
  const Case cases[] = {{"two lines", "{\n}"}, {"empty file", ""}, {"no file", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ql_test::PythonOracle scratch;
    const std::string file = scratch.path("inter.json").string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the patch step reads them.
    if (c.content) std::ofstream(file, std::ios::binary) << c.content;
    std::ostringstream err;
    EXPECT_EQ(gnss_jsonmaker::patch_options_file(file, {"a", "b", "c", "d"}, err), 1);
    EXPECT_EQ(err.str(), "File has less than 3 lines\n");
    if (c.content) EXPECT_EQ(gnss_test::readFile(file), c.content);
  }
}

TEST(GnssPatch, RewriteThatFailsGivesOneAndKeepsTheFile) {
  ql_test::PythonOracle scratch;
  const std::string file = scratch.path("inter.json").string();
  // Three lines are just enough to pass the length check, so the failure comes from the rewrite
  // and not from a short file.
  const std::string content = "{\n\t\"a\" : 1\n}";
  std::ofstream(file, std::ios::binary) << content;
  // A folder in the way of the temporary the new bytes go to first.
  std::filesystem::create_directories(file + ".tmp");
  std::ostringstream err;
  EXPECT_EQ(gnss_jsonmaker::patch_options_file(file, {"a", "b", "c", "d"}, err), 1);
  EXPECT_NE(err.str().find("Unable to rewrite"), std::string::npos) << err.str();
  // The new bytes go to the temporary first, so a failure there leaves the old content whole.
  EXPECT_EQ(gnss_test::readFile(file), content);
}

TEST(GnssPatch, MembersAreTheLastOfUserconfigWithCrLfAfterEveryLine) {
  ql_test::PythonOracle scratch;
  const auto folder = scratch.path("in");
  ASSERT_TRUE(gnss_test::makeInputs(folder, "base.obs"));
  const auto args = gnss_test::userArgs(folder, "base.obs");
  const auto r = gnss_test::runJsonmaker(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = gnss_test::readFile(folder / "inter.json");
  const std::vector<std::string> lines = gnss_test::splitAt(text, "\r\n");
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines.back(), "") << "the last line ends in CR LF";
  // Pieces were cut at CR LF, so an LF still inside one had no CR before it.
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare LF in: " << line;
  // Eight pieces: the former last member, the four paths, two closing braces and the empty piece
  // after the final CR LF. The size check above keeps end() - 8 inside the vector.
  const std::vector<std::string> tail(lines.end() - 8, lines.end());
  const std::vector<std::string> expected{"\t\t\"timey2\" : \"\",",
                                          "\t\t\"baseobsfile\" : \"" + args[0] + "\",",
                                          "\t\t\"roverobsfile\": \"" + args[1] + "\",",
                                          "\t\t\"navfile\"     : \"" + args[2] + "\",",
                                          "\t\t\"positionfile\": \"" + args[3] + "\"",
                                          "\t}",
                                          "}",
                                          ""};
  EXPECT_EQ(tail, expected);
  // jq parses the file independently, showing that the inserted text and CR LF line ends still
  // make valid JSON; -r prints the string unquoted with one line end.
  const auto jq = ql_test::runCommand({"jq", "-r", ".userconfig.positionfile", (folder / "inter.json").string()});
  EXPECT_EQ(jq.exitCode, 0) << jq.err;
  EXPECT_EQ(jq.out, args[3] + "\n");
}
