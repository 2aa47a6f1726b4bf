/*
 * Runs the detection code on small networks whose outputs are fixed constants, so that boxes,
 * masks and painted images can be checked number by number. One Python run per suite writes the
 * networks and their tables, and the tests load them by file name. The lower steps, letterboxing
 * and decoding, are compared with Python; the tests of callYOLOInference then build their expected
 * images from those same steps. Its type number selects the task: 0 paints instances, 1 maps sky,
 * 3 draws boxes, and the other numbers tried here classify. Debug text is gathered in the fixture,
 * where a successful call should leave none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "DetectionNetFiles.h"
#include "SkyMap.h"
#include "StandInNetworks.h"
#include "TargetDetector.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/ObjectDetection.h"
#include "ql_test/PythonOracle.h"

using namespace cloudtint;
using namespace cloudtint_test;

namespace {

// Test networks, written once: "table.onnx" gives a constant candidate table
// (1 x 116 x 14) and constant prototypes whatever the input, "short.onnx" the
// same table cut to 83 values per candidate, "classifier.onnx" 23 scores.
// table.npy and protos.npy hold the constants.
const char* const kNetworks = R"PY(
import numpy as np, onnx
from onnx import helper, numpy_helper, TensorProto

def f32(a): return np.asarray(a, np.float32)

def constant_net(path, outputs):
    """Outputs that ignore the input: a slice of it times zero plus a constant."""
    nodes, inits = [], []
    outs = []
    for k, (name, value) in enumerate(outputs):
        value = f32(value)
        shape = value.shape
        c = shape[1]
        if len(shape) == 3:
            sl = [1, 3, 1, shape[2]]
        elif len(shape) == 4:
            sl = [1, 3, shape[2], shape[3]]
        else:
            sl = [1, 3, 1, 1]
        inits += [numpy_helper.from_array(np.zeros(4, np.int64), "s%d" % k),
                  numpy_helper.from_array(np.array(sl, np.int64), "e%d" % k),
                  numpy_helper.from_array(np.zeros((c, 3, 1, 1), np.float32), "w%d" % k),
                  numpy_helper.from_array(np.zeros(c, np.float32), "b%d" % k),
                  numpy_helper.from_array(np.array(shape, np.int64), "r%d" % k),
                  numpy_helper.from_array(value, "v%d" % k)]
        nodes += [helper.make_node("Slice", ["images", "s%d" % k, "e%d" % k], ["sl%d" % k]),
                  helper.make_node("Conv", ["sl%d" % k, "w%d" % k, "b%d" % k], ["z%d" % k], kernel_shape=[1, 1]),
                  helper.make_node("Reshape", ["z%d" % k, "r%d" % k], ["zr%d" % k]),
                  helper.make_node("Add", ["zr%d" % k, "v%d" % k], [name])]
        outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape)))
    g = helper.make_graph(nodes, "constant", [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640])], outs, inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    m.ir_version = 6
    onnx.checker.check_model(m)
    onnx.save(m, path)

rng = np.random.default_rng(7)
N = 14
table = np.zeros((116, N), np.float32)
def cand(n, cx, cy, w, h, cls, score):
    table[0:4, n] = (cx, cy, w, h)
    table[4 + cls, n] = score
cand(0, 320, 320, 64, 32, 0, 0.9)     # person
cand(1, 100, 400, 40, 40, 27, 0.8)    # tie
cand(2, 500, 200, 60, 60, 2, 0.7)     # car
cand(3, 200, 250, 50, 50, 5, np.float32(0.45))  # exactly at the threshold
cand(4, 505, 200, 60, 60, 7, 0.6)     # truck, IoU 0.85 with the car
cand(5, 150, 300, 30, 30, 14, 0.5)    # bird
for n in range(6, N):                 # a cluster of other classes
    cand(n, rng.uniform(420, 600), rng.uniform(400, 470), rng.uniform(20, 80), rng.uniform(20, 60),
         int(rng.integers(40, 80)), rng.uniform(0.3, 0.85))
table[4 + 60, 0] = 0.2                # a lower second score
table[84:116] = rng.normal(0, 1, (32, N))
protos = rng.normal(0, 1, (1, 32, 160, 160)).astype(np.float32)
np.save("table.npy", table)
np.save("protos.npy", protos)
constant_net("table.onnx", [("output0", table[None]), ("output1", protos)])
constant_net("short.onnx", [("output0", table[None, :83]), ("output1", protos)])

# Classifier: 23 scores from the mean colour.
w = numpy_helper.from_array(rng.normal(0, 1, (23, 3, 1, 1)).astype(np.float32), "w")
b = numpy_helper.from_array(rng.normal(0, 1, 23).astype(np.float32), "b")
nodes = [helper.make_node("GlobalAveragePool", ["images"], ["g"]),
         helper.make_node("Conv", ["g", "w", "b"], ["c"], kernel_shape=[1, 1]),
         helper.make_node("Flatten", ["c"], ["scores"])]
g = helper.make_graph(nodes, "classifier", [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640])],
                      [helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, 23])], [w, b])
m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
m.ir_version = 6
onnx.save(m, "classifier.onnx")
)PY";

// Shares one set of generated networks between the tests, because building them means starting
// Python. The oracle has to live until the last test, since each test reads or writes files
// through its path(). The captured debug text, by contrast, belongs to a single test.
class ObjectDetection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oracle_ = std::make_unique<ql_test::PythonOracle>();
    ASSERT_EQ(oracle_->run(kNetworks), 0) << oracle_->log();
  }
  // Releases the oracle here rather than leaving it to static destruction at program exit.
  static void TearDownTestSuite() { oracle_.reset(); }

  void SetUp() override {
    // Text is appended, so a test that makes several calls sees them joined unless it clears
    // debug_ in between.
    ql::platform::win::setDebugOutputSink([this](const std::string& t) { debug_ += t; });
  }
  // The sink holds a pointer to this fixture, which is destroyed after the test, so it has to be
  // replaced before then.
  void TearDown() override { ql::platform::win::setDebugOutputSink({}); }

  static cv::dnn::Net net(const std::string& name) {
    return loadDetectionNet(oracle_->path(name).string(), false);
  }
  // The seed fixes the pixels, so a failure repeats on the next run. The upper bound 256 is
  // exclusive, giving the full range 0 to 255.
  static cv::Mat randomFrame(cv::Size size, int seed) {
    cv::Mat frame(size, CV_8UC3);
    cv::RNG(seed).fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
  }
  // Size and type are compared first because cv::norm raises an error when they differ. Two empty
  // images of one type count as equal without calling it.
  static bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
  }

  static std::unique_ptr<ql_test::PythonOracle> oracle_;
  std::string debug_;
};

std::unique_ptr<ql_test::PythonOracle> ObjectDetection::oracle_;

// The smaller of the two side ratios sets the scale. A 5760 x 2880 frame shrinks by 9 to 640 x
// 320, and the 320 spare rows split into 160 above and 160 below. At 640 x 481 there are 159 spare
// rows, and the odd one goes to the bottom: 79 and 80.
TEST_F(ObjectDetection, LetterboxScalesPadsAndMatchesPythonBlob) {
  struct Case {
    cv::Size frame;
    LetterboxScale scale;
    int top, bottom;
  };
  const Case cases[] = {
      {{5760, 2880}, {1.0f / 9.0f, 1.0f / 9.0f, 0, 160}, 160, 160},
      {{640, 640}, {1, 1, 0, 0}, 0, 0},
      {{640, 481}, {1, 1, 0, 79}, 79, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const cv::Mat frame = randomFrame(c.frame, c.frame.height);
    LetterboxScale scale;
    const cv::Mat boxed = letterboxFrame(frame, {640, 640}, scale);
    ASSERT_EQ(boxed.size(), cv::Size(640, 640));
    // The scale must equal the float 1/9 exactly, not just nearly, because decoding divides by it
    // and then cuts the result to whole pixels.
    EXPECT_EQ(scale.sx, c.scale.sx);
    EXPECT_EQ(scale.sy, c.scale.sy);
    EXPECT_EQ(scale.left, c.scale.left);
    EXPECT_EQ(scale.top, c.scale.top);
    const cv::Scalar pad = cv::Scalar(114, 114, 114);
    const cv::Rect inner(0, c.top, 640, 640 - c.top - c.bottom);
    // A square frame has no padding, so both bands have zero height and are skipped.
    for (const cv::Rect& band : {cv::Rect(0, 0, 640, c.top), cv::Rect(0, 640 - c.bottom, 640, c.bottom)})
      if (!band.empty())
        EXPECT_EQ(cv::norm(boxed(band), cv::Mat(band.size(), CV_8UC3, pad), cv::NORM_INF), 0);
    // Only a frame that was not resized can be compared pixel by pixel; the 5760 x 2880 one fills
    // a 640 x 320 area and is covered by its scale and padding.
    if (inner.size() == frame.size())
      EXPECT_TRUE(same(boxed(inner), frame));
  }

  // The detector's blob of the panorama against Python's blobFromImage of the
  // same letterboxed image.
  const cv::Mat frame = randomFrame({5760, 2880}, 3);
  LetterboxScale scale;
  // PNG is lossless, so Python starts from exactly the pixels that the letterbox step produced.
  cv::imwrite(oracle_->path("boxed.png").string(), letterboxFrame(frame, {640, 640}, scale));
  // An empty network is enough here, since preparing the input does not run it.
  const cv::Mat blob = TargetDetector(cv::dnn::Net()).prepareDetectorInput(frame, scale);
  ql_test::PythonOracle py;
  ASSERT_EQ(py.run("import cv2, numpy as np\nimg = cv2.imread('" + oracle_->path("boxed.png").string() +
                   "')\ncv2.dnn.blobFromImage(img, 1 / 255.0, (640, 640), (0, 0, 0), swapRB=True, "
                   "crop=False).astype(np.float32).tofile('blob.raw')\n"),
            0)
      << py.log();
  std::ifstream in(py.path("blob.raw"), std::ios::binary);
  std::vector<float> expected(3 * 640 * 640);
  in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(float)));
  ASSERT_TRUE(in);
  ASSERT_EQ(blob.total(), expected.size());
  // The comparison is bit for bit, so channel order, plane layout and the rounding of the division
  // by 255 all have to match Python's.
  EXPECT_EQ(std::memcmp(blob.ptr<float>(), expected.data(), expected.size() * sizeof(float)), 0);
}

TEST_F(ObjectDetection, DecodingMatchesNumpyAndOpenCvSuppression) {
  const cv::Size frame(5760, 2880);
  const LetterboxScale scale{1.0f / 9.0f, 1.0f / 9.0f, 0, 160};
  TargetDetector detector(net("table.onnx"));
  detector.readClassNames(oracle_->path("none.txt").string());  // no file: no names
  EXPECT_TRUE(detector.workingNames().empty());
  std::vector<std::string> names = detectionNames();
  ASSERT_EQ(names.size(), 80u);
  EXPECT_EQ(names[0], "person");
  EXPECT_EQ(names[27], "tie");
  EXPECT_EQ(names[79], "toothbrush");
  EXPECT_EQ(speciesNames().size(), 23u);

  // Working names are set by the tasks; decode with the detection names.
  std::ofstream(oracle_->path("names.txt")) << [&] {
    std::string all;
    for (const std::string& n : names)
      all += n + "\r\n";
    return all;
  }();
  // The temporary stream above closes at the end of its statement, so the file is complete by now.
  // The names come back without the carriage returns written after them, otherwise the comparison
  // with the list would fail.
  ASSERT_TRUE(detector.readClassNames(oracle_->path("names.txt").string()));
  ASSERT_EQ(detector.workingNames(), names);

  // The network ignores its input values, so zeros will do, but the shape must be the declared 1 x
  // 3 x 640 x 640. The two outputs are the candidate table and the mask prototypes.
  const std::vector<cv::Mat> outputs = detector.runNetwork(cv::Mat(std::vector<int>{1, 3, 640, 640}, CV_32F, 0.f));
  ASSERT_EQ(outputs.size(), 2u);
  const std::vector<DetectionRecord> records = detector.decodeInstances(outputs, frame, scale);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].className, "person");
  // The candidate is centred at (320, 320) and measures 64 x 32 in network pixels. Taking off the
  // 160 rows of padding and multiplying by 9 gives a centre of (2880, 1440) and a size of 576 x
  // 288; half the size back from the centre is (2592, 1296).
  EXPECT_EQ(records[0].box, cv::Rect(2592, 1296, 576, 288));
  // The two 60 x 60 boxes are 5 pixels apart, so they share 3300 of 3900 pixels, an overlap of
  // about 0.85 against the limit of 0.5. Suppression ignores the class, so the car at 0.7 removes
  // the truck at 0.6.
  bool car = false, truck = false;
  for (const DetectionRecord& r : records) {
    EXPECT_NE(r.confidence, 0.45f) << "a score at the threshold is dropped";
    car = car || r.className == "car";
    truck = truck || r.className == "truck";
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_GE(r.colour[ch], 100);
      EXPECT_LE(r.colour[ch], 255);
    }
    // A mask covers only its box, not the frame, so it can be applied directly to the part of an
    // image that the box cuts out.
    EXPECT_EQ(r.boxMask.size(), r.box.size());
  }
  EXPECT_TRUE(car);
  EXPECT_FALSE(truck) << "the less confident of two overlapping boxes of different classes goes";

  // Oracle: boxes in float32 as the decoder computes them, cv2.dnn.NMSBoxes,
  // and the instance masks in numpy (window, logistic, cv2 bilinear resize,
  // cut at 0.45).
  ql_test::PythonOracle py;
  // The script repeats the decoder's arithmetic in float32 and in the same order, because the
  // floors, ceilings and integer cuts can move by a pixel otherwise; a change to that arithmetic
  // has to be made in both places. For the person box, dividing by 9, adding the padding and
  // dividing by 4 gives columns 72 to 88 and rows 76 to 84 of the 160 x 160 prototypes. That
  // window is weighted by the candidate's 32 coefficients, enlarged and cut at 0.45.
  ASSERT_EQ(py.run("import cv2, math, numpy as np\n"
                   "table = np.load('" +
                   oracle_->path("table.npy").string() + "').T\n"
                                                         "protos = np.load('" +
                   oracle_->path("protos.npy").string() + "')[0]\n" + R"PY(
f = np.float32
sx = sy = f(1) / f(9); px = f(0); py = f(160)
boxes, scores, rows = [], [], []
for n, row in enumerate(table):
    cls = int(np.argmax(row[4:84])); s = row[4 + cls]
    if not s > f(0.45): continue
    x = f((float(row[0]) - float(px)) / float(sx)); y = f((float(row[1]) - float(py)) / float(sy))
    w = f(float(row[2]) / float(sx)); h = f(float(row[3]) / float(sy))
    boxes.append([max(0, int(x - f(0.5) * w)), max(0, int(y - f(0.5) * h)), int(w), int(h)])
    scores.append(float(s)); rows.append(n)
keep = cv2.dnn.NMSBoxes(boxes, scores, 0.45, 0.5)
out = open('kept.txt', 'w')
for i, k in enumerate(np.array(keep).flatten()):
    bx, by, bw, bh = boxes[k]
    x0, y0 = max(bx, 0), max(by, 0); x1, y1 = min(bx + bw, 5760), min(by + bh, 2880)
    bx, by, bw, bh = x0, y0, max(0, x1 - x0), max(0, y1 - y0)
    out.write("%d %d %d %d\n" % (bx, by, bw, bh))
    X, Y, W, H = f(bx), f(by), f(bw), f(bh)
    rx = int(math.floor((X * sx + px) / f(640) * f(160))); ry = int(math.floor((Y * sy + py) / f(640) * f(160)))
    rw = max(1, int(math.ceil(((X + W) * sx + px) / f(640) * f(160))) - rx)
    rh = max(1, int(math.ceil(((Y + H) * sy + py) / f(640) * f(160))) - ry)
    if rx + rw > 160:
        if 160 - rx >= 1: rw = 160 - rx
        else: rx -= 1
    if ry + rh > 160:
        if 160 - ry >= 1: rh = 160 - ry
        else: ry -= 1
    coef = table[rows[k], 84:116].astype(f)
    m = (coef @ protos[:, ry:ry + rh, rx:rx + rw].reshape(32, -1)).reshape(rh, rw).astype(f)
    m = (f(1) / (f(1) + np.exp(-m))).astype(f)
    left = int(math.floor((f(4 * rx) - px) / sx)); top = int(math.floor((f(4 * ry) - py) / sy))
    mw = int(math.ceil(f(4 * rw) / sx)); mh = int(math.ceil(f(4 * rh) / sy))
    big = cv2.resize(m, (mw, mh), interpolation=cv2.INTER_LINEAR)
    cut = big[by - top:by - top + bh, bx - left:bx - left + bw]
    np.where(cut.astype(np.float64) > float(f(0.45)), 255, 0).astype(np.uint8).tofile('mask%d.raw' % i)
out.close()
)PY"),
            0)
      << py.log();
  std::ifstream kept(py.path("kept.txt"));
  std::vector<cv::Rect> expected;
  for (cv::Rect r; kept >> r.x >> r.y >> r.width >> r.height;)
    expected.push_back(r);
  // Records are compared by position, so the decoder must also return them in the order in which
  // suppression keeps them.
  ASSERT_EQ(records.size(), expected.size());
  int masked = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].box, expected[i]);
    std::ifstream raw(py.path("mask" + std::to_string(i) + ".raw"), std::ios::binary);
    std::vector<uchar> mask(static_cast<std::size_t>(expected[i].area()));
    raw.read(reinterpret_cast<char*>(mask.data()), static_cast<std::streamsize>(mask.size()));
    // A box clipped to nothing has no mask bytes to read, so a stream failure is accepted in that
    // case.
    ASSERT_TRUE(raw || mask.empty());
    // This wraps the vector's memory without copying it, so the vector has to outlive the image.
    const cv::Mat want(expected[i].height, expected[i].width, CV_8UC1, mask.data());
    EXPECT_EQ(cv::countNonZero(records[i].boxMask != want), 0);
    masked += cv::countNonZero(want);
  }
  // Guards against an empty success: if every expected mask were blank, the comparisons above
  // would say little.
  EXPECT_GT(masked, 0);
}

// The records of the candidate table for a frame of `size`, decoded with the
// detection names.
std::vector<DetectionRecord> tableRecords(cv::dnn::Net table, const std::string& namesFile, const cv::Mat& frame) {
  // Takes the same route as the tasks: prepare, run, decode. The scale filled in by the
  // preparation must be the one handed to the decoder, or the boxes land elsewhere in the frame.
  // The tests built on these records therefore check the painting, while the decoding has its own
  // test.
  TargetDetector detector(table);
  EXPECT_TRUE(detector.readClassNames(namesFile));
  LetterboxScale scale;
  const cv::Mat blob = detector.prepareDetectorInput(frame, scale);
  return detector.decodeInstances(detector.runNetwork(blob), frame.size(), scale);
}

TEST_F(ObjectDetection, InstanceTaskWhitensOnlyTheNamedClasses) {
  {
    // The inner block closes the file, so the names are fully written before a detector reads
    // them.
    std::ofstream names(oracle_->path("detection.txt"));
    for (const std::string& n : detectionNames())
      names << n << "\n";
  }
  std::vector<cv::dnn::Net> nets = {net("table.onnx")};
  std::vector<std::string> paths;
  cv::Mat frame = randomFrame({1280, 640}, 5);
  const cv::Mat original = frame.clone();
  const std::vector<DetectionRecord> records =
      tableRecords(nets[0], oracle_->path("detection.txt").string(), frame);

  struct Case {
    std::vector<std::string> classes;
    std::size_t painted;  // records painted
  };
  // The table holds one person and one tie, so the counts confirm that the named records were
  // really found. An empty class list paints nothing: the first output is then all black and the
  // second a plain copy of the frame.
  const Case cases[] = {{{"person", "tie"}, 2}, {{}, 0}, {{"tie"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes.size());
    cv::Mat first, second;
    ASSERT_EQ(callYOLOInference(frame, first, second, c.classes, 0, paths, nets), 0) << debug_;
    cv::Mat white = cv::Mat::zeros(frame.size(), CV_8UC1);
    std::size_t painted = 0;
    for (const DetectionRecord& r : records)
      if (std::find(c.classes.begin(), c.classes.end(), r.className) != c.classes.end()) {
        // Masks are merged into one plane, so overlapping records turn a pixel white just once.
        // The same plane then paints white on black for the first output and white over the frame
        // for the second.
        white(r.box).setTo(255, r.boxMask);
        ++painted;
      }
    EXPECT_EQ(painted, c.painted);
    cv::Mat expectFirst = cv::Mat::zeros(frame.size(), CV_8UC3);
    expectFirst.setTo(cv::Scalar::all(255), white);
    cv::Mat expectSecond = original.clone();
    expectSecond.setTo(cv::Scalar::all(255), white);
    EXPECT_TRUE(same(first, expectFirst));
    EXPECT_TRUE(same(second, expectSecond));
    EXPECT_TRUE(same(frame, original));
  }
  EXPECT_EQ(debug_, "");
}

TEST_F(ObjectDetection, SkyTaskGivesRefinedMapAndSaturatedSum) {
  // The sky task takes its network from the second slot; the first still has to be filled.
  std::vector<cv::dnn::Net> nets = {net("table.onnx"), loadDetectionNet(modelFile("roi.qlxdata"), false)};
  std::vector<std::string> paths;
  cv::Mat frame = randomFrame({720, 360}, 9);
  // Painting the top third in the sky colour gives the map a region with a known answer. The last
  // check reads only rows 0 to 99, staying 20 rows clear of the edge, where refinement may blur
  // the map.
  frame.rowRange(0, 120).setTo(bgr(kSkyRgb));
  cv::Mat first, second;
  ASSERT_EQ(callYOLOInference(frame, first, second, {}, 1, paths, nets), 0) << debug_;
  const cv::Mat expected = refineSkyMap(frame, skyProbabilityMap(nets[1], frame));
  cv::Mat sum;
  // cv::add stops at 255 instead of wrapping, so a map value of 255 over a pixel of 40 stays 255.
  cv::add(expected, frame, sum);
  EXPECT_TRUE(same(first, expected));
  EXPECT_TRUE(same(second, sum));
  EXPECT_GT(cv::mean(first.rowRange(0, 100))[0], 200);
}

TEST_F(ObjectDetection, DrawingTaskBlendsAndLabels) {
  // Without detections the blend alone: every value below 255 rises by one.
  std::vector<cv::dnn::Net> standIn = {loadDetectionNet(modelFile("InitCategory.qlxdata"), false)};
  std::vector<std::string> paths;
  // The grey ramp has 320 rows for 256 values, so each step is below one and the integer division
  // hits every level from 0 to 255, including the saturated end.
  cv::Mat frame(320, 640, CV_8UC3);
  for (int r = 0; r < frame.rows; ++r)
    frame.row(r).setTo(cv::Scalar::all(r * 255 / (frame.rows - 1)));
  const cv::Mat before = frame.clone();
  cv::Mat first, second;
  ASSERT_EQ(callYOLOInference(frame, first, second, {}, 3, paths, standIn), 0) << debug_;
  // The saturating add raises each value by one but leaves 255 alone. Unlike the other tasks, this
  // one works in the caller's frame and leaves both outputs empty.
  cv::Mat raised;
  cv::add(before, cv::Scalar::all(1), raised);
  EXPECT_TRUE(same(frame, raised));
  EXPECT_TRUE(first.empty() && second.empty());

  // With the candidate table the boxes are drawn into the caller's frame.
  std::vector<cv::dnn::Net> table = {net("table.onnx")};
  cv::Mat scene = randomFrame({1280, 640}, 11);
  const cv::Mat sceneBefore = scene.clone();
  ASSERT_EQ(callYOLOInference(scene, first, second, {}, 3, paths, table), 0) << debug_;
  // The blend alone changes a pixel by at most one, so a larger difference must come from the
  // drawn boxes or labels.
  EXPECT_GT(cv::norm(scene, sceneBefore, cv::NORM_INF), 1);

  // Two decimals are always shown, but further digits are cut off, not rounded: 0.879 gives 0.87,
  // where rounding would give 0.88.
  EXPECT_EQ(detectionLabel("bird", 0.5f), "bird 0.50");
  EXPECT_EQ(detectionLabel("person", 0.879f), "person 0.87");
}

// Types 2, 4, 7 and -1 all succeed with the classifier and write neither output, so the result
// code is all the caller gets. Neither a missing names file nor one with just two names for 23
// scores counts as a failure.
TEST_F(ObjectDetection, ClassificationLeavesEverythingUntouched) {
  std::vector<cv::dnn::Net> nets = {net("classifier.onnx")};
  std::ofstream(oracle_->path("species.txt")) << "oak\nbeech\n";
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{oracle_->path("species.txt").string()},
        std::vector<std::string>{oracle_->path("missing.txt").string()}})
    for (int type : {2, 4, 7, -1}) {
      SCOPED_TRACE(type);
      std::vector<std::string> p = paths;
      cv::Mat frame = randomFrame({400, 300}, type + 20);
      const cv::Mat original = frame.clone();
      // One output starts with known pixels and the other empty, so both an overwrite and a fresh
      // allocation would be noticed.
      cv::Mat first(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), second;
      const cv::Mat firstBefore = first.clone();
      EXPECT_EQ(callYOLOInference(frame, first, second, {"person"}, type, p, nets), 0);
      EXPECT_TRUE(same(frame, original));
      EXPECT_TRUE(same(first, firstBefore));
      EXPECT_TRUE(second.empty());
    }
  EXPECT_EQ(debug_, "");
  // No names file has been read by this detector, so the name it returns has to come from the
  // built-in species list.
  TargetDetector detector(nets[0]);
  const std::pair<std::string, float> best = detector.classifyFrame(randomFrame({400, 300}, 1));
  EXPECT_NE(std::find(speciesNames().begin(), speciesNames().end(), best.first), speciesNames().end());
}

// A failed call returns -1, writes one line of debug text and leaves the frame and both outputs as
// they were, so a caller can keep using its earlier images.
TEST_F(ObjectDetection, FailuresReturnMinusOneAndKeepTheOutputs) {
  const cv::dnn::Net table = net("table.onnx");
  // A full candidate has 4 box values, 80 scores and 32 mask coefficients, 116 in all. Cut to 83,
  // even the last class score is missing.
  const cv::dnn::Net shortTable = net("short.onnx");
  const cv::dnn::Net classifier = net("classifier.onnx");
  struct Case {
    const char* name;
    std::vector<cv::dnn::Net> nets;
    std::vector<std::string> paths;
    int type;
    bool emptyFrame;
    const char* debug;
  };
  // The frame is checked before the networks: the type 2 case has neither, yet reports the empty
  // frame. The other cases put too few networks, the wrong network or no names path in front of a
  // task, and all of them share one message.
  const std::vector<Case> cases = {
      {"empty frame, type 0", {table}, {}, 0, true, "InputFrameisEmpty\n"},
      {"empty frame, type 1", {table}, {}, 1, true, "InputFrameisEmpty\n"},
      {"empty frame, type 2", {}, {}, 2, true, "InputFrameisEmpty\n"},
      {"empty frame, type 3", {table}, {}, 3, true, "InputFrameisEmpty\n"},
      {"empty frame, type 4", {table}, {}, 4, true, "InputFrameisEmpty\n"},
      {"no networks", {}, {}, 0, false, "ModelUseFailed\n"},
      {"no sky network", {table}, {}, 1, false, "ModelUseFailed\n"},
      {"sky network without 1959", {table, classifier}, {}, 1, false, "ModelUseFailed\n"},
      {"no class-name path", {classifier}, {}, 4, false, "ModelUseFailed\n"},
      {"short candidates, instances", {shortTable}, {}, 0, false, "ModelUseFailed\n"},
      {"short candidates, drawing", {shortTable}, {}, 3, false, "ModelUseFailed\n"},
      {"detector as classifier", {table}, {}, 2, false, "ModelUseFailed\n"},
      {"detector as named classifier", {table}, {"x.txt"}, 5, false, "ModelUseFailed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text left by the previous case would be joined to this one's and break the exact comparison.
    debug_.clear();
    std::vector<cv::dnn::Net> nets = c.nets;
    std::vector<std::string> paths = c.paths;
    cv::Mat frame = c.emptyFrame ? cv::Mat() : randomFrame({640, 320}, 4);
    const cv::Mat original = frame.clone();
    cv::Mat first(3, 3, CV_8UC3, cv::Scalar(7, 8, 9)), second(1, 1, CV_8UC1, cv::Scalar(5));
    // Comparing the data pointer as well as a pixel shows that the output was not even reallocated
    // with equal contents.
    const uchar* firstData = first.data;
    EXPECT_EQ(callYOLOInference(frame, first, second, {"person"}, c.type, paths, nets), -1);
    EXPECT_EQ(debug_, c.debug);
    EXPECT_EQ(first.data, firstData);
    EXPECT_EQ(first.at<cv::Vec3b>(1, 1), cv::Vec3b(7, 8, 9));
    EXPECT_EQ(second.size(), cv::Size(1, 1));
    EXPECT_TRUE(same(frame, original));
  }
}

}  // namespace
