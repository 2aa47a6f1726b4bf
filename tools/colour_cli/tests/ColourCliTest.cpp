// The driver's command line and the stamp it gives a project.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "colour_cli/ColourCli.h"

using namespace ql::colour_cli;

// Each row is parsed into a fresh Options. Accepted rows compare task, stamp and verbose; refused
// rows look for a fragment of the message, so the wording around it may change.
TEST(ColourCli, ArgumentsAreParsedOrRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string task;
    // nullopt means the option was absent, "" that it was given with an empty value; the parser
    // must keep the two apart.
    std::optional<std::string> stamp;
    bool verbose;
    std::string error;  // part of the message
  };
  const Case cases[] = {
      {{"t.yaml"}, true, "t.yaml", std::nullopt, false, ""},
      {{"--verbose", "dir/t.yaml", "--project-stamp", "20261218110000"}, true, "dir/t.yaml", "20261218110000", true, ""},
      // An empty stamp is the host's business: the job then finds no decode folder.
      {{"t.yaml", "--project-stamp", ""}, true, "t.yaml", "", false, ""},
      {{}, false, "", std::nullopt, false, "no task file"},
      {{"t.yaml", "--project-stamp"}, false, "", std::nullopt, false, "needs a value"},
      {{"t.yaml", "--project-stamp", "a", "--project-stamp", "b"}, false, "", std::nullopt, false, "twice"},
      {{"t.yaml", "u.yaml"}, false, "", std::nullopt, false, "one task file only"},
      {{"t.yaml", "--quiet"}, false, "", std::nullopt, false, "unknown option --quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o;
    std::string error;
    ASSERT_EQ(parseArguments(c.args, o, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // After a refusal the options may be half filled: "t.yaml u.yaml" leaves t.yaml in task
      // although its row says "". So they are not compared.
      continue;
    }
    EXPECT_EQ(o.task, c.task);
    EXPECT_EQ(o.stamp, c.stamp);
    EXPECT_EQ(o.verbose, c.verbose);
  }
  Options o;
  std::string error;
  // No task file is given here, which would be refused without --help.
  EXPECT_TRUE(parseArguments({"--help"}, o, error));
  EXPECT_TRUE(o.help);
}

TEST(ColourCli, StampIsTheLocalTimeToTheSecond) {
  // Each field is a different single digit, so a swapped month and minute or a lost leading zero
  // would show.
  EXPECT_EQ(projectStampAt(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), QStringLiteral("20260102030405"));
}

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed when the object goes out of scope. The process id keeps
// parallel test processes apart, but two objects alive at once in one process would share the
// folder.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("colour_cli_" + std::to_string(::getpid()));
  Scratch() {
    // A killed run skips the destructor, and its process id can come round again, so leftovers are
    // cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  // The default text is filler: the functions under test look at whether a file exists and can be
  // read, not at its YAML.
  fs::path write(const fs::path& relative, const std::string& text = "x: 1\n") const {
    fs::create_directories((dir / relative).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(dir / relative) << text;
    return dir / relative;
  }
};

}  // namespace

TEST(ColourCli, ParametersComeFromTheOptionTheWorkingFolderOrTheProgramsShare) {
  Scratch s;
  const fs::path in_working = s.write("working/share/algorithmConfiguration/coloringConfig.yaml");
  const fs::path in_program = s.write("bin/share/algorithmConfiguration/coloringConfig.yaml");
  const fs::path named = s.write("mine.yaml");
  // Exists but has no share folder, so the search has to move past it.
  fs::create_directories(s.dir / "bare");
  const struct {
    const char* what;
    std::string params;
    fs::path working;
    fs::path program_share;
    fs::path chosen;  // empty: none, with a message
    const char* error;
  } cases[] = {
      {"--params wins", named.string(), s.dir / "working", s.dir / "bin" / "share", named, ""},
      {"--params missing", (s.dir / "absent.yaml").string(), s.dir / "working", s.dir / "bin" / "share", {}, "the parameter file"},
      {"working folder first", "", s.dir / "working", s.dir / "bin" / "share", in_working, ""},
      {"else the program's share", "", s.dir / "bare", s.dir / "bin" / "share", in_program, ""},
      {"neither", "", s.dir / "bare", s.dir / "bare" / "share", {}, "no colouring parameters"},
  };
  // In the "--params missing" row both folders hold a usable file, yet the result must be empty: a
  // wrong --params is an error, not a reason to fall back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.task = "t.yaml";
    o.params = c.params;
    std::string error;
    EXPECT_EQ(chooseParameters(o, c.working, c.program_share, error), c.chosen);
    if (c.chosen.empty()) EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  Options o;
  std::string error;
  ASSERT_TRUE(parseArguments({"t.yaml", "--params", "p.yaml", "--keep-work"}, o, error)) << error;
  EXPECT_EQ(o.params, "p.yaml");
  EXPECT_TRUE(o.keep_work);
  // Reuses o, which still holds p.yaml from the call above; the parser resets it before reading
  // the arguments.
  EXPECT_FALSE(parseArguments({"t.yaml", "--params"}, o, error));
  EXPECT_NE(error.find("--params needs a file"), std::string::npos) << error;
}

TEST(ColourCli, AMissingOrUnreadableTaskFileIsSaidAsThat) {
  Scratch s;
  const fs::path task = s.write("cfg.yaml");
  EXPECT_EQ(taskFileProblem(task), "");
  EXPECT_EQ(taskFileProblem(s.write("empty.yaml", "")), "");  // the job itself says what an empty task lacks
  EXPECT_EQ(taskFileProblem(s.dir / "absent.yaml"), "the task file " + (s.dir / "absent.yaml").u8string() + " is missing");
  // A folder exists, so it gets past the "missing" check and is caught by the regular-file check.
  EXPECT_EQ(taskFileProblem(s.dir), "the task file " + s.dir.u8string() + " is not a file");
  // The log takes the task's stem, so cfg.yaml loses its .yaml before the suffix is added.
  EXPECT_EQ(driverLog(task), s.dir / "cfg.qlx_colour.log");
}
