// The batch colouring driver: its configuration, the task file it writes per
// data set, its folders, and a batch over two generated colouring kits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PressTestFixtures.h"
#include "StandInNetworks.h"
#include "common/Utf8Path.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/ColoringRun.h"
#include "ql_cloudtint/PressTestTool.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace fs = std::filesystem;
using cloudtint::Press_test_tool;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

const std::vector<std::string> kTaskKeys = {"lasPath", "qlInfoPath", "videoPath", "caliYamlPath",
                                            "savePath", "insvPath1", "insvPath2", "tempPath"};

// 2024-03-05 09:07:02 gives the result folders "<name>_202403597_color_map_result".
const std::tm kRunTime = press_test::localTime(2024, 3, 5, 9, 7, 2);

// The task file as python3-yaml reads it: keys in document order, each value
// a text (anything else fails the oracle).
Pairs readWithPython(const std::string& path) {
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import sys, yaml\n"
      "doc = yaml.safe_load(open(sys.argv[1], 'rb'))\n"
      "assert isinstance(doc, dict), doc\n"
      "for k, v in doc.items():\n"
      "    assert isinstance(v, str), (k, v)\n"
      "    sys.stdout.buffer.write((k + '\\t' + v + '\\n').encode('utf-8'))\n",
      {path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Pairs pairs;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return pairs;
}

// The keys of the task file's lines, in the order written.
std::vector<std::string> rawKeys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) keys.push_back(line.substr(0, line.find(':')));
  return keys;
}

// Names of the entries of `folder` (folders only, or every entry) in the
// order the file system lists them.
std::vector<std::string> listed(const fs::path& folder, bool foldersOnly) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (!foldersOnly || e.is_directory()) names.push_back(e.path().filename().u8string());
  return names;
}

// The first listed entry of `folder` among `names`.
std::string firstListed(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& n : listed(folder, false))
    if (std::find(names.begin(), names.end(), n) != names.end()) return n;
  return {};
}

// A source folder of data sets, the output and temp folders, and the
// configuration naming them; the driver runs on a fixed clock.
class PressBatch : public ::testing::Test {
 protected:
  struct Call {
    std::string dataSet;
    std::string task;  // UTF-8 path of the task file
    std::string text;  // the task file when the run was called
    bool resultFolderEmpty = false;
  };

  void SetUp() override {
    fs::create_directories(src_);
    fs::create_directories(decode_);
    config_ = root_.str() + "/press.yaml";
    test_support::writeBytes(config_, "src_file_path: \"" + src_.u8string() + "\"\npress_output_path: \"" +
                                          out_.u8string() + "\"\ndecode_path: \"" + decode_.u8string() + "\"\n");
  }

  // A data set folder with empty files and sub-folders of the given names.
  fs::path dataSet(const std::string& name, const std::vector<std::string>& files,
                   const std::vector<std::string>& folders = {}) {
    const fs::path dir = src_ / fs::u8path(name);
    fs::create_directories(dir);
    for (const std::string& f : folders) fs::create_directories(dir / fs::u8path(f));
    for (const std::string& f : files) test_support::writeBytes((dir / fs::u8path(f)).string(), "");
    return dir;
  }

  fs::path resultFolder(const std::string& name) const {
    return out_ / fs::u8path(name + "_202403597_color_map_result");
  }

  // Runs a batch whose colouring run records each call and answers `code`.
  std::vector<Call> runBatch(const std::function<int(const Call&)>& code) {
    std::vector<Call> calls;
    Press_test_tool tool(press_test::anyFolder());
    tool.set_clock(press_test::fixedClock(kRunTime));
    tool.set_coloring_run([&](const std::wstring& task) {
      const fs::path path = ql::common::pathFromWide(task);
      Call call;
      call.dataSet = path.parent_path().parent_path().filename().u8string();
      call.task = path.u8string();
      call.text = test_support::readBytes(path.string());
      std::error_code ec;
      call.resultFolderEmpty = fs::is_empty(resultFolder(call.dataSet), ec) && !ec;
      calls.push_back(call);
      return code(call);
    });
    EXPECT_FALSE(tool.startPressTest(config_));
    return calls;
  }

  test_support::TempDir root_{"press_batch"};
  const fs::path src_ = root_.path / fs::u8path("数据 é");
  const fs::path out_ = root_.path / "out" / "nested";
  const fs::path decode_ = root_.path / "decode";
  std::string config_;
};

}  // namespace

