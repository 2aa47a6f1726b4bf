/*
 * Runs the video stitcher on small synthetic lens pairs and checks what reaches the callbacks and
 * what is left on disk. Callbacks arrive on the stitcher's worker thread, so they record under a
 * mutex and wake the waiting test. The stitcher usually sits in an inner block: its destructor
 * joins the worker, after which the reports can be read without the lock. The cases cover
 * finished, failed, cancelled and abandoned stitches.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "ins_media/ImageStitcher.h"
#include "ins_media/VideoStitcher.h"
#include "ql_test/RecordingTestSupport.h"
#include "stitch_kit_testkit/LensPair.h"

namespace fs = std::filesystem;
using namespace stitch_kit_testkit;

namespace {

// What one stitch reported through its callbacks.
struct Reports {
  // Guards the other fields while the worker may still report.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> percents;
  // Sampled inside the callback, since the file's presence at that moment cannot be found out
  // later.
  std::vector<bool> outputInPlaceAt;  // per report: the output file existed
  std::string failure;
  bool failed = false;

  // Call it with the mutex held. A cancelled stitch reports neither a failure nor 100, so this
  // never turns true for one.
  bool done() const { return failed || (!percents.empty() && percents.back() == 100); }
};

// Installs the callbacks and the usual settings, starts the stitch and waits
// (bounded) until it finished or failed.
struct Options {
  std::string sequenceDir;
  bool fusion = true;
};

// The callbacks keep a reference to r, so r must outlive s. On return the worker may still be on
// its way out; destroying s waits for it. The function returns void because ASSERT_TRUE leaves it
// with a plain return, so a timeout does not stop the calling test by itself.
void runStitch(ins_media::VideoStitcher& s, Reports& r, const std::vector<std::string>& inputs,
               const std::string& output, cv::Size size, const Options& options = {}) {
  s.SetInputPath(inputs);
  if (!options.sequenceDir.empty()) s.SetImageSequenceInfo(options.sequenceDir, ins_media::kImageJpg);
  s.SetOutputPath(output);
  s.EnableStitchFusion(options.fusion);
  s.SetOutputSize(size.width, size.height);
  // output is captured by value: callers pass temporaries, and the callback is held by the
  // stitcher for longer than this call.
  s.SetStitchProgressCallback([&r, output](int p, int) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.percents.push_back(p);
    r.outputInPlaceAt.push_back(!output.empty() && fs::exists(output));
    r.changed.notify_all();
  });
  s.SetStitchStateCallback([&r](int, const std::string& text) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.failure = text;
    r.failed = true;
    r.changed.notify_all();
  });
  s.StartStitch();
  std::unique_lock<std::mutex> lock(r.mutex);
  // The predicate is tested before the first wait, so a stitch that finished before the lock was
  // taken is not missed.
  ASSERT_TRUE(r.changed.wait_for(lock, std::chrono::minutes(5), [&r] { return r.done(); }));
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(VideoStitcher, StitchesPatternPairIntoPanoramaVideo) {
  test_support::TempDir dir("stitch_pattern");
  const auto inputs = writeLensPair(dir.str(), "VID", 744, 3);
  ASSERT_EQ(inputs.size(), 2u);
  const std::string output = dir.file("VID_model.mp4");
  const cv::Size size(1440, 720);
  Reports r;
  {
    ins_media::VideoStitcher s;
    runStitch(s, r, inputs, output, size);
    // The progress value is stored before the callback that ended the wait, so 100 is certain
    // here.
    EXPECT_EQ(s.GetStitchProgress(), 100);
  }
  ASSERT_FALSE(r.failed) << r.failure;
  // 0 first, never backwards, 100 once and last, and only once the video is
  // in place.
  EXPECT_EQ(r.percents.front(), 0);
  EXPECT_TRUE(std::is_sorted(r.percents.begin(), r.percents.end()));
  // The third of 3 frames is reported as 99, not 100, so the reports are 0, 33, 66, 99 and 100.
  EXPECT_EQ(std::count(r.percents.begin(), r.percents.end(), 100), 1);
  // The 100 is sent after the temporary file was renamed, while the first report comes before any
  // frame is written.
  EXPECT_TRUE(r.outputInPlaceAt.back());
  EXPECT_FALSE(r.outputInPlaceAt.front());
  EXPECT_EQ(probeVideo(output), "mjpeg,1440,720,3\n");
  // Two videos, their two sidecars and the output.
  EXPECT_EQ(filesIn(dir.path).size(), 5u) << "temporary files left";

  const cv::Mat pattern = patternPanorama(size);
  cv::VideoCapture video(output);
  cv::Mat frame;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(video.read(frame));
    SCOPED_TRACE("frame " + std::to_string(i));
    // Frame i of the lens videos is 2 i brighter.
    EXPECT_GE(psnrOutsideSeam(frame, pattern + cv::Scalar::all(2 * i)), 30.0);
  }
}

TEST(VideoStitcher, LensLayoutAndSeamFusion) {
  // Lens 0 red, lens 1 blue: lens 0 fills the middle half of the panorama
  // (it looks along -y, column W / 2), lens 1 the outer quarters; the seams
  // lie at W / 4 and 3 W / 4.
  test_support::TempDir dir("stitch_layout");
  const cv::Mat red(64, 64, CV_8UC3, cv::Scalar(0, 0, 255)), blue(64, 64, CV_8UC3, cv::Scalar(255, 0, 0));
  const std::string in0 = dir.file("a_00_1.insv"), in1 = dir.file("a_10_1.insv");
  // One sidecar is enough, as it holds the calibration of both lenses.
  ASSERT_TRUE(writeLensVideo(in0, {red}, 1) && writeLensVideo(in1, {blue}, 1) && writeLensSidecar(in0));
  for (const bool fusion : {true, false}) {
    SCOPED_TRACE(fusion ? "fusion" : "hard seam");
    const std::string output = dir.file(fusion ? "fused.mp4" : "hard.mp4");
    Reports r;
    {
      ins_media::VideoStitcher s;
      Options options;
      options.fusion = fusion;
      runStitch(s, r, {in0, in1}, output, {720, 360}, options);
    }
    ASSERT_FALSE(r.failed) << r.failure;
    cv::Mat frame;
    ASSERT_TRUE(cv::VideoCapture(output).read(frame));
    // The row just below the horizon, where a column corresponds directly to a compass direction,
    // at half a degree a column.
    const int row = 180;
    // Channels are in BGR order, so index 2 is red: near 255 means lens 0 and near 0 means lens 1.
    // The margins in the checks allow for JPEG loss.
    const auto redAt = [&](int col) { return frame.at<cv::Vec3b>(row, col)[2]; };
    EXPECT_GT(redAt(360), 240);  // -y: lens 0
    EXPECT_LT(redAt(5), 15);     // +y: lens 1
    EXPECT_LT(redAt(715), 15);
    // Columns 185 and 175 lie 2.75 and 2.25 degrees from the seam. They must show a single lens
    // even with fusion, which limits how wide the blend may be.
    EXPECT_GT(redAt(185), 240);  // just past the seam at 180, lens 0's side
    EXPECT_LT(redAt(175), 15);
    // The seam column itself: a blend with fusion, one lens without.
    for (const int seam : {179, 180, 539, 540}) {
      SCOPED_TRACE("column " + std::to_string(seam));
      // The seams fall between columns 179 and 180 and between 539 and 540, so the columns on both
      // sides are tested. With fusion, neither lens may dominate there.
      if (fusion) {
        EXPECT_GT(redAt(seam), 60);
        EXPECT_LT(redAt(seam), 195);
      } else {
        EXPECT_TRUE(redAt(seam) > 240 || redAt(seam) < 15);
      }
    }
  }
}

TEST(VideoStitcher, StitchesUpToTheShorterVideoAndWritesImageSequences) {
  test_support::TempDir dir("stitch_sequence");
  const std::string in0 = dir.file("b_00_1.insv"), in1 = dir.file("b_10_1.insv");
  // Five frames against three: the stitch must end with the shorter input and still count as a
  // success.
  ASSERT_TRUE(writeLensVideo(in0, {renderLensFrame(0, 96)}, 5) && writeLensVideo(in1, {renderLensFrame(1, 96)}, 3) &&
              writeLensSidecar(in1));  // the second input's sidecar serves when the first has none
  Reports video;
  {
    ins_media::VideoStitcher s;
    runStitch(s, video, {in0, in1}, dir.file("b.mp4"), {256, 128});
  }
  ASSERT_FALSE(video.failed) << video.failure;
  EXPECT_EQ(probeVideo(dir.file("b.mp4")), "mjpeg,256,128,3\n");

  // The folder does not exist yet; the stitcher has to make it.
  const fs::path folder = dir.path / "frames";
  Reports images;
  {
    ins_media::VideoStitcher s;
    Options options;
    options.sequenceDir = folder.string();
    // An empty output path is accepted because the sequence folder is set.
    runStitch(s, images, {in0, in1}, "", {256, 128}, options);
  }
  ASSERT_FALSE(images.failed) << images.failure;
  // Numbering starts at 0, and an exact list also shows that no partly written image stayed
  // behind.
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"0.jpg", "1.jpg", "2.jpg"}));
  EXPECT_EQ(cv::imread((folder / "2.jpg").string()).size(), cv::Size(256, 128));
}

TEST(VideoStitcher, FailuresReachTheStateCallbackAndLeaveNoOutput) {
  test_support::TempDir dir("stitch_fail");
  const auto pair = writeLensPair(dir.str(), "P", 64, 2);
  ASSERT_EQ(pair.size(), 2u);
  const std::string small = dir.file("small_10_1.insv");
  ASSERT_TRUE(writeLensVideo(small, {renderLensFrame(1, 32)}, 2));
  // Copies under names that have no sidecar, so the calibration lookup fails although the videos
  // can be read.
  const std::string bare0 = dir.file("bare_00_1.insv"), bare1 = dir.file("bare_10_1.insv");
  fs::copy_file(pair[0], bare0);
  fs::copy_file(pair[1], bare1);
  // A folder in the way of the second image fails the sequence after its
  // first image.
  const fs::path blocked = dir.path / "blocked";
  // A folder cannot be replaced by a file, so image 0 is written and image 1 fails.
  fs::create_directories(blocked / "1.jpg");
  const std::string garbage = dir.file("garbage_10_1.insv");
  test_support::writeBytes(garbage, "not a video");

  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::string output;
    std::string sequenceDir;
    const char* reason;  // a part of the state callback's text
  };
  const Case cases[] = {
      {"missing input", {pair[0], dir.file("none_10_1.insv")}, dir.file("o1.mp4"), "", "cannot read input"},
      {"unreadable input", {pair[0], garbage}, dir.file("o2.mp4"), "", "cannot read input"},
      {"differing frame sizes", {pair[0], small}, dir.file("o3.mp4"), "", "lens frame sizes differ"},
      {"no sidecar", {bare0, bare1}, dir.file("o4.mp4"), "", "no lens calibration"},
      {"writer refused", pair, dir.file("no/such/folder/o5.mp4"), "", "cannot write the output"},
      {"image cannot be written", pair, "", blocked.string(), "cannot write"},
      {"one input", {pair[0]}, dir.file("o6.mp4"), "", "two input videos"},
  };
  // Taken once, after the last input was made. Each case must bring the folder back to this list,
  // so no case can influence the next.
  const auto before = filesIn(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports r;
    {
      ins_media::VideoStitcher s;
      Options options;
      options.sequenceDir = c.sequenceDir;
      runStitch(s, r, c.inputs, c.output, {128, 64}, options);
    }
    EXPECT_TRUE(r.failed);
    EXPECT_NE(r.failure.find(c.reason), std::string::npos) << r.failure;
    // A failed stitch must not report completion, even when some frames were already done.
    EXPECT_EQ(std::count(r.percents.begin(), r.percents.end(), 100), 0);
    EXPECT_EQ(filesIn(dir.path), before) << "output or temporary files left";
  }
  EXPECT_EQ(filesIn(blocked), (std::vector<std::string>{"1.jpg"})) << "0.jpg is removed, the folder in the way stays";
}

TEST(VideoStitcher, CancelStopsBeforeTheNextFrameAndKeepsWrittenImages) {
  test_support::TempDir dir("stitch_cancel");
  const auto pair = writeLensPair(dir.str(), "C", 64, 6);
  ASSERT_EQ(pair.size(), 2u);
  // The video goes first: the frames folder appears only in the second round.
  for (const bool sequence : {false, true}) {
    SCOPED_TRACE(sequence ? "image sequence" : "video");
    const fs::path folder = dir.path / "frames";
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> percents;
    bool failed = false;
    {
      ins_media::VideoStitcher s;
      s.SetInputPath(pair);
      if (sequence) s.SetImageSequenceInfo(folder.string(), ins_media::kImageJpg);
      s.SetOutputPath(sequence ? "" : dir.file("C_model.mp4"));
      s.SetOutputSize(128, 64);
      // Cancelled under the lock of the callbacks, from the report of the
      // first frame.
      s.SetStitchProgressCallback([&](int p, int) {
        std::lock_guard<std::mutex> lock(mutex);
        percents.push_back(p);
        // The first report is the 0 before any frame, so the second belongs to the first frame.
        // CancelStitch only sets a flag, so calling it on the worker with the lock held cannot
        // deadlock.
        if (percents.size() == 2) s.CancelStitch();
        changed.notify_all();
      });
      s.SetStitchStateCallback([&](int, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
      });
      s.StartStitch();
      // Declared after s and so released before s is destroyed. Otherwise the destructor would
      // wait for a worker that is itself blocked on this mutex in a callback.
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return percents.size() >= 2; }));
    }  // the destructor joins the worker
    EXPECT_FALSE(failed);
    // One of 6 frames is 100 / 6 = 16, rounded down. Nothing follows it: the flag is checked
    // before the next frame, and a cancel sends no 100.
    EXPECT_EQ(percents, (std::vector<int>{0, 16}));
    EXPECT_FALSE(fs::exists(dir.file("C_model.mp4")));
    if (sequence) EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"0.jpg"}));
  }
  // Only the pair and its sidecars (and the frames folder) remain.
  EXPECT_EQ(filesIn(dir.path).size(), 5u);
}

TEST(VideoStitcher, RecordsItsCallsAndOutlivesAnAbandonedStitch) {
  test_support::TempDir dir("stitch_record");
  // The checks below count on the worker being busy both at the second StartStitch and at the
  // destructor, hence 20 frames.
  const auto pair = writeLensPair(dir.str(), "R", 64, 20);
  ASSERT_EQ(pair.size(), 2u);
  {
    ins_media::VideoStitcher s;
    s.SetInputPath(pair);
    s.SetOutputPath(dir.file("R_model.mp4"));
    s.EnableCuda(true);
    s.SetCudaDeviceNo(3);
    s.EnableH265Encoder();
    s.SetOutputBitRate(1234);
    s.SetOutputSize(256, 128);
    s.StartStitch();
    s.StartStitch();  // ignored while running
  }                   // destroyed mid-stitch: stops and joins
  // Read after the stitcher is gone: the published record does not live inside it.
  const ins_media::StitchCallRecord rec = ins_media::LastStitchCalls();
  // StartStitch appears once, since the call ignored during the run is not noted.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"SetInputPath", "SetOutputPath", "EnableCuda", "SetCudaDeviceNo",
                                                 "EnableH265Encoder", "SetOutputBitRate", "SetOutputSize",
                                                 "StartStitch"}));
  EXPECT_TRUE(rec.cuda);
  EXPECT_EQ(rec.cudaDeviceNo, 3);
  EXPECT_TRUE(rec.h265);
  EXPECT_EQ(rec.bitRate, 1234);
  EXPECT_EQ(rec.inputs, pair);
  // The video gets its final name only after the last frame, so a stitch stopped midway leaves
  // nothing under it.
  EXPECT_FALSE(fs::exists(dir.file("R_model.mp4")));
}
