/*
 * Checks the segmentation wrapper from its construction to the mask it gives for an image.
 * loadSegmentor returns a segmentor the caller must delete, imageProcess passes an image through
 * it, and the values in the resulting mask are indexes into class_names. Tests that load a model
 * use a fixture that provides the Qt application and resets the counters of the mmdeploy test
 * runtime; those counters show whether the runtime was reached and when results were released. The
 * last two tests work as a pair across processes: one copies this program and starts it, the other
 * runs inside the copy and prints a line the first one reads.
 */
#include "QLX_LabelAlg/ClasssificationAlgSemformer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mmdeploy/testing.hpp"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

// The order is part of the check, because a mask value is a position in this list: 0 is road, 2 is
// building and 10 is sky.
const std::vector<std::string> kSemformerExpectedNames = {
    "road", "sidewalk", "building", "wall", "fence", "pole", "traffic light",
    "traffic sign", "vegetation", "terrain", "sky", "person", "rider", "car",
    "truck", "bus", "train", "motorcycle", "bicycle"};

// The model folder is found beside the running program, which Qt knows only
// once an application object exists.
class SemformerApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // QCoreApplication keeps references to argc and argv, so they must live at least as long as
    // the application; statics do.
    static int argc = 1;
    static char name[] = "QLX_LabelAlg_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    mmdeploy::testing::reset();
  }
  // Only one application object may exist at a time, so it has to go before the next test's SetUp
  // makes another.
  void TearDown() override { app_.reset(); }

  std::unique_ptr<QCoreApplication> app_;
};

// A road scene in the usual colours of its classes (B, G, R), with uniform
// noise of up to 10 levels on every channel; truth holds each pixel's class name.
struct SemformerScene {
  cv::Mat image;
  // Row by row without gaps: pixel (x, y) is at y * cols + x, the same layout as the mask.
  std::vector<std::string> truth;
};

SemformerScene semformerRoadScene() {
  const int rows = 256, cols = 512;
  struct Region {
    const char* name;
    cv::Vec3b bgr;
    cv::Rect area;  // later regions paint over earlier ones
  };
  // The first five regions tile the whole 512 x 256 frame, so no pixel of the uninitialised image
  // stays unset. The car is painted last, over part of the road; listed before the road it would
  // vanish from both image and truth.
  const Region regions[] = {
      {"sky", {180, 130, 70}, {0, 0, cols, 64}},
      {"building", {70, 70, 70}, {0, 64, 256, 96}},
      {"vegetation", {35, 142, 107}, {256, 64, 256, 96}},
      {"sidewalk", {232, 35, 244}, {0, 160, cols, 32}},
      {"road", {128, 64, 128}, {0, 192, cols, 64}},
      {"car", {142, 0, 0}, {100, 200, 120, 40}},
  };
  SemformerScene scene;
  scene.image.create(rows, cols, CV_8UC3);
  scene.truth.resize(static_cast<std::size_t>(rows) * cols);
  // The fixed seed repeats the same noise on each run.
  std::mt19937 random(139);
  std::uniform_int_distribution<int> noise(-10, 10);
  for (const Region& region : regions) {
    for (int y = region.area.y; y < region.area.y + region.area.height; ++y) {
      for (int x = region.area.x; x < region.area.x + region.area.width; ++x) {
        cv::Vec3b& pixel = scene.image.at<cv::Vec3b>(y, x);
        // Saturation matters for channels near the ends of the range: the car's green of 0 with
        // noise of -7 becomes 0, where a plain cast would wrap it to 249.
        for (int c = 0; c < 3; ++c) pixel[c] = cv::saturate_cast<std::uint8_t>(region.bgr[c] + noise(random));
        scene.truth[static_cast<std::size_t>(y) * cols + x] = region.name;
      }
    }
  }
  return scene;
}

// Copies the mask out, so the vector stays usable after the result and its buffer are gone.
std::vector<int> semformerMask(const mmdeploy::cxx::Result_<mmdeploy_segmentation_t>& result) {
  return std::vector<int>(result->mask, result->mask + static_cast<std::size_t>(result->height) * result->width);
}

