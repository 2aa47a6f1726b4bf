// The merge driver's arguments, its data-set folders and work folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "merge_cli/MergeCli.h"

namespace fs = std::filesystem;
using namespace ql::merge_cli;

namespace {

// A temporary folder that lives as long as the object. The process id in its name keeps test
// processes running at the same time apart.
struct Folder {
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / fs::u8path(name + "_" + std::to_string(::getpid()))) {
    // Clears what an earlier process with the same id may have left. Errors throw here and stop
    // the test, while the destructor swallows them, because an exception leaving it would end the
    // program.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void touch(const std::string& relative) const {
    fs::create_directories((path / relative).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when touch
    // returns.
    std::ofstream(path / relative) << "x";
  }
  fs::path path;
};

TEST(MergeCliArguments, AcceptsRunsAndTuningAndRefusesBadUse) {
  Options run;
  std::string error;
  // The folders "a" and "b" stand on both sides of the options, which shows that positions do not
  // matter and that "--set" takes exactly two values.
  ASSERT_TRUE(parseArguments({"--method", "1", "--out", "o", "a", "--set", "c.qldata", "c.las", "--keep-work", "b"},
                             run, error))
      << error;
  EXPECT_EQ(run.method, 1);
  EXPECT_EQ(run.out, "o");
  EXPECT_EQ(run.folders, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(run.sets.size(), 1u);
  EXPECT_EQ(run.sets[0].container, "c.qldata");
  EXPECT_EQ(run.sets[0].las, "c.las");
  EXPECT_TRUE(run.keep_work);

  Options tuning;
  ASSERT_TRUE(parseArguments({"--tuning", "t"}, tuning, error)) << error;
  EXPECT_EQ(tuning.tuning, "t");

  // Each row breaks one rule and names a part of the expected message, so the rest of the wording
  // can change freely.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"--out", "o", "a"}, "--method is required"},
      {{"--method", "2", "--out", "o", "a"}, "unknown method 2"},
      {{"--method"}, "--method needs"},
      {{"--method", "0", "a"}, "--out is required"},
      {{"--method", "0", "--out", "o"}, "no data sets"},
      {{"--method", "0", "--out", "o", "--set", "c.qldata"}, "--set needs a container and its LAS file"},
      {{"--method", "0", "--out", "o", "--fast", "a"}, "unknown option --fast"},
      {{"--tuning", "t", "--method", "1"}, "--tuning takes no data sets"},
      {{"--tuning"}, "--tuning needs a folder"},
  };
  for (const auto& c : bad) {
    // Fresh options for each row; a method or folder left from the row before would hide the
    // missing one.
    Options o;
    std::string message;
    EXPECT_FALSE(parseArguments(c.args, o, message)) << ::testing::PrintToString(c.args);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(MergeCliInputs, FoldersGiveTheirPairsInNaturalOrder) {
  // The name holds non-ASCII UTF-8 bytes, so the path also has to survive the way through u8string
  // and u8path.
  const Folder dir("merge_cli_inputs_\xC3\xA9t\xC3\xA9");
  // Created out of order, so that the expected sequence has to come from sorting.
  for (const char* name : {"set10/set10", "set2/set2", "set1/set1", "top"}) {
    dir.touch(std::string(name) + ".qldata");
    dir.touch(std::string(name) + ".las");
  }
  dir.touch("set3/set3.qldata");  // no LAS beside it
  dir.touch("set4/deeper/set4.qldata");
  dir.touch("set4/deeper/set4.las");  // below a direct subfolder

  Options o;
  o.sets = {{"given.qldata", "given.las"}};
  o.folders = {dir.path.u8string()};
  std::vector<DataSetInput> sets;
  std::string error;
  ASSERT_TRUE(collectInputs(o, sets, error)) << error;
  std::vector<std::string> names;
  for (const DataSetInput& s : sets) {
    names.push_back(s.container.stem().u8string());
    EXPECT_EQ(s.las.stem(), s.container.stem());
  }
  // The explicit pair leads, then the folder's own "top", then the subfolders by number; plain
  // text order would put "set10" before "set2". "set3" and "set4" must be absent.
  EXPECT_EQ(names, (std::vector<std::string>{"given", "top", "set1", "set2", "set10"}));

  const struct {
    std::string folder;
    const char* message;
  } bad[] = {
      {(dir.path / "absent").u8string(), "no folder"},
      {(dir.path / "set3").u8string(), "holds no container with a LAS file"},
  };
  for (const auto& c : bad) {
    Options one;
    one.folders = {c.folder};
    std::string message;
    // The filled list from above is passed again on purpose or not at no cost, since collectInputs
    // overwrites it.
    EXPECT_FALSE(collectInputs(one, sets, message)) << c.folder;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(MergeCliWorkFolders, EveryRunGetsFreshEmptyFoldersOfItsOwn) {
  const Folder dir("merge_cli_work_\xE5\x9C\xB0\xE5\x9B\xBE");
  const fs::path out = dir.path / "out";
  WorkFolders first, second;
  std::string error;
  ASSERT_TRUE(prepareWorkFolders(out, 2, first, error)) << error;
  dir.touch("out/merge-work-1/set1/decoded.bin");  // what a run leaves behind
  // The first folder is still there and no longer empty, so the second call has to move on to
  // number 2 and leave it alone.
  ASSERT_TRUE(prepareWorkFolders(out, 3, second, error)) << error;
  EXPECT_EQ(first.root, out / "merge-work-1");
  EXPECT_EQ(second.root, out / "merge-work-2");
  ASSERT_EQ(second.sets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second.sets[i], second.root / ("set" + std::to_string(i + 1)));
    EXPECT_TRUE(fs::is_directory(second.sets[i]));
    EXPECT_TRUE(fs::is_empty(second.sets[i]));
  }
  // An output folder that cannot be made (a file is in the way) leaves nothing.
  dir.touch("blocked");
  WorkFolders none;
  // "blocked" is a regular file, so no folder can be made below it and the call fails before it
  // tries a work folder.
  EXPECT_FALSE(prepareWorkFolders(dir.path / "blocked" / "out", 1, none, error));
  // The successful calls above left the string empty, so any text in it comes from this failure.
  EXPECT_FALSE(error.empty());
}

TEST(MergeCliResults, EveryKnownResultHasItsOwnMeaning) {
  std::set<std::string> texts;
  // The set drops equal texts, so nine codes give nine entries only if no two share a meaning; -7
  // stands for the default case.
  for (int r : {1, 100, 0, -1, -2, -3, -4, -10, -7}) texts.insert(resultMeaning(r));
  EXPECT_EQ(texts.size(), 9u);
  EXPECT_EQ(resultMeaning(1), "success");
  EXPECT_EQ(resultMeaning(100), "cancelled");
}

TEST(MergeCliProgress, ForwardsPercentagesAndAnswersTheCancelFlag) {
  std::ostringstream out;
  ql::slam_cli::ProgressPrinter printer(out, false);
  std::atomic<bool> cancel{false};
  MergeProgress progress(printer, cancel);
  // The float is cut to an int: 30 and 30.9 both arrive as 30, and 31.2 as 31. The expected output
  // has one line for each value, so the repeated 30 prints nothing.
  progress.update(30.f);
  progress.update(30.9f);
  progress.update(31.2f);
  EXPECT_FALSE(progress.isCancelRequested());
  // MergeProgress holds a reference to the flag, so a change made after its construction shows at
  // the next query; the flag has to outlive it.
  cancel = true;
  EXPECT_TRUE(progress.isCancelRequested());
  EXPECT_EQ(out.str(), "progress: 30 %\nprogress: 31 %\n");
}

}  // namespace
