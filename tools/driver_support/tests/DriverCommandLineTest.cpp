// Every driver and every qlx_survey sub-command as a user first meets it:
// --help prints the usage on standard output and exits 0; a bad command line
// exits 64 with one line saying what is wrong, then the usage, on standard
// error. The programs come from QLX_BIN_DIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ql_test/RunCommand.h"

namespace fs = std::filesystem;

namespace {

// An unset variable gives an empty path, as does one set to nothing; the test takes either as a
// reason to skip.
fs::path binDir() {
  const char* dir = std::getenv("QLX_BIN_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// Without a line end, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
// "a\nb\nc" gives "b". A text of one line gives an empty string, with or without a line end, since
// substr may start right at the end of the text.
std::string secondLine(const std::string& text) {
  const auto at = text.find('\n');
  return at == std::string::npos ? std::string() : firstLine(text.substr(at + 1));
}

// Runs the real programs, one process for each row of the table, and checks exit code, standard
// output and standard error together. A new option or sub-command is covered by adding a row; the
// loop below needs no change.
TEST(DriverCommandLine, HelpExitsZeroAndABadCommandLineExits64) {
  // Without the folder there are no programs to start, so the test is reported as skipped and not
  // as failed.
  if (binDir().empty()) GTEST_SKIP() << "QLX_BIN_DIR is not set";
  // Help rows and bad command lines share the table. One help row has further arguments after -h
  // and still expects 0, so the request for help must win over them.
  const struct {
    // The first entry is the program's bare name, which the loop turns into a path; the others are
    // passed on as they stand.
    std::vector<std::string> args;
    // Also picks the checks: 0 expects the usage on standard output, another code expects it on
    // standard error.
    int exit_code;
    // Compared at the very start of the usage, so a sub-command that printed another one's usage
    // would fail. The general usage of qlx_survey begins with its generate form, which is why
    // those rows expect the same beginning.
    const char* usage;  // how the usage begins
    // May stand anywhere in the line, so some rows give the full message with the program's name
    // and others just a fragment such as "do not apply to seven". It is empty and not looked at in
    // help rows.
    const char* error;  // part of the first line on standard error (bad command lines)
  } cases[] = {
      {{"qlx_slam", "--help"}, 0, "usage: qlx_slam", ""},
      {{"qlx_slam", "-h", "--model", "X9"}, 0, "usage: qlx_slam", ""},
      {{"qlx_slam"}, 64, "usage: qlx_slam", "qlx_slam: give either"},
      {{"qlx_slam", "survey", "--frobnicate"}, 64, "usage: qlx_slam", "qlx_slam: unknown option --frobnicate"},
      {{"qlx_merge", "--help"}, 0, "usage: qlx_merge", ""},
      {{"qlx_merge", "--method", "2"}, 64, "usage: qlx_merge", "qlx_merge: unknown method 2"},
      {{"qlx_merge", "x"}, 64, "usage: qlx_merge", "qlx_merge: --method is required"},
      {{"qlx_colour", "--help"}, 0, "usage: qlx_colour", ""},
      {{"qlx_colour"}, 64, "usage: qlx_colour", "qlx_colour: no task file"},
      {{"qlx_colour", "t.yaml", "--params"}, 64, "usage: qlx_colour", "qlx_colour: --params needs a file"},
      {{"qlx_pathalign", "--help"}, 0, "usage: qlx_pathalign", ""},
      {{"qlx_pathalign"}, 64, "usage: qlx_pathalign", "qlx_pathalign: a results folder or --set"},
      {{"qlx_pathalign", "x", "--lever", "1,2"}, 64, "usage: qlx_pathalign", "qlx_pathalign: bad lever arm 1,2"},
      {{"qlx_georef", "--help"}, 0, "usage: qlx_georef", ""},
      {{"qlx_georef", "x"}, 64, "usage: qlx_georef", "qlx_georef: --target <name> is needed"},
      {{"qlx_georef", "x", "--target", "T", "--lever", "0,0,1.5"}, 64, "usage: qlx_georef", "qlx_georef: --lever values must lie within -1 and 1 m"},
      {{"qlx_classify", "--help"}, 0, "usage: qlx_classify", ""},
      {{"qlx_classify", "a.las", "--classifier", "cloth", "--out", "b.las"}, 64, "usage: qlx_classify", "qlx_classify: unknown classifier \"cloth\""},
      {{"qlx_classify", "a.las", "--classifier", "csf"}, 64, "usage: qlx_classify", "qlx_classify: no --out"},
      {{"qlx_occupancy", "--help"}, 0, "usage: qlx_occupancy", ""},
      {{"qlx_occupancy", "--ply", "a.ply", "--out", "m"}, 64, "usage: qlx_occupancy", "qlx_occupancy: no --config"},
      {{"qlx_scene", "--help"}, 0, "usage: qlx_scene", ""},
      {{"qlx_scene", "sweep"}, 64, "usage: qlx_scene", "qlx_scene: unknown command \"sweep\""},
      {{"qlx_svf", "--help"}, 0, "usage: qlx_svf", ""},
      {{"qlx_svf", "a.ply"}, 64, "usage: qlx_svf", "qlx_svf: no command (-SVF ...)"},
      {{"qlx_svf", "--out"}, 64, "usage: qlx_svf", "qlx_svf: --out needs a folder"},
      {{"qlx_coord", "--help"}, 0, "usage: qlx_coord", ""},
      {{"qlx_coord", "--op", "gauss", "--from", "8", "--to", "1"}, 64, "usage: qlx_coord", "qlx_coord: --from takes a system 0..7"},
      {{"qlx_coord", "--op", "seven", "--from", "1", "--to", "2", "--k0", "1"}, 64, "usage: qlx_coord", "do not apply to seven"},
      {{"qlx_survey", "--help"}, 0, "usage: qlx_survey generate", ""},
      {{"qlx_survey"}, 64, "usage: qlx_survey generate", "qlx_survey: no sub-command"},
      {{"qlx_survey", "survey"}, 64, "usage: qlx_survey generate", "qlx_survey: unknown sub-command \"survey\""},
      {{"qlx_survey", "generate", "--help"}, 0, "usage: qlx_survey generate", ""},
      {{"qlx_survey", "generate", "--out", "x", "--bogus"}, 64, "usage: qlx_survey generate", "generate"},
      {{"qlx_survey", "results", "--help"}, 0, "usage: qlx_survey results", ""},
      {{"qlx_survey", "results", "--out", "x", "--bogus"}, 64, "usage: qlx_survey results", "results"},
      {{"qlx_survey", "metrics", "--help"}, 0, "usage: qlx_survey metrics", ""},
      {{"qlx_survey", "metrics", "--bogus"}, 64, "usage: qlx_survey metrics", "metrics: unknown"},
      {{"qlx_survey", "colour-kit", "--help"}, 0, "usage: qlx_survey colour-kit", ""},
      {{"qlx_survey", "colour-kit", "--out", "x", "--bogus"}, 64, "usage: qlx_survey colour-kit", "colour-kit"},
      {{"qlx_survey", "colour-metrics", "--help"}, 0, "usage: qlx_survey colour-metrics", ""},
      {{"qlx_survey", "colour-metrics", "--result", "a.las"}, 64, "usage: qlx_survey colour-metrics", "colour-metrics: --result and --truth are required"},
      {{"qlx_survey", "metrics", "--log"}, 64, "usage: qlx_survey metrics", "qlx_survey metrics: --log needs a file"},
      {{"qlx_survey", "labelled", "--help"}, 0, "usage: qlx_survey labelled", ""},
      {{"qlx_survey", "labelled", "--out", "x"}, 64, "usage: qlx_survey labelled", "labelled: --scene is required"},
      {{"qlx_survey", "label-metrics", "--help"}, 0, "usage: qlx_survey label-metrics", ""},
      {{"qlx_survey", "label-metrics", "--result", "a.las", "--truth", "b.las"}, 64, "usage: qlx_survey label-metrics", "label-metrics: at least one --class is required"},
      {{"qlx_survey", "removal-metrics", "--help"}, 0, "usage: qlx_survey removal-metrics", ""},
      {{"qlx_survey", "removal-metrics", "--truth", "a.las"}, 64, "usage: qlx_survey removal-metrics", "removal-metrics: --truth, --static and --dynamic are required"},
      {{"qlx_survey", "road", "--help"}, 0, "usage: qlx_survey road", ""},
      {{"qlx_survey", "road", "--out", "x", "--preset", "loop"}, 64, "usage: qlx_survey road", "road: unknown preset loop"},
      {{"qlx_road", "--help"}, 0, "usage: qlx_road", ""},
      {{"qlx_road"}, 64, "usage: qlx_road", "qlx_road: no design file"},
      {{"qlx_road", "d.yaml", "--step", "0"}, 64, "usage: qlx_road", "qlx_road: --step needs a positive number"},
  };
  const fs::path scratch = fs::temp_directory_path();
  for (const auto& c : cases) {
    // A copy, because the row is const and the trace below should show the bare name.
    std::vector<std::string> argv = c.args;
    // The full path makes sure that the program from QLX_BIN_DIR runs, not one of the same name
    // found elsewhere.
    argv[0] = (binDir() / argv[0]).string();
    // The checks have the same source position for every row, so the trace is what tells which
    // command line failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ql_test::CommandResult r = ql_test::runCommand(argv, scratch);
    // EXPECT and not ASSERT, so a failing row does not keep the later ones from running. Both
    // outputs are added to the message, since a wrong code is usually explained there.
    EXPECT_EQ(r.exitCode, c.exit_code) << r.out << r.err;
    if (c.exit_code == 0) {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // that the text begins with the usage.
      EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
      // Help is a normal answer, so nothing may appear on standard error.
      EXPECT_EQ(r.err, "");
    } else {
      // A script that reads the program's output must not receive the usage text as data.
      EXPECT_EQ(r.out, "");
      EXPECT_NE(firstLine(r.err).find(c.error), std::string::npos) << r.err;
      // The usage has to begin on the second line, which holds the message to exactly one line:
      // "qlx_merge: --method is required", then "usage: qlx_merge". A message of two lines would
      // push the usage down and fail here.
      EXPECT_EQ(secondLine(r.err).rfind(c.usage, 0), 0u) << r.err;
    }
  }
}

}  // namespace
