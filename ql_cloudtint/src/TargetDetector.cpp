/*
 * Turns a frame into a network blob, runs the network and converts its raw outputs into boxes,
 * instance masks, painted images or a species name. For detection the frame is letterboxed, and
 * the scale and padding recorded there travel with the outputs, because decoding needs them to map
 * network pixels back to frame pixels. Candidates are scored, suppressed and clipped, then either
 * painted through their masks or drawn as labelled boxes. The working names are shared state:
 * their count fixes where the class scores end in the candidate table, so they must be set before
 * decoding. Each complete task loads its own list first.
 */
#include "TargetDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "common/Utf8Path.h"

namespace cloudtint {

namespace {

// Layout of the detector's mask prototypes: 32 planes of 160 x 160 cells,
// each cell 4 x 4 pixels of the 640 x 640 input.
constexpr int kMaskCoefficients = 32;
constexpr int kPrototypeGrid = 160;
// Instance masks assume a letterbox of exactly this size; the prototype grid is mapped with this
// constant and not with the detector's configured input.
constexpr float kDetectorInput = 640.f;
constexpr int kCellPixels = 640 / kPrototypeGrid;
constexpr float kMaskCut = 0.45f;

// A fresh generator per record, as every detection gets its own colour.
cv::Scalar randomColour() {
  std::random_device device;
  std::mt19937 generator(device());
  // With 100 as the lower bound, the label fill stays lighter than the black text that
  // drawDetections writes on it.
  std::uniform_int_distribution<int> channel(100, 255);
  const int b = channel(generator);
  const int g = channel(generator);
  const int r = channel(generator);
  return cv::Scalar(b, g, r);
}

// Halves move away from zero, so 106.5 becomes 107; the letterbox padding relies on this.
int roundHalfAway(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// The position of a name is its class index in the candidate table, so the order must match the
// network's training.
const std::vector<std::string>& detectionNames() {
  static const std::vector<std::string> names = {
      "person", "bicycle", "car", "motorcycle", "airplane", "bus",
      "train", "truck", "boat", "traffic light", "fire hydrant", "stop sign",
      "parking meter", "bench", "bird", "cat", "dog", "horse",
      "sheep", "cow", "elephant", "bear", "zebra", "giraffe",
      "backpack", "umbrella", "handbag", "tie", "suitcase", "frisbee",
      "skis", "snowboard", "sports ball", "kite", "baseball bat", "baseball glove",
      "skateboard", "surfboard", "tennis racket", "bottle", "wine glass", "cup",
      "fork", "knife", "spoon", "bowl", "banana", "apple",
      "sandwich", "orange", "broccoli", "carrot", "hot dog", "pizza",
      "donut", "cake", "chair", "couch", "potted plant", "bed",
      "dining table", "toilet", "tv", "laptop", "mouse", "remote",
      "keyboard", "cell phone", "microwave", "oven", "toaster", "sink",
      "refrigerator", "book", "clock", "vase", "scissors", "teddy bear",
      "hair drier", "toothbrush"};
  return names;
}

// The order is that of the classifier's outputs, as classifyFrame uses the output's index to pick
// the name.
const std::vector<std::string>& speciesNames() {
  static const std::vector<std::string> names = {"Acer palmatum_枫树",
                                                 "Cedrus deodara_松树",
                                                 "Celtis sinensis_朴树",
                                                 "Cinnamomum camphora (Linn) Presl_樟树",
                                                 "Elaeocarpus decipiens_杜英",
                                                 "Flowering cherry_樱花",
                                                 "Ginkgo biloba_银杏",
                                                 "Koelreuteria paniculata_栾树",
                                                 "Lagerstroemia indica_紫薇",
                                                 "Liquidambar formosana_枫香树",
                                                 "Liriodendron chinense_鹅掌楸",
                                                 "Magnolia grandiflora L_广玉兰",
                                                 "Magnolia liliflora Desr_紫玉兰",
                                                 "Michelia chapensis_乐昌含笑",
                                                 "Osmanthus fragrans_桂花",
                                                 "Photinia serratifolia_石楠",
                                                 "Platanus_悬铃木",
                                                 "Prunus cerasifera f. atropurpurea_紫叶李",
                                                 "Salix babylonica_垂柳",
                                                 "Sapindus saponaria_无患子",
                                                 "Styphnolobium japonicum_槐树",
                                                 "Triadica sebifera_乌桕",
                                                 "Zelkova serrata_榉树"};
  return names;
}

cv::Mat letterboxFrame(const cv::Mat& frame, cv::Size input, LetterboxScale& scale) {
  const float W = static_cast<float>(input.width);
  const float H = static_cast<float>(input.height);
  // The smaller ratio makes the whole frame fit: 1280 x 720 into 640 x 640 gives min(0.5, 0.889) =
  // 0.5, so 640 x 360 with 140 rows of padding above and below.
  const float r = std::min(W / static_cast<float>(frame.cols), H / static_cast<float>(frame.rows));
  const int sw = roundHalfAway(static_cast<float>(frame.cols) * r);
  const int sh = roundHalfAway(static_cast<float>(frame.rows) * r);
  const float dw = (W - static_cast<float>(sw)) / 2.f;
  const float dh = (H - static_cast<float>(sh)) / 2.f;
  cv::Mat scaled;
  if (sw == frame.cols && sh == frame.rows)
    scaled = frame.clone();
  else
    cv::resize(frame, scaled, cv::Size(sw, sh), 0, 0, cv::INTER_LINEAR);
  // The 0.1 splits an odd padding without losing a pixel. A 640 x 427 frame in 640 x 640 has dh =
  // 106.5, so top is round(106.4) = 106 and bottom round(106.6) = 107, and 106 + 427 + 107 = 640.
  // With no padding, round(-0.1) and round(0.1) are both 0.
  const int top = roundHalfAway(dh - 0.1f);
  const int bottom = roundHalfAway(dh + 0.1f);
  const int left = roundHalfAway(dw - 0.1f);
  const int right = roundHalfAway(dw + 0.1f);
  cv::Mat boxed;
  cv::copyMakeBorder(scaled, boxed, top, bottom, left, right, cv::BORDER_CONSTANT, cv::Scalar::all(114));
  // The rounded paddings are stored, not dw and dh, because they are where the frame really starts
  // in the boxed image.
  scale = {r, r, static_cast<double>(left), static_cast<double>(top)};
  return boxed;
}

cv::Mat squareCanvas(const cv::Mat& frame) {
  const int side = std::max(frame.cols, frame.rows);
  cv::Mat canvas = cv::Mat::zeros(side, side, CV_8UC3);
  frame.copyTo(canvas(cv::Rect(0, 0, frame.cols, frame.rows)));
  return canvas;
}

cv::Mat buildInstanceMask(const cv::Mat& coefficients, const cv::Mat& prototypes, const cv::Rect& box,
                          const LetterboxScale& scale) {
  // The plane headers further down are laid over the raw data with these fixed dimensions, so any
  // other shape would read wrong memory.
  if (prototypes.dims != 4 || prototypes.type() != CV_32F || prototypes.size[0] != 1 ||
      prototypes.size[1] != kMaskCoefficients || prototypes.size[2] != kPrototypeGrid ||
      prototypes.size[3] != kPrototypeGrid)
    throw std::runtime_error("mask prototypes are not 1 x 32 x 160 x 160");
  if (coefficients.total() != static_cast<std::size_t>(kMaskCoefficients) || coefficients.type() != CV_32F)
    throw std::runtime_error("an instance has not 32 mask coefficients");
  const float sx = static_cast<float>(scale.sx);
  const float sy = static_cast<float>(scale.sy);
  const float px = static_cast<float>(scale.left);
  const float py = static_cast<float>(scale.top);
  const float grid = static_cast<float>(kPrototypeGrid);
  const float x = static_cast<float>(box.x), y = static_cast<float>(box.y);
  const float w = static_cast<float>(box.width), h = static_cast<float>(box.height);

  // The box goes to network pixels and then to cells of 4 pixels, with the start rounded down and
  // the end rounded up so the window covers the box. For scale 0.5 and top padding 140, box (100,
  // 60, 50, 30) gives rx = floor(12.5) = 12, ry = floor(42.5) = 42, rw = 19 - 12 = 7 and rh = 47 -
  // 42 = 5.
  int rx = static_cast<int>(std::floor((x * sx + px) / kDetectorInput * grid));
  int ry = static_cast<int>(std::floor((y * sy + py) / kDetectorInput * grid));
  int rw = static_cast<int>(std::ceil(((x + w) * sx + px) / kDetectorInput * grid)) - rx;
  int rh = static_cast<int>(std::ceil(((y + h) * sy + py) / kDetectorInput * grid)) - ry;
  // An empty box can yield zero cells; one cell keeps the matrices and the resize below valid.
  rw = std::max(rw, 1);
  rh = std::max(rh, 1);
  // A window over the right edge is shortened. If it starts at cell 160, just past the last one,
  // nothing is left to shorten, so it moves back to cell 159 instead.
  if (rx + rw > kPrototypeGrid) {
    if (kPrototypeGrid - rx >= 1)
      rw = kPrototypeGrid - rx;
    else
      rx -= 1;
  }
  if (ry + rh > kPrototypeGrid) {
    if (kPrototypeGrid - ry >= 1)
      rh = kPrototypeGrid - ry;
    else
      ry -= 1;
  }
  // Windows that one correction could not bring inside the grid, such as those of boxes far
  // outside the frame, end here before any plane is read.
  if (rx < 0 || ry < 0 || rx + rw > kPrototypeGrid || ry + rh > kPrototypeGrid)
    throw std::runtime_error("instance window outside the prototype grid");

  // The window of every prototype plane as one row.
  cv::Mat window(kMaskCoefficients, rw * rh, CV_32F);
  for (int c = 0; c < kMaskCoefficients; ++c) {
    // This header only borrows the prototype data; the const_cast is needed by the constructor,
    // and the plane is only read.
    const cv::Mat plane(kPrototypeGrid, kPrototypeGrid, CV_32F,
                        const_cast<float*>(prototypes.ptr<float>(0, c)));
    // The reshaped row shares memory with `window` and already has the right size and type, so
    // copyTo writes straight into that row.
    plane(cv::Rect(rx, ry, rw, rh)).copyTo(window.row(c).reshape(1, rh));
  }
  // A 1 x 32 row times the 32 x (rw * rh) window gives the weighted sum of the planes for every
  // cell in one product; the reshape then restores the rows of the window.
  cv::Mat combined = coefficients.reshape(1, 1) * window;
  combined = combined.reshape(1, rh);
  for (int r = 0; r < combined.rows; ++r) {
    float* v = combined.ptr<float>(r);
    for (int c = 0; c < combined.cols; ++c)
      v[c] = 1.f / (1.f + std::exp(-v[c]));
  }

  // The way back from cells to frame pixels, for the whole window and not just the box. In the
  // example above, left = (48 - 0) / 0.5 = 96, top = (168 - 140) / 0.5 = 56 and the enlarged
  // window is 56 x 40 pixels.
  const int left = static_cast<int>(std::floor((static_cast<float>(kCellPixels * rx) - px) / sx));
  const int top = static_cast<int>(std::floor((static_cast<float>(kCellPixels * ry) - py) / sy));
  const int maskWidth = static_cast<int>(std::ceil(static_cast<float>(kCellPixels * rw) / sx));
  const int maskHeight = static_cast<int>(std::ceil(static_cast<float>(kCellPixels * rh) / sy));
  cv::Mat enlarged;
  cv::resize(combined, enlarged, cv::Size(maskWidth, maskHeight), 0, 0, cv::INTER_LINEAR);
  // Cuts the box out of the window by its offset, in the example (4, 4) with 50 x 30 pixels.
  // OpenCV throws if this rectangle leaves the enlarged image.
  const cv::Mat cut = enlarged(cv::Rect(box.x - left, box.y - top, box.width, box.height));
  cv::Mat mask(cut.size(), CV_8UC1);
  const double threshold = kMaskCut;
  for (int r = 0; r < cut.rows; ++r) {
    const float* v = cut.ptr<float>(r);
    uchar* m = mask.ptr<uchar>(r);
    for (int c = 0; c < cut.cols; ++c)
      m[c] = static_cast<double>(v[c]) > threshold ? 255 : 0;
  }
  return mask;
}

std::pair<cv::Mat, cv::Mat> paintInstances(const cv::Mat& frame, const std::vector<DetectionRecord>& detections) {
  cv::Mat copy = frame.clone();
  cv::Mat black = cv::Mat::zeros(frame.size(), CV_8UC3);
  for (const DetectionRecord& d : detections) {
    // setTo needs a mask of the same size as the region, so records without masks, as decodeBoxes
    // returns them, are passed over.
    if (d.box.empty() || d.boxMask.size() != d.box.size())
      continue;
    black(d.box).setTo(cv::Scalar::all(255), d.boxMask);
    copy(d.box).setTo(cv::Scalar::all(255), d.boxMask);
  }
  return {black, copy};
}

std::string detectionLabel(const std::string& name, float confidence) {
  char number[64];
  // The digits are cut, not rounded: 0.879 prints as "0.879000" and shows as 0.87. The buffer
  // holds even the largest float, which has 39 digits before the point.
  std::snprintf(number, sizeof number, "%f", static_cast<double>(confidence));
  return name + " " + std::string(number).substr(0, 4);
}

void drawDetections(cv::Mat& frame, const std::vector<DetectionRecord>& detections) {
  // Drawing happens in place, so the blend at the end needs this earlier copy of the pixels.
  const cv::Mat undrawn = frame.clone();
  for (const DetectionRecord& d : detections) {
    cv::rectangle(frame, d.box, d.colour, 2, cv::LINE_8);
    const std::string label = detectionLabel(d.className, d.confidence);
    int baseline = 0;
    const cv::Size text = cv::getTextSize(label, cv::FONT_HERSHEY_DUPLEX, 1.0, 2, &baseline);
    // The label's fill starts 40 pixels above the box and its text baseline lies 10 above it;
    // OpenCV clips whatever falls outside the image.
    cv::rectangle(frame, cv::Rect(d.box.x, d.box.y - 40, text.width + 10, text.height + 20), d.colour,
                  cv::FILLED);
    cv::putText(frame, label, cv::Point(d.box.x + 5, d.box.y - 10), cv::FONT_HERSHEY_DUPLEX, 1.0,
                cv::Scalar(0, 0, 0), 2, 0);
  }
  // Boxes and labels become half transparent: fill value 100 over a pixel of 200 gives 50 + 100 +
  // 1 = 151. Untouched pixels also gain 1, saturating at 255.
  cv::addWeighted(frame, 0.5, undrawn, 0.5, 1.0, frame);
}

TargetDetector::TargetDetector(cv::dnn::Net net, cv::Size input)
    : net_(std::move(net)), input_(static_cast<float>(input.width), static_cast<float>(input.height)) {}

cv::Mat TargetDetector::prepareDetectorInput(const cv::Mat& frame, LetterboxScale& scale) const {
  const cv::Size input(roundHalfAway(input_.width), roundHalfAway(input_.height));
  const cv::Mat boxed = letterboxFrame(frame, input, scale);
  // The boxed image already has the input's size, so no second resize disturbs the geometry held
  // in `scale`. The swap flag turns BGR into RGB.
  return cv::dnn::blobFromImage(boxed, 1.0 / 255.0, input, cv::Scalar(), true, false, CV_32F);
}

std::vector<cv::Mat> TargetDetector::runNetwork(const cv::Mat& blob) {
  net_.setInput(blob);
  std::vector<cv::Mat> outputs;
  // The order of the names decides the order of the outputs, and decoding relies on it: the
  // candidate table first, the mask prototypes second.
  net_.forward(outputs, net_.getUnconnectedOutLayersNames());
  return outputs;
}

std::vector<DetectionRecord> TargetDetector::decode(const std::vector<cv::Mat>& outputs, cv::Size frame,
                                                    const LetterboxScale& scale,
                                                    std::vector<cv::Mat>* coefficients) const {
  if (outputs.empty() || outputs[0].dims != 3 || outputs[0].size[0] != 1 || outputs[0].type() != CV_32F)
    throw std::runtime_error("the candidate table is not 1 x C x N single precision");
  const int valuesPerCandidate = outputs[0].size[1];
  const int candidates = outputs[0].size[2];
  const int classes = static_cast<int>(names_.size());
  // The rows must hold 4 box values and one score per working name; what follows is taken as mask
  // coefficients. With 80 names and 32 coefficients a candidate has 116 values.
  if (valuesPerCandidate < 4 + classes)
    throw std::runtime_error("a candidate holds fewer values than a box and the class scores");
  // The network stores one row per value; the transpose puts each candidate's values side by side.
  // The result is a new matrix, so the borrowed output stays unchanged.
  const cv::Mat table =
      cv::Mat(valuesPerCandidate, candidates, CV_32F, const_cast<float*>(outputs[0].ptr<float>())).t();

  std::vector<cv::Rect> boxes;
  std::vector<float> scores;
  std::vector<int> classOf;
  std::vector<int> rowOf;
  for (int n = 0; n < candidates; ++n) {
    const float* row = table.ptr<float>(n);
    int best = 0;
    // Equal scores keep the lower class index.
    for (int k = 1; k < classes; ++k)
      if (row[4 + k] > row[4 + best])
        best = k;
    const float score = classes > 0 ? row[4 + best] : 0.f;
    // Written as a negated comparison, so that a NaN score is dropped too.
    if (classes == 0 || !(score > scoreThreshold_))
      continue;
    // Removes the padding and then the scale; the first two values are the box centre. With scale
    // 0.5 and top padding 140, the row (62.5, 177.5, 25, 15) becomes centre (125, 75) and size 50
    // x 30, hence the corner (100, 60).
    const float x = static_cast<float>((row[0] - scale.left) / scale.sx);
    const float y = static_cast<float>((row[1] - scale.top) / scale.sy);
    const float w = static_cast<float>(row[2] / scale.sx);
    const float h = static_cast<float>(row[3] / scale.sy);
    const int left = std::max(0, static_cast<int>(x - 0.5f * w));
    const int top = std::max(0, static_cast<int>(y - 0.5f * h));
    boxes.emplace_back(left, top, static_cast<int>(w), static_cast<int>(h));
    scores.push_back(score);
    classOf.push_back(best);
    rowOf.push_back(n);
  }
  std::vector<int> keep;
  // Classes are not passed in, so overlapping boxes of different classes suppress each other as
  // well. `keep` receives indices into the four parallel vectors, which must therefore grow
  // together in the loop above.
  cv::dnn::NMSBoxes(boxes, scores, scoreThreshold_, overlapThreshold_, keep, 1.f, 0);

  const cv::Rect frameRect(0, 0, frame.width, frame.height);
  std::vector<DetectionRecord> records;
  records.reserve(keep.size());
  for (int i : keep) {
    DetectionRecord r;
    r.classIndex = classOf[i];
    r.className = names_[r.classIndex];
    r.confidence = scores[i];
    // Clipping comes after suppression, so overlaps are measured on boxes that may still reach
    // past the right or bottom edge. A box entirely outside becomes empty but keeps its record.
    r.box = boxes[i] & frameRect;
    r.colour = randomColour();
    records.push_back(std::move(r));
    // Pushed once per record, so coefficients[i] belongs to records[i]; decodeInstances depends on
    // this pairing.
    if (coefficients)
      coefficients->push_back(table.row(rowOf[i]).colRange(4 + classes, valuesPerCandidate).clone());
  }
  return records;
}

std::vector<DetectionRecord> TargetDetector::decodeInstances(const std::vector<cv::Mat>& outputs, cv::Size frame,
                                                             const LetterboxScale& scale) const {
  if (outputs.size() < 2)
    throw std::runtime_error("the detector gives no mask prototypes");
  std::vector<cv::Mat> coefficients;
  std::vector<DetectionRecord> records = decode(outputs, frame, scale, &coefficients);
  // The mask is built from the already clipped box, so its size equals the box's, as
  // paintInstances requires.
  for (std::size_t i = 0; i < records.size(); ++i)
    records[i].boxMask = buildInstanceMask(coefficients[i], outputs[1], records[i].box, scale);
  return records;
}

std::vector<DetectionRecord> TargetDetector::decodeBoxes(const std::vector<cv::Mat>& outputs, cv::Size frame,
                                                         const LetterboxScale& scale) const {
  return decode(outputs, frame, scale, nullptr);
}

std::pair<cv::Mat, cv::Mat> TargetDetector::segmentInstances(const cv::Mat& frame,
                                                             const std::vector<std::string>& classNames) {
  // Replaces whatever names were loaded before; decode takes both the class count and the record
  // names from this list.
  names_ = detectionNames();
  LetterboxScale scale;
  const cv::Mat blob = prepareDetectorInput(frame, scale);
  // Masks are computed for every surviving detection, and the class filter follows. An empty
  // `classNames` therefore yields an all-black image and an unchanged copy.
  const std::vector<DetectionRecord> all = decodeInstances(runNetwork(blob), frame.size(), scale);
  std::vector<DetectionRecord> kept;
  for (const DetectionRecord& d : all)
    if (std::find(classNames.begin(), classNames.end(), d.className) != classNames.end())
      kept.push_back(d);
  return paintInstances(frame, kept);
}

void TargetDetector::detectAndDraw(cv::Mat& frame) {
  names_ = detectionNames();
  LetterboxScale scale;
  const cv::Mat blob = prepareDetectorInput(frame, scale);
  // `scale` was filled while the blob was prepared, so that call has to come first.
  drawDetections(frame, decodeBoxes(runNetwork(blob), frame.size(), scale));
}

std::pair<std::string, float> TargetDetector::classifyFrame(const cv::Mat& frame) {
  names_ = speciesNames();
  // Padding to a square first keeps the proportions when blobFromImage resizes to a square input:
  // a 1920 x 1080 frame gets 840 black rows below it. For other input shapes the frame is
  // stretched to fit.
  const cv::Mat image = squarePadding_ && input_.width == input_.height ? squareCanvas(frame) : frame;
  const cv::Size input(roundHalfAway(input_.width), roundHalfAway(input_.height));
  net_.setInput(cv::dnn::blobFromImage(image, 1.0 / 255.0, input, cv::Scalar(), true, false, CV_32F));
  const cv::Mat out = net_.forward();
  // Bounds the index used on names_ below; fewer outputs than species are accepted.
  if (out.type() != CV_32F || out.total() == 0 || out.total() > names_.size())
    throw std::runtime_error("the classifier gives more outputs than there are species");
  const float* v = out.ptr<float>();
  std::size_t best = 0;
  for (std::size_t i = 1; i < out.total(); ++i)
    if (v[i] > v[best])
      best = i;
  // The number returned is the network's raw output, with no normalisation applied here.
  return {names_[best], v[best]};
}

bool TargetDetector::readClassNames(const std::string& path) {
  std::ifstream in(ql::common::pathFromUtf8(path));
  if (!in)
    return false;
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return that a file with CRLF line ends leaves before the newline.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // Empty lines are added too, so a name's index stays its line number, counted from 0, when the
    // list was empty before.
    names_.push_back(line);
  }
  return true;
}

}  // namespace cloudtint
