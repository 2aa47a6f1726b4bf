// The options document against a table written from the data model, and the
// writer's layout that the patch step relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "CrLfSplit.h"
#include "GnssJsonmakerTestSupport.h"
#include "OptionsDocument.h"
#include "ql_test/PythonOracle.h"

// Checks the options document in two ways. The first test runs the built program on inputs in a
// scratch folder and hands the resulting inter.json to a Python comparison, once without and once
// with caster variables in the environment. The second calls write_options directly, without the
// patch step, and looks at the text line by line.
TEST(GnssDocument, EqualsTheDataModelTableWithTheCasterSettings) {
  struct Case {
    const char* what;
    const char* caster1;  // nullptr: built-in
    const char* caster2;
    const char* credentials;
  };
  const Case cases[] = {
      {"built-in casters", nullptr, nullptr, nullptr},
      {"configured casters", "ntrip-a.example.org", "10.1.2.3", "user7:secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::pair<const char*, const char*> env[] = {{"QLX_GNSS_NTRIP_CASTER1_HOST", c.caster1},
                                                       {"QLX_GNSS_NTRIP_CASTER2_HOST", c.caster2},
                                                       {"QLX_GNSS_NTRIP_CASTER2_CREDENTIALS", c.credentials}};
    // A null value leaves its variable unset, so the first case meets the built-in settings. This
    // precedes the run because a child process gets its environment when it starts.
    for (const auto& [name, value] : env)
      if (value) ::setenv(name, value, 1);
    ql_test::PythonOracle scratch;
    ASSERT_TRUE(gnss_test::makeInputs(scratch.path("in"), "base.obs"));
    const auto r = gnss_test::runJsonmaker(gnss_test::userArgs(scratch.path("in"), "base.obs"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto& xyz = gnss_test::kHeaderXyz;
    // The coordinates are passed as the same strings makeInputs put in the header, and the
    // fallbacks are the built-in values expected where a case has null.
    const auto check = ql_test::runPython(
        gnss_test::dataDir() / "compare_options.py",
        {scratch.path("in/inter.json").string(), xyz[0], xyz[1], xyz[2], c.caster1 ? c.caster1 : "localhost",
         c.caster2 ? c.caster2 : "localhost", c.credentials ? c.credentials : "WQRT:WQRT"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    for (const auto& [name, value] : env) ::unsetenv(name);
  }
}

TEST(GnssDocument, WriterEndsWithTheLastUserconfigMemberAndNoLineEnd) {
  ql_test::PythonOracle scratch;
  const std::string file = scratch.path("inter.json").string();
  std::ostringstream err;
  ASSERT_TRUE(gnss_jsonmaker::write_options(file, {1.5, -2.0, 3.0}, err));
  EXPECT_EQ(err.str(), "");
  const std::string text = gnss_test::readFile(file);
  const std::vector<std::string> lines = gnss_test::splitAt(text, "\n");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "\t\"antpos\" : ");
  EXPECT_EQ(lines[2], "\t{");
  // No comma here: the patch step adds it to the third line from the end, so the writer has to
  // leave the last member exactly there.
  EXPECT_EQ(lines[lines.size() - 3], "\t\t\"timey2\" : \"\"");
  EXPECT_EQ(lines[lines.size() - 2], "\t}");
  // splitAt keeps the piece after the last line end, so a final line end would make this piece
  // empty.
  EXPECT_EQ(lines.back(), "}");
  // An int member writes 2, a double member 2.0.
  EXPECT_NE(text.find("\t\t\"posmode\" : 2,\n"), std::string::npos);
  EXPECT_NE(text.find("\t\t\"validthresar\" : 2.0,\n"), std::string::npos);
  EXPECT_NE(text.find("\t\t\"refpos2\" : -2.0,\n"), std::string::npos);
}
