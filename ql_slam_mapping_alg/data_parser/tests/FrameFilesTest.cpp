/*
 * Drives Qlslam_data_tool::pcap2pcd end to end on synthetic XT captures and checks what it leaves
 * behind: numbered PCD files, log lines on stdout and the total_pcdNum key of the task file.
 * ConversionRun writes the capture and keeps the generated frames as the reference, and convert()
 * runs the tool while capturing its output. The task YAML is read back through Python and one
 * frame through pcl-tools, so the results are not judged by the code that wrote them. A tool
 * carries its frame number from one conversion to the next, which is why the tests call
 * indexReset() before their first conversion.
 */
#include <gtest/gtest.h>

#include <regex>

#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"
#include "ql_fileworker/Qlslam_data_tool.h"

using namespace test_support;
using ql::fileworker::Qlslam_data_tool;
namespace lidar = ql::lidar;
namespace fs = std::filesystem;

namespace {

// The comment, the nested map, the non-ASCII text and the old count of 7 give the rewrite
// something to damage: after a conversion, the data must be equal except for the count.
const char* kTaskYaml =
    "# task of a legacy run\n"
    "lidar_type: 16\n"
    "pcd_path: /data/job/pcd/\n"
    "extrinsic:\n"
    "  translation: [0.1, -0.2, 0.3]\n"
    "  name: \"héad\"\n"
    "total_pcdNum: 7\n";

// One temporary folder with the capture c.pcap, an output folder pcd and a task folder. want holds
// the generated points per frame, counted from 0, while the PCD files count from 1, so want[0]
// belongs to 1.pcd.
struct ConversionRun {
  TempDir dir{"pcd"};
  std::string pcap;
  lidar::testkit::XtSceneFrames want;
  explicit ConversionRun(int frames = 45, std::vector<int> silent_frames = {}) {
    lidar::testkit::XtScene scene;
    scene.frames = frames;
    scene.silent_frames = std::move(silent_frames);
    scene.firings_per_frame = 40;
    std::string error;
    pcap = dir.file("c.pcap");
    // EXPECT instead of ASSERT, because gtest's fatal assertions need a function that returns void
    // and a constructor is none. A failure here marks the test as failed but lets it run on.
    EXPECT_TRUE(lidar::testkit::writeXtCapture(pcap, scene, &want, &error)) << error;
    fs::create_directories(dir.path / "pcd");
    fs::create_directories(dir.path / "task");
  }
  // Can be called repeatedly on one run: each call converts the same capture into the same
  // folders, so what differs between calls comes from the tool's own numbering and the files
  // already there.
  std::string convert(Qlslam_data_tool& tool) {
    tool.setPcdPath(dir.file("pcd") + "/");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tool.pcap2pcd(pcap, dir.file("task") + "/", "", "16"), 1);
    return testing::internal::GetCapturedStdout();
  }
  std::string yaml() const { return dir.file("task/mapconfig.yaml"); }
};

// Independent YAML reader: the document as Python sees it, as JSON-like text.
std::string pythonYaml(const std::string& path) {
  // Sorted keys and JSON text make two documents comparable as strings, whatever their key order,
  // quoting or comments. A number stays distinct from a string: 7 prints bare, "7" prints quoted.
  return ql_test::runPythonCode(
             "import yaml,json,sys; "
             "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8')), sort_keys=True))",
             {path})
      .out;
}

}  // namespace