TEST_F(PressBatch, TaskFilesFollowTheListingRules) {
  const fs::path full = dataSet("full", {"b.las", "A.LAS", "c.qldata", "d.mp4", "e.yaml", "l1.insv", "l2.insv", "l3.insv"},
                                {"k.insv"});
  // A.LAS only, one lens file, and the task folder of an earlier failed run.
  const fs::path oneLens = dataSet("one lens", {"A.LAS", "one.insv", "cfgPath/cfg.yaml", "cfgPath/stale.txt"},
                                   {"cfgPath"});
  const fs::path folderOrFile = dataSet("folder or file", {"y.las"}, {"x.las"});
  const fs::path folderOnly = dataSet("folder only", {}, {"x.las"});
  test_support::writeBytes(src_.string() + "/notes.txt", "");  // a file is no data set

  const std::string dec = decode_.u8string();
  auto in = [](const fs::path& dir, const std::string& name) { return (dir / name).u8string(); };
  auto save = [&](const std::string& set, const std::string& stem) {
    return resultFolder(set).u8string() + "/" + stem + "_color.las";
  };
  std::vector<std::string> lenses;
  for (const std::string& n : listed(full, false))
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".insv") == 0 && n != "k.insv") lenses.push_back(in(full, n));
  const std::string las = firstListed(folderOrFile, {"x.las", "y.las"});
  const std::map<std::string, std::vector<std::string>> expected = {
      {"full", {in(full, "b.las"), in(full, "c.qldata"), in(full, "d.mp4"), in(full, "e.yaml"), save("full", "b"), lenses.at(0), lenses.at(1), dec}},
      {"one lens", {"", "", "", "", save("one lens", ""), "", "", dec}},
      {"folder or file", {in(folderOrFile, las), "", "", "", save("folder or file", las.substr(0, 1)), "", "", dec}},
      {"folder only", {in(folderOnly, "x.las"), "", "", "", save("folder only", "x"), "", "", dec}},
  };

  const std::vector<Call> calls = runBatch([](const Call&) { return 5; });
  std::vector<std::string> order;
  for (const Call& c : calls) order.push_back(c.dataSet);
  EXPECT_EQ(order, listed(src_, true));
  for (const Call& c : calls) {
    SCOPED_TRACE(c.dataSet);
    EXPECT_EQ(c.task, (src_ / fs::u8path(c.dataSet) / "cfgPath" / "cfg.yaml").u8string());
    EXPECT_TRUE(c.resultFolderEmpty);
    EXPECT_EQ(rawKeys(c.text), kTaskKeys) << c.text;
    Pairs wanted;
    for (std::size_t i = 0; i < kTaskKeys.size(); ++i) wanted.emplace_back(kTaskKeys[i], expected.at(c.dataSet)[i]);
    EXPECT_EQ(readWithPython(c.task), wanted);
    // A failed run keeps the task file it was given.
    EXPECT_EQ(test_support::readBytes(c.task), c.text);
  }
  EXPECT_FALSE(fs::exists(oneLens / "cfgPath" / "stale.txt"));
}

TEST_F(PressBatch, SuccessRemovesTheTaskFolderAndARerunReplacesTheResultFolder) {
  const fs::path site = dataSet("site", {"a.las"});
  const fs::path marker = resultFolder("site") / "a_color.las";
  int answer = 0;
  auto run = [&](const Call&) {
    test_support::writeBytes(marker.string(), "coloured");
    return answer;
  };
  ASSERT_EQ(runBatch(run).size(), 1u);
  EXPECT_FALSE(fs::exists(site / "cfgPath"));
  EXPECT_TRUE(fs::exists(marker));

  // Same minute: the first result folder is removed before the second run.
  answer = 3;
  const std::vector<Call> again = runBatch(run);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].resultFolderEmpty);
  EXPECT_EQ(test_support::readBytes((site / "cfgPath" / "cfg.yaml").string()), again[0].text);
}

TEST_F(PressBatch, BadConfigurationsEndWithoutAnException) {
  dataSet("site", {"a.las"});
  struct Case {
    const char* name;
    const char* text;  // configuration; null: the path is taken as it is
    std::string path;
    int errorLines;  // lines on standard error
  };
  const std::string yaml = root_.str() + "/bad.yaml";
  const Case cases[] = {
      {"folder", nullptr, root_.str(), 1},
      {"missing file", nullptr, root_.str() + "/missing.yaml", 0},
      {"empty path", nullptr, "", 0},
      {"no source key", "press_output_path: out\ndecode_path: tmp\n", yaml, 1},
      {"not yaml", "src_file_path: [a\n", yaml, 1},
      {"source is a map", "src_file_path: {a: 1}\n", yaml, 1},
      {"source missing", "src_file_path: /no/such/folder/here\n", yaml, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text) test_support::writeBytes(c.path, c.text);
    Press_test_tool tool(press_test::anyFolder());
    int runs = 0;
    tool.set_coloring_run([&](const std::wstring&) { return ++runs, 0; });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tool.startPressTest(c.path));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.errorLines) << err;
    EXPECT_EQ(runs, 0);
  }
  EXPECT_FALSE(fs::exists(out_));
}

TEST(PressTestConsole, ConfigurationPathPromptAndMissingFile) {
  test_support::TempDir dir("press_console");
  const std::string existing = dir.file("press.yaml");
  test_support::writeBytes(existing, "src_file_path: x\n");
  const std::string prompt = "> 输入压测config文件路径: ";
  struct Case {
    std::string path;
    std::string input;  // standard input
    std::string shown;  // standard output
  };
  const Case cases[] = {
      {"", "  /no/such/press.yaml and more\n", prompt + "> miss_config_file: /no/such/press.yaml\r\n"},
      {"", existing + "\n", prompt},
      {dir.str() + "/missing.yaml", "", "> miss_config_file: " + dir.str() + "/missing.yaml\r\n"},
      {dir.str(), "", ""},
      {existing, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.input);
    const press_test::PipedStdin input(c.input);
    ::testing::internal::CaptureStdout();
    { Press_test_tool tool(c.path); }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.shown);
  }
}