// The status an image refusal or runtime failure was thrown with, -1 when none.
template <typename F>
int semformerThrownStatus(F&& call) {
  // Only mmdeploy::Exception is turned into a status; another exception type passes through and
  // fails the calling test.
  try {
    call();
  } catch (const mmdeploy::Exception& e) {
    EXPECT_EQ(std::string(e.what()), e.status().message());
    return e.status().code();
  }
  return -1;
}

TEST(SemformerObject, ConstructorsCopyAndMove) {
  const ClasssificationAlgSemformer plain;
  EXPECT_EQ(plain.class_names, kSemformerExpectedNames);
  EXPECT_TRUE(plain.text.empty());
  // The text given to the constructor, whether empty, short or long, leaves the text member empty
  // and the class names unchanged.
  for (const std::string& text : {std::string(), std::string("segformer"), std::string(10000, 'x')}) {
    const ClasssificationAlgSemformer fromText(text);
    EXPECT_EQ(fromText.class_names, kSemformerExpectedNames);
    EXPECT_TRUE(fromText.text.empty());
  }

  ClasssificationAlgSemformer copy(plain);
  EXPECT_EQ(copy.class_names, kSemformerExpectedNames);
  ClasssificationAlgSemformer& self = copy;
  // Self-assignment must not clear the names before copying them.
  copy = self;
  EXPECT_EQ(copy.class_names, kSemformerExpectedNames);

  ClasssificationAlgSemformer moved(std::move(copy));
  EXPECT_EQ(moved.class_names, kSemformerExpectedNames);
  EXPECT_TRUE(copy.class_names.empty());
  EXPECT_TRUE(copy.text.empty());

  ClasssificationAlgSemformer target;
  // Both objects get a text first, so the checks show that the assignment replaces the target's
  // text and empties the source's.
  target.text = "kept until the move";
  moved.text = "carried";
  target = std::move(moved);
  EXPECT_EQ(target.class_names, kSemformerExpectedNames);
  EXPECT_EQ(target.text, "carried");
  EXPECT_TRUE(moved.class_names.empty());
  EXPECT_TRUE(moved.text.empty());
}

TEST_F(SemformerApp, RoadSceneRegionsComeBackWithTheirClasses) {
  ClasssificationAlgSemformer alg;
  std::unique_ptr<mmdeploy::cxx::Segmentor> segmentor(alg.loadSegmentor());
  ASSERT_NE(segmentor, nullptr);
  const SemformerScene scene = semformerRoadScene();

  const auto result = alg.imageProcess(scene.image, segmentor.get());
  ASSERT_EQ(result->height, 256);
  ASSERT_EQ(result->width, 512);
  EXPECT_EQ(result->classes, 19);
  const std::vector<int> mask = semformerMask(result);
  std::size_t right = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // Asserted before the value is used as an index into class_names.
    ASSERT_TRUE(mask[i] >= 0 && mask[i] < 19) << i;
    if (alg.class_names[mask[i]] == scene.truth[i]) ++right;
  }
  // Of the 256 * 512 = 131072 pixels at least 129761 must match, which leaves room for 1311
  // misses.
  EXPECT_GE(right, mask.size() * 99 / 100) << right << " of " << mask.size();

  // The same pixels with an alpha channel give the same mask.
  cv::Mat bgra;
  const cv::Mat alpha(scene.image.size(), CV_8UC1, cv::Scalar(200));
  cv::merge(std::vector<cv::Mat>{scene.image, alpha}, bgra);
  ASSERT_EQ(bgra.type(), CV_8UC4);
  EXPECT_EQ(semformerMask(alg.imageProcess(bgra, segmentor.get())), mask);

  // A view into the image (rows with gaps between them) gives the mask of
  // its own pixels.
  const cv::Rect view(90, 150, 200, 80);
  const auto part = alg.imageProcess(scene.image(view), segmentor.get());
  ASSERT_EQ(part->height, view.height);
  ASSERT_EQ(part->width, view.width);
  const std::vector<int> partMask = semformerMask(part);
  std::size_t differing = 0;
  // Pixel (0, 0) of the view is compared with mask entry 150 * 512 + 90 = 76890. No difference is
  // allowed, so a pixel's class must not depend on where the image was cut.
  for (int y = 0; y < view.height; ++y)
    for (int x = 0; x < view.width; ++x)
      differing += partMask[static_cast<std::size_t>(y) * view.width + x] !=
                   mask[static_cast<std::size_t>(y + view.y) * 512 + x + view.x];
  EXPECT_EQ(differing, 0u);
}

