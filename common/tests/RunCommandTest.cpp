/*
 * Checks the test helpers that run external programs and wait for conditions. Commands are run for
 * real, through printf and Python, and judged by exit code and by the separately captured output
 * streams. The last test covers waitUntil with a condition set by another thread and with one that
 * stays false.
 */
#include "ql_test/RunCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ql_test/PythonOracle.h"
#include "ql_test/WaitUntil.h"

namespace fs = std::filesystem;

TEST(RunCommand, ArgumentsReachTheProgramUnchanged) {
  // Spaces, both quote kinds, a dollar sign and a non-ASCII name: none of them
  // may be read by a shell on the way.
  const std::vector<std::string> args = {"a b", "it's", "\"q\"", "$HOME", "x;y|z", "目录 1", ""};
  // printf reuses its format until the arguments run out, so each argument comes back in brackets
  // on its own line, and the empty one shows up as "[]".
  std::vector<std::string> argv = {"printf", "[%s]\\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ql_test::CommandResult r = ql_test::runCommand(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(r.out, want);
}

TEST(RunCommand, ExitCodeAndBothStreamsComeBackApart) {
  // The last case kills itself with signal 9 and is expected as 128 + 9 = 137, the way a shell
  // reports it. It flushes first, since a killed process would lose buffered output.
  struct Case {
    const char* code;
    int exitCode;
    const char* out;
    const char* err;
  } cases[] = {
      {"import sys; print('fine')", 0, "fine\n", ""},
      {"import sys; sys.stderr.write('bad'); sys.exit(3)", 3, "", "bad"},
      {"import os, signal; print('x', flush=True); os.kill(os.getpid(), signal.SIGKILL)", 128 + 9, "x\n", ""},
  };
  for (const Case& c : cases) {
    const ql_test::CommandResult r = ql_test::runPythonCode(c.code);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.code;
    EXPECT_EQ(r.out, c.out) << c.code;
    EXPECT_EQ(r.err, c.err) << c.code;
  }
}

TEST(RunCommand, LargeOutputOnBothStreamsDoesNotStall) {
  // Far more than a pipe holds, interleaved on both streams.
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import sys\nfor i in range(2000):\n sys.stdout.write('o' * 500)\n sys.stderr.write('e' * 500)\n");
  ASSERT_EQ(r.exitCode, 0);
  // 2000 rounds of 500 characters make 1000000 on each stream. A runner that drained one stream
  // before the other would block together with the child.
  EXPECT_EQ(r.out, std::string(1000000, 'o'));
  EXPECT_EQ(r.err, std::string(1000000, 'e'));
}

TEST(RunCommand, MissingProgramIsReportedNotRun) {
  const ql_test::CommandResult r = ql_test::runCommand({"/nonexistent/ql-no-such-tool", "x"});
  // -1 lies outside the 0 to 255 range of real exit codes, so a failed start cannot be mistaken
  // for a program's own result.
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_NE(r.err.find("ql-no-such-tool"), std::string::npos);
  EXPECT_EQ(ql_test::runCommand({}).exitCode, -1);
}

TEST(RunCommand, ScriptRunsWithArgumentsInsideTheGivenFolder) {
  ql_test::PythonOracle oracle;  // a scratch folder
  const fs::path dir = oracle.path("with space 'q'");
  fs::create_directories(dir);
  std::ofstream(dir / "s.py") << "import os, sys\nprint(os.path.basename(os.getcwd()), sys.argv[1:])\n";
  const ql_test::CommandResult r = ql_test::runPython(dir / "s.py", {"1", "two words"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The folder name shows that the script ran in dir, and the list shows that "two words" stayed
  // one argument.
  EXPECT_EQ(r.out, "with space 'q' ['1', 'two words']\n");

  EXPECT_EQ(oracle.run("open('r.txt', 'w').write('7')\nprint('done')\n"), 0) << oracle.log();
  EXPECT_EQ(oracle.log(), "done\n");
  // The script wrote to a relative name, so finding the file here shows that it ran in the scratch
  // folder.
  std::ifstream back(oracle.path("r.txt"));
  std::string seen;
  back >> seen;
  EXPECT_EQ(seen, "7");
  EXPECT_EQ(oracle.run("raise SystemExit(2)"), 2);
}

TEST(WaitUntil, SeesAConditionAnotherThreadSetsAndGivesUpOnOneThatNeverHolds) {
  std::atomic<bool> flag{false};
  std::atomic<int> idle{0};
  std::thread setter([&] { flag = true; });
  // The 20 seconds are only an upper bound for a slow machine. The idle count is not checked,
  // because the thread may set the flag before the first poll.
  EXPECT_TRUE(ql_test::waitUntil([&] { return flag.load(); }, std::chrono::seconds(20), [&] { ++idle; }));
  setter.join();
  int polls = 0;
  EXPECT_FALSE(ql_test::waitUntil(
      [&] {
        ++polls;
        return false;
      },
      std::chrono::milliseconds(5)));
  EXPECT_GE(polls, 2);  // polled again after the first miss, then stopped
}
