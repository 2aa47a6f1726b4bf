// Exit codes and messages of the generator on missing inputs, unusable
// headers and arguments, a short command line and an output it cannot write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GnssJsonmakerTestSupport.h"
#include "ql_test/PythonOracle.h"

namespace fs = std::filesystem;

// Runs the program once per table row on fresh inputs, each row spoiling one thing: an input file,
// the header's position line, an argument or the output place. The steps in the loop build a good
// command line first and then damage it as the row says. Expected codes are 253 for unusable
// inputs or numbers, 64 for a wrong command line and 1 for an output that cannot be written.
TEST(GnssExit, EachFailureHasItsCodeAndMessageAndWritesNothing) {
  struct Case {
    const char* what;
    std::string kind = "f14";  // position line of the base header
    int missing_input = 0;     // 1..3: that input is removed
    std::string latitude = "0";
    int drop_arguments = 0;        // arguments removed from the end
    bool inter_is_folder = false;  // a folder takes the name inter.json
    bool no_output_folder = false;
    int exit_code;
    std::string message;   // text the standard error must hold
    int set_argument = 0;  // 1..9: that argument is replaced by set_value
    std::string set_value;
  };
  // The elements are made first and then assigned by index, so a further case needs a larger count
  // here as well.
  std::vector<Case> cases(13);
  cases[0] = {"base file missing", "f14", 1, "0", 0, false, false, 253, "does not exist"};
  cases[1] = {"rover file missing", "f14", 2, "0", 0, false, false, 253, "does not exist"};
  cases[2] = {"navigation file missing", "f14", 3, "0", 0, false, false, 253, "does not exist"};
  cases[3] = {"header without the position line", "none", 0, "0", 0, false, false, 253, "no APPROX POSITION XYZ"};
  cases[4] = {"position line too short", "label", 0, "0", 0, false, false, 253, "holds no number for X"};
  cases[5] = {"blank position fields", "blank", 0, "0", 0, false, false, 253, "holds no number for X"};
  cases[6] = {"letters in the position fields", "abc", 0, "0", 0, false, false, 253, "holds no number for X"};
  cases[7] = {"latitude that is no number", "f14", 0, "abc", 0, false, false, 253, "latitude \"abc\" is no number"};
  cases[8] = {"eight arguments", "f14", 0, "0", 1, false, false, 64, "usage: gnss_jsonmaker"};
  cases[9] = {"inter.json is a folder", "f14", 0, "0", 0, true, false, 1, "Unable to open file for writing.\n"};
  cases[10] = {"output folder missing", "f14", 0, "0", 0, false, true, 1, "Unable to open file for writing.\n"};
  // Argument 5 is the output folder, so set_value "" lands in args[4]; the case expects the empty
  // text to be refused as a usage error before any file is written.
  cases[11] = {"empty output folder", "f14", 0, "0", 0, false, false, 64, "output folder is empty", 5, ""};
  // The byte 0xFF occurs in no valid UTF-8 text, which makes this path unfit for a JSON string.
  cases[12] = {"a path that is not UTF-8", "f14", 0, "0", 0, false, false, 64, "argument 4 is not valid UTF-8", 4,
               "out\xff.pos"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ql_test::PythonOracle scratch;
    const fs::path folder = scratch.path("in");
    ASSERT_TRUE(gnss_test::makeInputs(folder, "base.obs", c.kind));
    std::vector<std::string> args = gnss_test::userArgs(folder, "base.obs", {c.latitude, "0", "0", "0"});
    // Case numbers count from 1 and the list from 0: 3 removes args[2], the navigation file.
    if (c.missing_input) fs::remove(args[c.missing_input - 1]);
    args.resize(args.size() - c.drop_arguments);
    if (c.inter_is_folder) {
      fs::create_directories(folder / "inter.json");
      // The file inside lets the checks below tell an untouched folder from one that was removed
      // and made again.
      std::ofstream(folder / "inter.json" / "keep.txt") << "kept";
    }
    // Nothing creates this folder, so the inputs are still read from `in` while the output has
    // nowhere to go.
    if (c.no_output_folder) args[4] = scratch.path("absent").string();
    if (c.set_argument) args[c.set_argument - 1] = c.set_value;
    const auto r = gnss_test::runJsonmaker(args);
    EXPECT_EQ(r.exitCode, c.exit_code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.inter_is_folder) {
      EXPECT_TRUE(fs::is_directory(folder / "inter.json"));
      EXPECT_EQ(gnss_test::readFile(folder / "inter.json" / "keep.txt"), "kept");
      // A failed run must not leave its temporary file beside the target either.
      EXPECT_FALSE(fs::exists(folder / "inter.json.tmp"));
    } else {
      EXPECT_FALSE(fs::exists(folder / "inter.json"));
    }
  }
}