TEST_F(SemformerApp, ImagesReachTheRuntimeByChannelsAndDepth) {
  ClasssificationAlgSemformer alg;
  std::unique_ptr<mmdeploy::cxx::Segmentor> segmentor(alg.loadSegmentor());
  struct Case {
    int type;
    mmdeploy_pixel_format_t format;
    mmdeploy_data_type_t dataType;
  };
  // The channel count selects the pixel format and the depth selects the data type, independently
  // of each other.
  const Case cases[] = {
      {CV_8UC1, MMDEPLOY_PIXEL_FORMAT_GRAYSCALE, MMDEPLOY_DATA_TYPE_UINT8},
      {CV_8UC3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8},
      {CV_8UC4, MMDEPLOY_PIXEL_FORMAT_BGRA, MMDEPLOY_DATA_TYPE_UINT8},
      {CV_32FC1, MMDEPLOY_PIXEL_FORMAT_GRAYSCALE, MMDEPLOY_DATA_TYPE_FLOAT},
      {CV_32FC3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_FLOAT},
  };
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Height and width differ, so swapping them would show in the checks below.
    const cv::Mat image(5, 7, c.type, cv::Scalar::all(70));  // the building's grey
    const auto result = alg.imageProcess(image, segmentor.get());
    EXPECT_EQ(mmdeploy::testing::applyCalls(), ++calls);
    EXPECT_EQ(mmdeploy::testing::lastApplyCount(), 1);
    const mmdeploy_mat_t mat = mmdeploy::testing::lastMat();
    EXPECT_EQ(mat.data, image.data);  // described, not copied
    EXPECT_EQ(mat.height, 5);
    EXPECT_EQ(mat.width, 7);
    EXPECT_EQ(mat.channel, image.channels());
    EXPECT_EQ(mat.format, c.format);
    EXPECT_EQ(mat.type, c.dataType);
    EXPECT_EQ(mat.device, nullptr);
    EXPECT_EQ(alg.class_names[result->mask[0]], "building");
  }

  // Counting starts again at zero, so the check after the loop proves that these images were
  // refused before the runtime was called.
  mmdeploy::testing::reset();
  // Each type is refused for its channel count (2 or 5) or for its depth (16-bit integer or 64-bit
  // float).
  for (const int type : {CV_8UC2, CV_16UC1, CV_16UC3, CV_16SC3, CV_32FC2, CV_64FC3, CV_8UC(5)}) {
    SCOPED_TRACE(type);
    cv::Mat image(4, 4, type);
    // Filling by bytes through data is valid because a newly allocated cv::Mat has no gaps between
    // its rows.
    std::fill(image.data, image.data + image.total() * image.elemSize(), std::uint8_t{1});
    EXPECT_EQ(semformerThrownStatus([&] { alg.imageProcess(image, segmentor.get()); }), MMDEPLOY_E_NOT_SUPPORTED);
  }
  EXPECT_EQ(mmdeploy::testing::applyCalls(), 0);

  // What the runtime itself refuses is thrown with its status too.
  EXPECT_EQ(semformerThrownStatus([&] { alg.imageProcess(cv::Mat(), segmentor.get()); }), MMDEPLOY_E_INVALID_ARG);
  // An empty cv::Mat reports type CV_8UC1, so the previous call gets past the type check and is
  // refused by the runtime. Here the image is valid and the null segmentor is the cause.
  EXPECT_EQ(semformerThrownStatus([&] { alg.imageProcess(cv::Mat(2, 2, CV_8UC3), nullptr); }),
            MMDEPLOY_E_INVALID_ARG);
}