TEST(PressTestPrepare, ReadsTheConfigurationAndListsTheDataSetFolders) {
  struct OpenTool : Press_test_tool {
    using Press_test_tool::data_folders;
    using Press_test_tool::decode_path;
    using Press_test_tool::press_output_path;
    using Press_test_tool::Press_test_tool;
    using Press_test_tool::run_stamp;
    using Press_test_tool::src_file_path;
  };
  test_support::TempDir dir("press_prepare");
  const fs::path src = dir.path / fs::u8path("源 é");
  for (const char* sub : {"b", "a 数据", "d.las"}) fs::create_directories(src / fs::u8path(sub));
  test_support::writeBytes((src / "c.txt").string(), "");
  const std::string config = dir.file("press.yaml");
  test_support::writeBytes(config, "src_file_path: " + src.u8string() + "\npress_output_path: /out\ndecode_path:\n");

  OpenTool tool(config);
  tool.set_clock(press_test::fixedClock(kRunTime));
  tool.prepare();
  EXPECT_EQ(tool.run_stamp, "2024-3-5_9-7-2");
  EXPECT_EQ(tool.src_file_path, src.u8string());
  EXPECT_EQ(tool.press_output_path, "/out");
  EXPECT_EQ(tool.decode_path, "null");
  std::vector<std::string> folders;
  for (const std::string& name : listed(src, true)) folders.push_back((src / fs::u8path(name)).u8string());
  EXPECT_EQ(tool.data_folders, folders);
}

// Two colouring kits as data sets of one batch; the second lacks its
// container, so its run fails and keeps its task folder.
TEST(PressTestKits, BatchOverTwoGeneratedKits) {
  const char* bin = std::getenv("QL_CLOUDTINT_BIN_DIR");
  ASSERT_TRUE(bin != nullptr);
  const fs::path survey = fs::path(bin) / "qlx_survey";
  ASSERT_TRUE(fs::exists(survey)) << "qlx_survey is built with the tools";
  test_support::TempDir root("press_kits");
  const fs::path src = root.path / fs::u8path("数据");
  const fs::path out = root.path / "out", decode = root.path / "decode";
  fs::create_directories(src);
  fs::create_directories(decode);
  const std::vector<std::string> names = {"siteA", "siteB"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path kit = root.path / ("kit" + std::to_string(i));
    const ql_test::CommandResult r =
        ql_test::runCommand({survey.string(), "colour-kit", "--out", kit.string(), "--duration", "3", "--threads", "2",
                             "--name", names[i], "--seed", std::to_string(i + 1)});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    fs::rename(kit / "input", src / names[i]);
  }
  ASSERT_TRUE(fs::remove(src / "siteB" / "siteB.qldata"));
  const std::string config = root.file("press.yaml");
  test_support::writeBytes(config, "src_file_path: \"" + src.u8string() + "\"\npress_output_path: \"" + out.u8string() +
                                       "\"\ndecode_path: \"" + decode.u8string() + "\"\n");

  // The host's side: the application object (the networks are found beside
  // the program), a project (the networks' decode folder) and the working
  // folder (the run reads its colouring parameters below it).
  cloudtint_test::ensureApplication();
  KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QStringLiteral("press-kits-%1").arg(::getpid()));
  const press_test::WorkingFolder inKit(root.path / "kit0" / "run");
  Press_test_tool tool(config);
  tool.set_clock(press_test::fixedClock(kRunTime));
  std::map<std::string, int> codes;
  std::string log;  // debugger output of the runs, shown when a check fails
  ql::platform::win::setDebugOutputSink([&log](const std::string& text) { log += text; });
  tool.set_coloring_run([&](const std::wstring& task) {
    const int code = startPointCloudColoring(task);
    codes[ql::common::pathFromWide(task).parent_path().parent_path().filename().u8string()] = code;
    return code;
  });
  EXPECT_FALSE(tool.startPressTest(config));
  ql::platform::win::setDebugOutputSink({});
  KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QString());

  EXPECT_EQ(codes, (std::map<std::string, int>{{"siteA", 0}, {"siteB", 5}})) << log;
  const fs::path resultA = out / "siteA_202403597_color_map_result";
  EXPECT_GT(fs::file_size(resultA / "siteA_color.las"), 0u);
  EXPECT_GT(fs::file_size(resultA / "siteA_color.qldata"), 0u);
  EXPECT_FALSE(fs::exists(src / "siteA" / "cfgPath"));
  EXPECT_TRUE(fs::exists(src / "siteB" / "cfgPath" / "cfg.yaml"));
  EXPECT_TRUE(fs::is_empty(out / "siteB_202403597_color_map_result"));
}