TEST(FrameFiles, FortyFiveFramesGiveNumberedFilesProgressAndCount) {
  ConversionRun run;
  writeBytes(run.yaml(), kTaskYaml);
  // Taken before the conversion, which overwrites this file.
  const std::string expected_doc = pythonYaml(run.yaml());
  Qlslam_data_tool tool;
  tool.indexReset();
  const std::string printed = run.convert(tool);

  for (int i = 1; i <= 45; ++i) EXPECT_TRUE(fs::exists(run.dir.file("pcd/" + std::to_string(i) + ".pcd"))) << i;
  // Exactly 45 files: a 46th would mean that a trailing empty or partial frame was written too.
  EXPECT_FALSE(fs::exists(run.dir.file("pcd/46.pcd")));
  EXPECT_NE(printed.find("[QLSLAM] lidar type: PandarXT-16\n"), std::string::npos);
  EXPECT_NE(printed.find("[QLSLAM] index: 1, cld_size: " + std::to_string(run.want[0].size()) + "\n"),
            std::string::npos);
  EXPECT_NE(printed.find("[QLSLAM] frameItem: 20\n"), std::string::npos);
  EXPECT_NE(printed.find("[QLSLAM] frameItem: 40\n"), std::string::npos);
  // Progress appears at multiples of 20, so 45 frames print 20 and 40, and the end of the run adds
  // no line of its own.
  EXPECT_EQ(printed.find("[QLSLAM] frameItem: 45\n"), std::string::npos);
  EXPECT_NE(printed.find("[QLSLAM] yamlPath: " + run.yaml() + "\n"), std::string::npos);
  EXPECT_NE(printed.find("[QLSLAM] pcd_number_writer_______________________ok\n[QLSLAM] 45\n"), std::string::npos);
  EXPECT_EQ(printed.find("tzRet"), std::string::npos);

  // The other keys are unchanged; only total_pcdNum moved from 7 to 45.
  EXPECT_EQ(pythonYaml(run.yaml()), std::regex_replace(expected_doc, std::regex("\"total_pcdNum\": 7"),
                                                       "\"total_pcdNum\": 45"));

  // pcl-tools reads the frame back: the fields, sizes and point count.
  const std::string ascii = run.dir.file("ascii.pcd");
  // The last argument 0 selects ASCII output, so the header and the values can be searched as
  // text. The step needs pcl_convert_pcd_ascii_binary on the machine; ASSERT stops here because
  // the reads below need its output.
  ASSERT_EQ(shell("pcl_convert_pcd_ascii_binary '" + run.dir.file("pcd/1.pcd") + "' '" + ascii +
                  "' 0 >/dev/null 2>&1"),
            0);
  const std::string text = readBytes(ascii);
  EXPECT_NE(text.find("FIELDS x y z intensity timestamp ring\n"), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("SIZE 4 4 4 4 8 2\n"), std::string::npos);
  EXPECT_NE(text.find("TYPE F F F F F U\n"), std::string::npos);
  EXPECT_NE(text.find("POINTS " + std::to_string(run.want[0].size()) + "\n"), std::string::npos);
  const std::string binary = readBytes(run.dir.file("pcd/1.pcd"));
  const auto data = binary.find("DATA binary\n");
  ASSERT_NE(data, std::string::npos);
  // "DATA binary\n" is 12 bytes long, and a point takes 4+4+4+4+8+2 = 26 bytes without padding, so
  // whatever follows the header must be 26 times the point count.
  EXPECT_EQ(binary.size() - data - 12, 26 * run.want[0].size());
}