TEST_F(SemformerApp, ResultOutlivesItsSegmentorAndIsReleasedOnce) {
  // Taken before the load, so the comparison at the end covers both the segmentor and the result.
  const int live = mmdeploy::testing::liveObjects();
  ClasssificationAlgSemformer alg;
  auto* segmentor = alg.loadSegmentor();
  const cv::Mat sky(3, 4, CV_8UC3, cv::Scalar(180, 130, 70));
  // Held by pointer so that the test decides when the last owner goes.
  auto kept = std::make_unique<mmdeploy::cxx::Result_<mmdeploy_segmentation_t>>(alg.imageProcess(sky, segmentor));
  {
    // The copy shares the mask buffer, and its end must not release it; the zero release count
    // further down confirms that.
    const auto copy = *kept;
    EXPECT_EQ(copy->mask, (*kept)->mask);
  }
  delete segmentor;
  EXPECT_EQ(mmdeploy::testing::releaseCalls(), 0);
  // Entry 11 is the last of the 3 * 4 = 12 pixels, so the buffer is still readable to its end
  // after the segmentor is deleted.
  EXPECT_EQ(alg.class_names[(*kept)->mask[11]], "sky");
  EXPECT_GT((*kept)->score[11], 0.99f);
  kept.reset();
  EXPECT_EQ(mmdeploy::testing::releaseCalls(), 1);
  EXPECT_EQ(mmdeploy::testing::lastReleaseCount(), 1);
  EXPECT_EQ(mmdeploy::testing::liveObjects(), live);
}

// Run by LoadFromAFolderOfItsOwn in a copy of this program: loads the
// segmentor from the copy's folder and says how it went.
TEST_F(SemformerApp, DISABLED_LoadBesideThisProgram) {
  ClasssificationAlgSemformer alg;
  // Stays null when the load throws, since the assignment is then never reached; deleting null
  // does nothing.
  mmdeploy::cxx::Segmentor* segmentor = nullptr;
  const int status = semformerThrownStatus([&] { segmentor = alg.loadSegmentor(); });
  const bool made = segmentor != nullptr;
  delete segmentor;
  // LoadFromAFolderOfItsOwn searches for this text, so its wording must change together with the
  // outcomes listed there. The segmentor is already deleted, so live=0 means that nothing was left
  // behind.
  std::printf("semformer-load status=%d segmentor=%d live=%d\n", status, made ? 1 : 0,
              mmdeploy::testing::liveObjects());
}

TEST(SemformerLoad, LoadFromAFolderOfItsOwn) {
  // Resolves to the real path of the running executable, whatever the working directory; this
  // needs Linux's /proc.
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::filesystem::path libs = std::filesystem::canonical(self.parent_path().parent_path() / "lib");
  const std::string validModel = test_support::readBytes(
      (self.parent_path() / "share" / "modelfile" / "segformer" / "deploy.json").string());
  ASSERT_FALSE(validModel.empty());
  struct Case {
    const char* folder;
    const char* model;  // deploy.json written beside the copy, or null for no share/ folder
    const char* outcome;
  };
  // A status of -1 means that nothing was thrown. The folder names contain spaces, the last one
  // also non-ASCII characters, so such paths must work as well.
  const Case cases[] = {
      {"no share", nullptr, "status=5 segmentor=0 live=0"},
      {"other task", R"({"task": "Detector", "classes": ["a"], "palette": [[1, 2, 3]]})",
       "status=2 segmentor=0 live=0"},
      {"模型 副本", "valid", "status=-1 segmentor=1 live=0"},
  };
  test_support::TempDir tmp("semformer_copy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path bin = tmp.path / c.folder / "bin";
    std::filesystem::create_directories(bin);
    // The libraries can be linked, but the program itself has to be copied: its folder is found
    // from the resolved executable path, and a link would lead back to the original's share
    // folder.
    std::filesystem::create_directory_symlink(libs, tmp.path / c.folder / "lib");
    std::filesystem::copy_file(self, bin / self.filename());
    if (c.model) {
      const std::filesystem::path modelFolder = bin / "share" / "modelfile" / "segformer";
      std::filesystem::create_directories(modelFolder);
      test_support::writeBytes((modelFolder / "deploy.json").string(),
                               std::string(c.model) == "valid" ? validModel : std::string(c.model));
    }
    // The filter selects only the disabled test. Without it the copy would run this test too and
    // start further copies.
    const ql_test::CommandResult run = ql_test::runCommand(
        {(bin / self.filename()).string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=SemformerApp.DISABLED_LoadBesideThisProgram"});
    // Under the address sanitizer a leak ends the copy with a non-zero code.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string("semformer-load ") + c.outcome), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
