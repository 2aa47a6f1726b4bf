/*
 * Loads two networks, a detector with two outputs and a sky segmenter with one, through a routine
 * that copies model files into a decode folder, and checks what it returns, lists, reports and
 * leaves behind. The fixture sets up private folders, a project stamp and a debug text buffer
 * before each test body. The bodies plant files in the decode folder, call the routine, then
 * compare what remains. A separate test runs the detector on painted images and repeats one in
 * Python.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include "DetectionNetFiles.h"
#include "StandInNetworks.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/DetectionModels.h"
#include "ql_test/RunCommand.h"

using namespace cloudtint;
using namespace cloudtint_test;
namespace fs = std::filesystem;

namespace {

// A private temporary folder (so a private decode folder), a project stamp of
// its own and the debugger output captured.
class DetectionModels : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    ASSERT_TRUE(temp_.isValid());
    ASSERT_TRUE(home_.isValid());
    oldTmp_ = qgetenv("TMPDIR");
    oldHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("TMPDIR", temp_.path().toUtf8());
    // The stored temporary folder of a fresh application-data folder is the
    // platform one, so the decode folder is private as well.
    qputenv("XDG_DATA_HOME", home_.path().toUtf8());
    // The stamp has to be set before the decode path is read on the next line: without one the
    // loader works with an empty folder name, as the last fixture test expects.
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QStringLiteral("项目%1").arg(::getpid()));
    decode_ = OrvikBasicUtil::getConfigDataDecodePath().toStdString();
    ASSERT_FALSE(decode_.empty());
    ql::platform::win::setDebugOutputSink([this](const std::string& text) { debug_ += text; });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it must be gone before the fixture is destroyed
    // and debug_ with it.
    ql::platform::win::setDebugOutputSink({});
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QString());
    qputenv("TMPDIR", oldTmp_);
    qputenv("XDG_DATA_HOME", oldHome_);
  }
  // Sorted, because a directory iterator gives names in no set order and callers compare with
  // fixed lists. A folder that does not exist throws.
  std::vector<std::string> filesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(folder)))
      names.push_back(e.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // One call is expected to add three paths, the species file once and the default file twice, so
  // two calls give six. An empty folder gives paths that begin with "//modelfile".
  std::vector<std::string> expectedPaths(const std::string& folder, int calls) const {
    std::vector<std::string> paths;
    for (int i = 0; i < calls; ++i)
      paths.insert(paths.end(), {folder + "//modelfile//TreeSpecies.txt", folder + "//modelfile//default.txt",
                                 folder + "//modelfile//default.txt"});
    return paths;
  }
  static bool isDetector(cv::dnn::Net& net) {
    return net.getUnconnectedOutLayersNames() == std::vector<std::string>{"output0", "output1"};
  }
  static bool isSkySegmenter(cv::dnn::Net& net) {
    return net.getUnconnectedOutLayersNames() == std::vector<std::string>{"1959"};
  }

  QTemporaryDir temp_, home_;
  QByteArray oldTmp_, oldHome_;
  std::string decode_;
  std::string debug_;
};

}  // namespace

TEST_F(DetectionModels, LoadsDetectorAndSkySegmenterAndRemovesTheCopies) {
  // Other users' files in the decode folder stay; a stale model copy is
  // replaced before it is loaded.
  std::ofstream(fs::u8path(decode_ + "/rtk_registration.txt")) << "keep\n";
  // This text is no network, so loading it could not pass the sky segmenter check. The first round
  // removes the file; the CUDA round starts without it.
  std::ofstream(fs::u8path(decode_ + "/roi.qlxdata")) << "stale partial copy";
  for (bool useCuda : {false, true}) {
    SCOPED_TRACE(useCuda);
    std::vector<std::string> paths;
    std::vector<cv::dnn::Net> nets;
    EXPECT_EQ(callTargetDeductInit(paths, nets, useCuda), 1);
    EXPECT_EQ(paths, expectedPaths(decode_, 1));
    ASSERT_EQ(nets.size(), 2u);
    EXPECT_TRUE(isDetector(nets[0]));
    EXPECT_TRUE(isSkySegmenter(nets[1]));
    EXPECT_EQ(filesIn(decode_), std::vector<std::string>{"rtk_registration.txt"});
    EXPECT_EQ(debug_, "");

    // A second call appends to the same lists.
    EXPECT_EQ(callTargetDeductInit(paths, nets, useCuda), 1);
    EXPECT_EQ(paths, expectedPaths(decode_, 2));
    ASSERT_EQ(nets.size(), 4u);
    EXPECT_TRUE(isDetector(nets[2]));
    EXPECT_TRUE(isSkySegmenter(nets[3]));

    // The CUDA choice falls back to the CPU here and still runs.
    nets[1].setInput(cv::dnn::blobFromImage(cv::Mat(320, 320, CV_32FC3, cv::Scalar::all(0))));
    EXPECT_EQ(nets[1].forward("1959").total(), 320u * 320u);
  }
}

TEST_F(DetectionModels, MissingModelFailsAndNoStaleCopyIsLoaded) {
  QTemporaryDir share;
  ASSERT_TRUE(share.isValid());
  const std::string shareDir = share.path().toStdString();
  fs::create_directories(shareDir + "/modelfile");
  fs::copy_file(modelFile("InitCategory.qlxdata"), shareDir + "/modelfile/InitCategory.qlxdata");
  // A complete sky model from an interrupted run stands in the decode folder:
  // it must not be taken for this run's copy.
  fs::copy_file(modelFile("roi.qlxdata"), fs::u8path(decode_ + "/roi.qlxdata"));
  std::ofstream(fs::u8path(decode_ + "/dialog.cfg")) << "keep\n";

  std::vector<std::string> paths;
  std::vector<cv::dnn::Net> nets;
  // The detector loads before the sky model fails and stays in the list, so the return value, not
  // a filled list, tells whether the call succeeded. The paths are added on failure too.
  EXPECT_EQ(callTargetDeductInitFrom(share.path(), paths, nets, false), 0);
  EXPECT_EQ(paths, expectedPaths(decode_, 1));
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_TRUE(isDetector(nets[0]));
  EXPECT_EQ(debug_, "ModelloadFailed\n");
  EXPECT_EQ(filesIn(decode_), std::vector<std::string>{"dialog.cfg"});

  // Without any model file: nothing loaded.
  fs::remove(shareDir + "/modelfile/InitCategory.qlxdata");
  // The loader and the sink both append, so the first run's network and message are cleared to
  // check the second run alone.
  nets.clear();
  debug_.clear();
  EXPECT_EQ(callTargetDeductInitFrom(share.path(), paths, nets, false), 0);
  EXPECT_TRUE(nets.empty());
  EXPECT_EQ(debug_, "ModelloadFailed\n");
}

TEST_F(DetectionModels, WithoutProjectStampNothingIsCopiedOrDeleted) {
  // decode_ was read while the stamp was still set, so this file lies in that stamp's folder. It
  // bears the name of a model file, yet must survive the call.
  std::ofstream(fs::u8path(decode_ + "/InitCategory.qlxdata")) << "another project's file";
  KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QString());
  std::vector<std::string> paths;
  std::vector<cv::dnn::Net> nets;
  EXPECT_EQ(callTargetDeductInit(paths, nets, false), 0);
  EXPECT_EQ(paths, expectedPaths("", 1));
  EXPECT_TRUE(nets.empty());
  EXPECT_EQ(debug_, "ModelloadFailed\n");
  const std::string parent = temp_.path().toStdString() + "/configdatadecodetemp";
  EXPECT_EQ(filesIn(parent).size(), 1u);
  EXPECT_EQ(filesIn(decode_), std::vector<std::string>{"InitCategory.qlxdata"});
}

TEST(StandInDetector, ScoresFullyCoveredCellsOfAPersonColouredBlock) {
  cv::dnn::Net net = loadDetectionNet(modelFile("InitCategory.qlxdata"), false);
  struct Case {
    const char* name;
    cv::Rect block;          // 64 x 128 person-coloured block
    std::vector<int> cells;  // candidates (row * 20 + column of 32 x 32 cells) above 0.45
  };
  // On the grid the block spans x 96 to 160 and y 64 to 192, which is columns 3 and 4 and rows 2
  // to 5; the first cell is 2 * 20 + 3 = 43. Shifted by 16 pixels it fills column 4 alone and half
  // of columns 3 and 5, which must stay below the threshold.
  const Case cases[] = {
      {"on the cell grid", {96, 64, 64, 128}, {43, 44, 63, 64, 83, 84, 103, 104}},
      {"half a cell off", {112, 64, 64, 128}, {44, 64, 84, 104}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stripes of the scene palette, the block on top.
    cv::Mat image(640, 640, CV_8UC3);
    for (int i = 0; i < 640; i += 40)
      image.rowRange(i, i + 40).setTo(bgr(kScenePaletteRgb[(i / 40) % kScenePaletteRgb.size()]));
    image(c.block).setTo(bgr(kPersonRgb));
    // The image is in BGR order, so the channels are swapped here. The Python script paints in RGB
    // and therefore passes swapRB=False; both feed the network the same values.
    net.setInput(cv::dnn::blobFromImage(image, 1.0 / 255, cv::Size(640, 640), cv::Scalar(), true, false, CV_32F));
    std::vector<cv::Mat> outs;
    net.forward(outs, net.getUnconnectedOutLayersNames());
    ASSERT_EQ(outs.size(), 2u);
    ASSERT_EQ(outs[0].size[1], 116);
    ASSERT_EQ(outs[0].size[2], 400);
    ASSERT_EQ(outs[1].size[1], 32);
    ASSERT_EQ(outs[1].size[2], 160);
    // A view on the data of outs[0], not a copy. Its 116 rows are 4 box values, 80 class scores
    // (rows 4 to 83) and 32 coefficients, one for each prototype; its 400 columns are the 20 x 20
    // cells.
    const cv::Mat table(116, 400, CV_32F, outs[0].ptr<float>());
    std::vector<int> high;
    for (int n = 0; n < 400; ++n) {
      if (table.at<float>(4, n) > 0.45f)
        high.push_back(n);
      // Box centres are cell centres: n = 43 gives x = 3.5 * 32 = 112 and y = 2.5 * 32 = 80, both
      // exact in float.
      EXPECT_EQ(table.at<float>(0, n), (n % 20 + 0.5f) * 32);
      EXPECT_EQ(table.at<float>(1, n), (n / 20 + 0.5f) * 32);
      double otherClasses = 0;
      cv::minMaxLoc(table(cv::Rect(n, 5, 1, 79)), nullptr, &otherClasses);
      EXPECT_EQ(otherClasses, 0.0);
      EXPECT_EQ(table.at<float>(84, n), 1.0f);  // coefficient 0 selects prototype 0
    }
    EXPECT_EQ(high, c.cells);
    // Prototype 0 is the key map: high under the block, low elsewhere.
    const cv::Mat proto0(160, 160, CV_32F, outs[1].ptr<float>(0, 0));
    // A prototype element stands for 4 image pixels, 640 / 160. The centre of the first block,
    // (128, 128), is element (32, 32); element (2, 2) lies in the top stripe, outside both blocks.
    EXPECT_GT(proto0.at<float>((c.block.y + 64) / 4, (c.block.x + 32) / 4), 0.9f);
    EXPECT_LT(proto0.at<float>(2, 2), 0.1f);
  }

  // The same network under Python's OpenCV.
  const ql_test::CommandResult r = ql_test::runPythonCode(R"PY(
import sys, cv2, numpy as np
palette = [(128, 128, 128), (60, 140, 60), (150, 100, 60), (240, 240, 240), (20, 20, 20), (200, 60, 40), (90, 110, 160)]
img = np.zeros((640, 640, 3), np.uint8)
for i in range(0, 640, 40):
    img[i:i + 40] = palette[(i // 40) % len(palette)]
img[64:192, 96:160] = (230, 50, 180)
net = cv2.dnn.readNetFromONNX(sys.argv[1])
net.setInput(cv2.dnn.blobFromImage(img, 1 / 255.0, (640, 640), swapRB=False))
out = net.forward(net.getUnconnectedOutLayersNames())[0][0]
print(" ".join(str(i) for i in np.flatnonzero(out[4] > 0.45)))
)PY",
                                                          {modelFile("InitCategory.qlxdata")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "43 44 63 64 83 84 103 104\n");
}
