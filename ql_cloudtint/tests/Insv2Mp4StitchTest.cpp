/*
 * Drives the stitching entry points of Insv2Mp4 with small generated lens videos and images in
 * temporary folders, and checks the returned flag, the output path, the printed text, the files
 * left behind and the calls the stitcher recorded. The flag is true when no stitch was completed
 * and false when one succeeded. Most tests go through listForm, which runs the wide-string form
 * with standard output captured; the later ones call the Qt form and insv2jpg with a progress
 * function. The debug sink, the adapter source and the code page source are shared by the tests,
 * so whoever replaces one puts the default back by passing an empty function. LastStitchCalls
 * tells of the latest stitch, so it has to be read before the next one starts.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTranslator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "ins_media/StitchTypes.h"
#include "platform_win/CodePage.h"
#include "platform_win/DebugOutput.h"
#include "platform_win/DisplayAdapters.h"
#include "ql_cloudtint/Insv2Mp4.h"
#include "ql_test/RecordingTestSupport.h"
#include "stitch_kit_testkit/LensPair.h"

using namespace cloudtint;
namespace fs = std::filesystem;
namespace win = ql::platform::win;
using stitch_kit_testkit::renderLensFrame;
using stitch_kit_testkit::writeLensSidecar;
using stitch_kit_testkit::writeLensVideo;

namespace {

// The debugger output of the test, whole.
struct DebugCapture {
  std::string text;
  DebugCapture() {
    // The sink keeps a pointer to this object, so a capture must stay where it was built and must
    // not be copied.
    win::setDebugOutputSink([this](const std::string& t) { text += t; });
  }
  // Taking the sink out here, before the members are destroyed, keeps later output from being
  // appended to a dead string. It clears the sink rather than restoring an earlier one, so
  // captures must follow each other and not nest.
  ~DebugCapture() { win::setDebugOutputSink({}); }
  bool has(const std::string& part) const { return text.find(part) != std::string::npos; }
};

std::wstring wide(const std::string& s) { return ql::common::utf8ToWide(s); }

// A lens video of `frames` frames of `side` pixels with a sidecar.
std::string lensVideo(const test_support::TempDir& dir, const std::string& name, int lens, int side, int frames) {
  const std::string path = dir.file(name);
  // A function that returns a value cannot use ASSERT_TRUE, so a failed write is recorded here and
  // the test goes on with the path.
  EXPECT_TRUE(writeLensVideo(path, {renderLensFrame(lens, side)}, frames) && writeLensSidecar(path));
  return path;
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets two listings be compared as vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// What one call gave back. A true result means that no stitch was completed; output can be set
// even then, because the path is chosen before the stitcher runs.
struct StitchResult {
  bool result = false;
  std::wstring output;
  std::string out;  // standard output
};

// With twoPaths true the list holds the two lens files as separate entries; with false its single
// entry holds both, joined by a semicolon. The capture is ended right after the call, since gtest
// allows only one capture of standard output at a time.
StitchResult listForm(std::vector<std::wstring> paths, bool twoPaths, bool nvidia = false, int index = 0) {
  StitchResult r;
  testing::internal::CaptureStdout();
  r.result = Insv2Mp4::insv2mp4(std::move(paths), nvidia, index, twoPaths, r.output);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace

TEST(Insv2Mp4Stitch, FullSizePairGivesPanoramaBesideTheFirstFile) {
  test_support::TempDir dir("insv_full");
  const auto pair = stitch_kit_testkit::writeLensPair(dir.str(), "x", 2976, 5);
  ASSERT_EQ(pair.size(), 2u);
  DebugCapture debug;
  const StitchResult r = listForm({wide(pair[0]), wide(pair[1])}, true);
  EXPECT_FALSE(r.result);
  const std::string output = dir.file("x_00_001_model.mp4");
  EXPECT_EQ(r.output, wide(output));
  // Codec, width, height and number of frames, in that order.
  EXPECT_EQ(stitch_kit_testkit::probeVideo(output), "mjpeg,5760,2880,5\n");
  const cv::Mat pattern = stitch_kit_testkit::patternPanorama({5760, 2880});
  cv::VideoCapture video(output);
  cv::Mat frame;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_TRUE(video.read(frame));
    // Frame i is compared with the pattern brightened by 2 * i, so frame 4 must match pattern + 8.
    // A repeated, dropped or swapped frame therefore has the wrong brightness even though the
    // picture is the same. The seam is left out of the measure, and 30 dB leaves room for the
    // losses of resampling and compression.
    EXPECT_GE(stitch_kit_testkit::psnrOutsideSeam(frame, pattern + cv::Scalar::all(2 * i)), 30.0);
  }
  // One line per percentage, so that the next line printed starts on its own.
  EXPECT_NE(r.out.find("process = 100\n"), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  for (const char* line : {"非NVIDIA\n", "先00后10：开始合成\n", "\nstart stitch\n\n", "\nend stitch\n"})
    EXPECT_TRUE(debug.has(line)) << line;
  // The stitch time in whole minutes and seconds; its value depends on the machine.
  EXPECT_TRUE(std::regex_search(debug.text, std::regex("\nSDK用时：[0-9]+min[0-9]+s\n"))) << debug.text;
  EXPECT_TRUE(debug.has("全景视频保存路径：" + output + "\n关闭防抖、视频融合\n"));
  // Only the pair, its sidecars and the panorama: the match check's copies
  // and the stitch's temporary file are gone.
  EXPECT_EQ(filesIn(dir.path).size(), 5u);
}

TEST(Insv2Mp4Stitch, LensOrderAndOutputName) {
  test_support::TempDir dir("insv_order");
  // 2-frame files are larger than 1-frame files (the counts still match).
  const std::string a00 = lensVideo(dir, "x_00_001.insv", 0, 48, 2), a10 = lensVideo(dir, "x_10_001.insv", 1, 48, 1);
  const std::string big = lensVideo(dir, "big.insv", 0, 48, 2), small = lensVideo(dir, "small.insv", 1, 48, 1);
  // Here the sizes contradict the names: the file with 10 in its name is the larger one. Had the
  // markers been used, b00 would be the first input, so b10 in its place shows that size decided.
  const std::string b00 = lensVideo(dir, "x_00_a_b.insv", 0, 48, 1), b10 = lensVideo(dir, "x_10_a_b.insv", 1, 48, 2);
  // One pair in the order given, and what must follow from it. For the first two cases marker and
  // size would both pick a00, so only the debug line tells which rule was applied.
  struct Case {
    const char* name;
    std::string first, second;
    std::string lens0;       // the stitcher's first input
    std::string outputStem;  // the output's name before "_model.mp4"
    const char* line;
  };
  const Case cases[] = {
      {"00 then 10", a00, a10, a00, "x_00_001", "先00后10：开始合成\n"},
      {"10 then 00", a10, a00, a00, "x_10_001", "先10后00：顺序反转\n"},
      {"no markers, larger first", big, small, big, "big", "size1 > size2：开始合成\n"},
      {"no markers, smaller first", small, big, big, "small", "size1 < size2：顺序反转\n"},
      // The marker's underscore is not the last one: sizes decide.
      {"marker not before the last part", b00, b10, b10, "x_00_a_b", "无00、10序号\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DebugCapture debug;
    const StitchResult r = listForm({wide(c.first), wide(c.second)}, true);
    // The output is named after the path given first, even where the order is reversed for the
    // stitcher: x_10_001 followed by x_00_001 gives x_10_001_model.mp4, with x_00_001 as first
    // input.
    EXPECT_FALSE(r.result);
    const std::string output = dir.file(c.outputStem + "_model.mp4");
    EXPECT_EQ(r.output, wide(output));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(ins_media::LastStitchCalls().inputs[0], c.lens0);
    EXPECT_TRUE(debug.has(c.line));
    // The first case writes x_00_001_model.mp4, the very file that must not exist after the
    // equal-size call below.
    fs::remove(output);
  }

  // Equal sizes: nothing stitched, no output path.
  const std::string twin = dir.file("twin_10_001.insv");
  // The copy has a 10 marker, so the names alone would give a valid order; equal size still ends
  // the call.
  fs::copy_file(a00, twin);
  DebugCapture debug;
  StitchResult r = listForm({wide(a00), wide(twin)}, true);
  EXPECT_TRUE(r.result);
  EXPECT_TRUE(r.output.empty());
  EXPECT_TRUE(debug.has("insv文件一样\n"));
  EXPECT_FALSE(fs::exists(dir.file("x_00_001_model.mp4")));
}

TEST(Insv2Mp4Stitch, FrameCountMatchUsesCopiesAndKeepsOtherFiles) {
  test_support::TempDir dir("insv_match");
  // Only the frame counts matter here, so the pictures are tiny, show no lens image and get no
  // sidecar.
  const cv::Mat tiny(16, 16, CV_8UC3, cv::Scalar(10, 20, 30));
  const std::string f1000 = dir.file("m_00_001.insv"), f1003 = dir.file("m_10_001.insv"), f1004 = dir.file("n_10_001.insv");
  ASSERT_TRUE(writeLensVideo(f1000, {tiny}, 1000) && writeLensVideo(f1003, {tiny}, 1003) &&
              writeLensVideo(f1004, {tiny}, 1004));
  const fs::path folder = dir.path / "work";
  fs::create_directories(folder);
  // A file of the first copy's name is never replaced.
  test_support::writeBytes((folder / "m_00_001.mp4").string(), "keep me");
  struct Case {
    std::string first, second;
    bool match;
  };
  // Around 1000 frames a difference of 3 is accepted, whichever file is longer, and a difference
  // of 4 is not. An unreadable file counts as 0 frames, so two of them match each other, while 0
  // against 1000 does not.
  const Case cases[] = {
      {f1000, f1003, true},
      {f1003, f1000, true},
      {f1000, f1004, false},
      {dir.file("none1.insv"), dir.file("none2.insv"), true},  // both unreadable: 0 and 0
      {f1000, dir.file("none.insv"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    DebugCapture debug;
    EXPECT_EQ(Insv2Mp4::insvIsMatch(wide(c.first), wide(c.second), ql::common::pathToWide(folder)), c.match);
    // The copy of m_00_001.insv would naturally take the name m_00_001.mp4, which is occupied. The
    // listing shows that the copies are removed after a match and after a mismatch alike, and the
    // next line that the occupying file kept its bytes.
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"m_00_001.mp4"}));
    EXPECT_EQ(test_support::readBytes((folder / "m_00_001.mp4").string()), "keep me");
    EXPECT_TRUE(debug.has("\ninsv1帧数:")) << debug.text;
  }
  DebugCapture debug;
  Insv2Mp4::insvIsMatch(wide(f1000), wide(f1003), ql::common::pathToWide(folder));
  EXPECT_TRUE(debug.has("\ninsv1帧数:1000\ninsv2帧数:1003\n\n"));
  EXPECT_TRUE(debug.has("s\n"));

  // Frame counts too far apart end the stitch before anything is ordered.
  const StitchResult r = listForm({wide(f1000), wide(f1004)}, true);
  EXPECT_TRUE(r.result);
  EXPECT_TRUE(r.output.empty());
}

TEST(Insv2Mp4Stitch, TextModeAndImagePairs) {
  test_support::TempDir dir("insv_modes");
  const std::string p00 = lensVideo(dir, "t_00_001.insv", 0, 48, 2), p10 = lensVideo(dir, "t_10_001.insv", 1, 48, 1);
  const StitchResult two = listForm({wide(p00), wide(p10)}, true);
  // Kept as a copy, because the text form below makes a record of its own.
  const ins_media::StitchCallRecord twoCalls = ins_media::LastStitchCalls();
  // Without this the file left by the first run would satisfy the existence check at the end of
  // the text run.
  fs::remove(dir.file("t_00_001_model.mp4"));
  DebugCapture debug;
  const StitchResult text = listForm({wide(p00 + ";" + p10)}, false);
  EXPECT_FALSE(two.result);
  EXPECT_FALSE(text.result);
  EXPECT_EQ(text.output, two.output);
  EXPECT_EQ(ins_media::LastStitchCalls().inputs, twoCalls.inputs);
  EXPECT_TRUE(debug.has(p00 + "\n" + p10 + "\n"));  // each part of the text
  EXPECT_TRUE(fs::exists(dir.file("t_00_001_model.mp4")));

  // An image pair named in capitals is stitched as images: JPEG bytes under
  // the "_model.mp4" name.
  const std::string i00 = dir.file("i_00_001.JPG"), i10 = dir.file("i_10_001.JPG");
  // The first image is 64 pixels wide and the second 48, which the image stitch refuses. Further
  // down the second is rewritten at 64, and the same call then succeeds.
  ASSERT_TRUE(stitch_kit_testkit::writeLensImage(i00, renderLensFrame(0, 64)) &&
              stitch_kit_testkit::writeLensImage(i10, renderLensFrame(1, 48)) && writeLensSidecar(i00));
  StitchResult image = listForm({wide(i00 + ";" + i10)}, false);
  // Lens images of different sizes: the image stitch fails and leaves no file.
  EXPECT_TRUE(image.result);
  EXPECT_FALSE(fs::exists(dir.file("i_00_001_model.mp4")));
  ASSERT_TRUE(stitch_kit_testkit::writeLensImage(i10, renderLensFrame(1, 64)));
  image = listForm({wide(i00 + ";" + i10)}, false);
  EXPECT_FALSE(image.result);
  // Images end with the call Stitch, whereas a video stitch ends with StartStitch.
  EXPECT_EQ(ins_media::LastStitchCalls().calls.back(), "Stitch");
  // imread picks its decoder from the bytes and not from the extension, so it can read a JPEG
  // named .mp4.
  EXPECT_EQ(cv::imread(dir.file("i_00_001_model.mp4")).size(), cv::Size(5760, 2880));
}

TEST(Insv2Mp4Stitch, CallsThatEndWithoutStitching) {
  test_support::TempDir dir("insv_nothing");
  const std::string p00 = lensVideo(dir, "u_00_001.insv", 0, 48, 3), p10 = lensVideo(dir, "u_10_001.insv", 1, 48, 2);
  const std::string m00 = dir.file("u_00_001.mov"), m10 = dir.file("u_10_001.mov");
  // The .mov files are plain copies of readable videos with matching frame counts. They pass the
  // match check and get an output path, and only their extension stops them.
  fs::copy_file(p00, m00);
  fs::copy_file(p10, m10);
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    bool twoPaths;
    bool outputSet;
  };
  const Case cases[] = {
      {"one path", {wide(p00)}, true, false},
      {"no path", {}, true, false},
      {"one path in the text", {wide(p00)}, false, false},
      {"empty list", {}, false, false},
      {"unsupported extension", {wide(m00), wide(m10)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DebugCapture debug;
    const StitchResult r = listForm(c.paths, c.twoPaths);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(!r.output.empty(), c.outputSet);
    // The frame counts are printed by the match check, so this text tells whether the call got as
    // far as opening files. With fewer than two paths it must end earlier, which is why the same
    // flag serves for both the text and the output path.
    EXPECT_EQ(debug.has("insv1帧数"), c.outputSet) << "read past the list";
    EXPECT_FALSE(fs::exists(dir.file("u_00_001_model.mp4")));
  }
}

TEST(Insv2Mp4Stitch, FailedStitchReportsAndLeavesNothing) {
  test_support::TempDir dir("insv_fail");
  // The frame counts agree but the lens pictures are 48 and 32 pixels wide, so the failure comes
  // from the stitcher itself, after the checks on the files have passed.
  const std::string p00 = lensVideo(dir, "f_00_001.insv", 0, 48, 3), p10 = lensVideo(dir, "f_10_001.insv", 1, 32, 3);
  const auto before = filesIn(dir.path);
  const StitchResult r = listForm({wide(p00), wide(p10)}, true);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.output, wide(dir.file("f_00_001_model.mp4")));  // set before the stitch
  EXPECT_NE(r.out.find(" error lens frame sizes differ"), std::string::npos) << r.out;
  // Comparing with the listing taken before the call also catches a temporary file left by the
  // failed stitch.
  EXPECT_EQ(filesIn(dir.path), before);
}

TEST(Insv2Mp4Stitch, AdapterChoiceReachesTheStitcher) {
  test_support::TempDir dir("insv_gpu");
  const std::string p00 = lensVideo(dir, "g_00_001.insv", 0, 48, 2), p10 = lensVideo(dir, "g_10_001.insv", 1, 48, 1);
  struct Case {
    std::vector<std::string> adapters;
    bool nvidia;
    int index;  // after isNVIDIA, starting from 7
  };
  // The index is the adapter's place in the list counted from 0, so NVIDIA RTX in second place
  // gives 1. The name is matched with its case: "nvidia lower case" does not count, and the index
  // keeps its starting value 7.
  const Case cases[] = {
      {{"Intel UHD", "NVIDIA RTX"}, true, 1},
      {{"Intel UHD", "nvidia lower case", "AMD Radeon"}, false, 7},
      {{}, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapters.size());
    // The source refers to c, which lives in the cases array; it is replaced on the next round and
    // removed after the loop.
    win::setDisplayAdapterSource([&c] { return c.adapters; });
    int index = 7;
    EXPECT_EQ(Insv2Mp4::isNVIDIA(index), c.nvidia);
    EXPECT_EQ(index, c.index);
    DebugCapture debug;
    const StitchResult r = listForm({wide(p00), wide(p10)}, true, c.nvidia, index);
    EXPECT_FALSE(r.result);
    const ins_media::StitchCallRecord rec = ins_media::LastStitchCalls();
    EXPECT_EQ(rec.cuda, c.nvidia);
    EXPECT_EQ(rec.h265, c.nvidia);
    // The device number is handed on even when CUDA is off, so 7 arrives unchanged in the last two
    // cases.
    EXPECT_EQ(rec.cudaDeviceNo, index);
    EXPECT_EQ(debug.has("非NVIDIA\n"), !c.nvidia);
    fs::remove(dir.file("g_00_001_model.mp4"));
  }
  // The record checked below comes from the last case, which has no adapters. EnableCuda and
  // SetCudaDeviceNo are thus called without an NVIDIA adapter too; only their values differ.
  win::setDisplayAdapterSource({});
  // The calls a video stitch makes, in order.
  EXPECT_EQ(ins_media::LastStitchCalls().calls,
            (std::vector<std::string>{"SetInputPath", "SetOutputPath", "SetStitchType", "EnableCuda",
                                      "EnableStitchFusion", "SetCudaDeviceNo", "EnableColorPlus", "SetOutputSize",
                                      "SetOutputBitRate", "EnableFlowState", "EnableDenoise", "EnableDirectionLock",
                                      "SetStitchProgressCallback", "SetStitchStateCallback", "StartStitch"}));
}

namespace {

// Knows a single text in a single context. For anything else it returns a null string, on which Qt
// falls back to the source text.
struct GermanTranslator : QTranslator {
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (std::strcmp(context, "OrvikPointcloudColoring") == 0 && std::strcmp(source, "Video file combining") == 0)
      return QString::fromUtf8("Videodateien zusammenfügen");
    return {};
  }
  // No translation file is loaded, so the base class would report itself empty; this tells Qt that
  // there is something to look up.
  bool isEmpty() const override { return false; }
};

// What a progress function received, from any thread.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> calls;
  // The returned function points back to this log, which must therefore outlive the call it is
  // given to. The tests read calls without the lock, once that call has returned.
  Insv2Mp4::ProgressFunction function() {
    return [this](const std::string& text, int value) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(text, value);
    };
  }
};

}  // namespace

TEST(Insv2Mp4Stitch, QtFormReportsTranslatedProgress) {
  // QCoreApplication keeps referring to argc and argv, so both are locals that live as long as the
  // application object. It is created before the translator is installed.
  int argc = 1;
  char name[] = "insv2mp4_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  GermanTranslator translator;
  QCoreApplication::installTranslator(&translator);
  test_support::TempDir dir("insv_qt");
  const std::string p00 = lensVideo(dir, "q_00_001.insv", 0, 48, 2), p10 = lensVideo(dir, "q_10_001.insv", 1, 48, 2);
  for (const bool twoPaths : {true, false}) {
    SCOPED_TRACE(twoPaths ? "two paths" : "text");
    ProgressLog log;
    // Goes in as the semicolon list and comes back as the path of the panorama, in the two-path
    // form as well. It is therefore built anew on each round.
    QString listText = QString::fromStdString(p00 + ";" + p10);
    const QStringList paths = twoPaths ? QStringList{QString::fromStdString(p00), QString::fromStdString(p10)}
                                       : QStringList{};
    testing::internal::CaptureStdout();
    const bool result = Insv2Mp4::insv2mp4(paths, listText, QString(), false, 0, twoPaths, log.function());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    EXPECT_EQ(listText.toStdString(), dir.file("q_00_001_model.mp4"));
    ASSERT_FALSE(log.calls.empty());
    // The dots are not part of the translated source text, so they must be added after the lookup.
    for (const auto& call : log.calls) EXPECT_EQ(call.first, "Videodateien zusammenfügen...");
    EXPECT_EQ(log.calls.back().second, 100);
    fs::remove(dir.file("q_00_001_model.mp4"));
  }
  QCoreApplication::removeTranslator(&translator);
}

TEST(Insv2Mp4Stitch, FirstPanoramaFrameBecomesMarkImage) {
  test_support::TempDir dir("insv_jpg");
  const std::string p00 = lensVideo(dir, "j_00_001.insv", 0, 48, 3), p10 = lensVideo(dir, "j_10_001.insv", 1, 48, 3);
  const QString list = QString::fromStdString(p00 + ";" + p10);
  const fs::path folder = dir.path / "mark";
  fs::create_directories(folder);
  for (const bool oldMark : {false, true}) {
    SCOPED_TRACE(oldMark ? "older mark.jpg" : "first mark.jpg");
    if (oldMark) {
      // Emptying the folder removes the mark.jpg of the first round, so that the old file and the
      // new frame are told apart by their content and names.
      fs::remove_all(folder);
      fs::create_directories(folder);
      test_support::writeBytes((folder / "mark.jpg").string(), "old mark");
    }
    ProgressLog log;
    testing::internal::CaptureStdout();
    const bool result = Insv2Mp4::insv2jpg({}, list, QString::fromStdString(folder.string()), false, 0, log.function());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    // The step 1 is also reported when no first frame ever appears, as the next test shows; 2
    // follows only when one was found.
    EXPECT_EQ(log.calls, (std::vector<std::pair<std::string, int>>{{"", 1}, {"", 2}}));
    if (oldMark) {
      // An existing mark.jpg is never overwritten: the new frame then keeps its own name 0.jpg.
      // Without one, the frame is renamed and no 0.jpg remains.
      EXPECT_EQ(test_support::readBytes((folder / "mark.jpg").string()), "old mark");
      EXPECT_EQ(cv::imread((folder / "0.jpg").string()).size(), cv::Size(5760, 2880));
    } else {
      EXPECT_EQ(cv::imread((folder / "mark.jpg").string()).size(), cv::Size(5760, 2880));
      EXPECT_FALSE(fs::exists(folder / "0.jpg"));
    }
  }
}

TEST(Insv2Mp4Stitch, MarkImageWaitEndsWhenNoFirstFrameAppears) {
  // The image folder reaches the stitcher in the system code page; in GBK a
  // character it lacks becomes '?', so the stitcher writes its frames into
  // another folder and finishes without the awaited first frame.
  win::setAnsiCodePageSource([] { return win::CP_GBK; });
  test_support::TempDir dir("insv_jpg_none");
  const std::string p00 = lensVideo(dir, "k_00_001.insv", 0, 48, 2), p10 = lensVideo(dir, "k_10_001.insv", 1, 48, 2);
  const fs::path folder = ql::common::pathFromUtf8(dir.file("mark\xF0\x9F\x93\xB7"));  // U+1F4F7
  fs::create_directories(folder);
  ProgressLog log;
  const bool result = Insv2Mp4::insv2jpg({}, QString::fromStdString(p00 + ";" + p10),
                                         QString::fromStdWString(ql::common::pathToWide(folder)), false, 0, log.function());
  // Put back before the checks, so that the replaced code page does not reach later tests.
  win::setAnsiCodePageSource({});
  EXPECT_TRUE(result);
  // The wait has to end by itself once the stitcher is done, with step 2 never reported.
  EXPECT_EQ(log.calls, (std::vector<std::pair<std::string, int>>{{"", 1}}));
  EXPECT_TRUE(filesIn(folder).empty());
}

TEST(Insv2Mp4Stitch, FailedImageSequenceStitchEndsTheMarkWait) {
  test_support::TempDir dir("insv_jpg_fail");
  // Lens pictures of 48 and 32 pixels make the stitcher fail before it writes a frame. That the
  // call returns at all is part of the test, since the awaited image cannot appear.
  const std::string p00 = lensVideo(dir, "l_00_001.insv", 0, 48, 2), p10 = lensVideo(dir, "l_10_001.insv", 1, 32, 2);
  ProgressLog log;
  testing::internal::CaptureStdout();
  const bool result = Insv2Mp4::insv2jpg({}, QString::fromStdString(p00 + ";" + p10),
                                         QString::fromStdString(dir.file("marks")), false, 0, log.function());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result);
  EXPECT_NE(out.find(" error lens frame sizes differ"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "marks" / "mark.jpg"));
}