// A frame without points keeps its number with a file of the binary header
// alone (no points, nothing after "DATA binary"); the frames after it follow
// as usual and the count includes it.
TEST(FrameFiles, AFrameWithoutPointsGetsAHeaderOnlyFile) {
  // Frame 2 counts from 0, so the silent frame is the third one: index 3 in the log and 3.pcd on
  // disk.
  ConversionRun run(8, {2});
  ASSERT_TRUE(run.want[2].empty());
  writeBytes(run.yaml(), kTaskYaml);
  Qlslam_data_tool tool;
  tool.indexReset();
  const std::string printed = run.convert(tool);
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(fs::exists(run.dir.file("pcd/" + std::to_string(i) + ".pcd"))) << i;
  EXPECT_NE(printed.find("[QLSLAM] index: 3, cld_size: 0\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("can't write"), std::string::npos);
  EXPECT_NE(pythonYaml(run.yaml()).find("\"total_pcdNum\": 8"), std::string::npos);
  const std::string empty = readBytes(run.dir.file("pcd/3.pcd"));
  EXPECT_NE(empty.find("FIELDS x y z intensity timestamp ring\n"), std::string::npos) << empty;
  EXPECT_NE(empty.find("WIDTH 0\n"), std::string::npos);
  EXPECT_NE(empty.find("POINTS 0\n"), std::string::npos);
  const std::string end = "DATA binary\n";
  ASSERT_GE(empty.size(), end.size());
  EXPECT_EQ(empty.substr(empty.size() - end.size()), end);
  const std::string next = readBytes(run.dir.file("pcd/4.pcd"));
  // 4.pcd must hold the points of want[3]: the empty frame neither shifts the numbering nor passes
  // its slot to the next frame.
  EXPECT_EQ(next.size() - next.find(end) - end.size(), 26 * run.want[3].size());
}

TEST(FrameFiles, NumberingContinuesAcrossRunsUntilReset) {
  ConversionRun run(5);
  Qlslam_data_tool tool;
  tool.indexReset();
  run.convert(tool);
  const std::string printed = run.convert(tool);  // no reset: 6..10
  EXPECT_TRUE(fs::exists(run.dir.file("pcd/10.pcd")));
  EXPECT_NE(printed.find("[QLSLAM] index: 6, cld_size"), std::string::npos);
  // The count written is the last frame number, 10, and not the 5 frames of the second run.
  EXPECT_NE(pythonYaml(run.yaml()).find("\"total_pcdNum\": 10"), std::string::npos);
  tool.indexReset();
  // The old files 1 to 10 have to go first, or the leftover 6.pcd would fail the check that the
  // restarted numbering ends at 5.
  fs::remove_all(run.dir.path / "pcd");
  fs::create_directories(run.dir.path / "pcd");
  run.convert(tool);
  EXPECT_TRUE(fs::exists(run.dir.file("pcd/1.pcd")));
  EXPECT_FALSE(fs::exists(run.dir.file("pcd/6.pcd")));
}

TEST(FrameFiles, ATaskTheEmitterWritesPlainIsRewrittenReadably) {
  // A ':' before a carriage return: the emitter writes the value plain, and
  // its parser refuses what it wrote. The rewritten task keeps the value and
  // the types of the other keys.
  ConversionRun run(2);
  writeBytes(run.yaml(), std::string("a: \"b:\r\"\nc: 1\nd: [x, 2.5]\n"));
  Qlslam_data_tool tool;
  tool.indexReset();
  const std::string printed = run.convert(tool);
  EXPECT_NE(printed.find("pcd_number_writer_______________________ok"), std::string::npos) << printed;
  // In the JSON text 1 and 2.5 must stay unquoted and "x" quoted, which shows that the rewrite did
  // not turn numbers into strings.
  EXPECT_EQ(pythonYaml(run.yaml()), "{\"a\": \"b:\\r\", \"c\": 1, \"d\": [\"x\", 2.5], \"total_pcdNum\": 2}\n");
}

TEST(FrameFiles, TaskFileCases) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool rewritten;
    const char* line;
  };
  // A missing file is reported and then created with the count alone; a file that exists but
  // cannot be used as a map must survive byte for byte, without the "ok" line.
  const Case cases[] = {
      {"missing file", nullptr, true, "[QLSLAM] failed to open yaml.\n"},
      {"unparsable file", "key: [unclosed\n  - x: {\n", false, "parse mapconfig yaml failed, file left unchanged"},
      {"not a map", "- a\n- b\n", false, "mapconfig yaml is not a map, file left unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionRun run(2);
    if (c.content) writeBytes(run.yaml(), c.content);
    Qlslam_data_tool tool;
    tool.indexReset();
    const std::string printed = run.convert(tool);
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    if (c.rewritten) {
      EXPECT_EQ(pythonYaml(run.yaml()), "{\"total_pcdNum\": 2}\n");
    } else {
      EXPECT_EQ(readBytes(run.yaml()), c.content);
      EXPECT_EQ(printed.find("pcd_number_writer_______________________ok"), std::string::npos);
    }
  }
}
