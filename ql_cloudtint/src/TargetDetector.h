#pragma once
// The detector behind callYOLOInference: letterboxing, the network pass, the
// decoding of candidates and instance masks, painting, drawing and
// classification. Frames are 8-bit BGR images.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <utility>
#include <vector>

namespace cloudtint {

// Horizontal and vertical scale, left and top padding (network-input pixels)
// of a letterboxed frame.
struct LetterboxScale {
  double sx = 1.0;
  double sy = 1.0;
  double left = 0.0;
  double top = 0.0;
};

struct DetectionRecord {
  int classIndex = 0;      // into the working names
  std::string className;   // the working name at classIndex
  float confidence = 0.f;  // best class score
  cv::Scalar colour;       // each channel 100..255, drawn at random
  cv::Rect box;            // frame pixels, clipped to the frame
  cv::Mat boxMask;         // 8-bit, the box's size, 255 on the object (instances only)
};

// The 80 object classes of the detector, "person" (0) to "toothbrush" (79).
const std::vector<std::string>& detectionNames();
// The 23 tree species of the classifier.
const std::vector<std::string>& speciesNames();

// The frame scaled by min(W / cols, H / rows) (single precision) to fit
// `input` and padded with (114, 114, 114) to its size, the odd half pixel at
// the bottom or on the right. `scale` receives the factor twice and the left
// and top padding.
cv::Mat letterboxFrame(const cv::Mat& frame, cv::Size input, LetterboxScale& scale);

// A black square of side max(cols, rows) with the frame in its top-left corner.
cv::Mat squareCanvas(const cv::Mat& frame);

// The 8-bit mask of one instance inside its clipped `box`: the prototype
// cells under the box combined with `coefficients` (1 x 32), the logistic,
// enlarged to the box's neighbourhood, cut at 0.45.
cv::Mat buildInstanceMask(const cv::Mat& coefficients, const cv::Mat& prototypes, const cv::Rect& box,
                          const LetterboxScale& scale);

// (black image with the detections' masks white, frame copy with them white).
std::pair<cv::Mat, cv::Mat> paintInstances(const cv::Mat& frame, const std::vector<DetectionRecord>& detections);

// "name 0.87": the name, a blank and the first four characters of "%f".
std::string detectionLabel(const std::string& name, float confidence);

// Boxes and labels drawn into `frame`, then blended half and half with the
// undrawn frame, plus 1.
void drawDetections(cv::Mat& frame, const std::vector<DetectionRecord>& detections);

class TargetDetector {
 public:
  TargetDetector(cv::dnn::Net net, cv::Size input = cv::Size(640, 640));

  // Letterboxed blob, 1 x 3 x H x W, RGB scaled by 1/255.
  cv::Mat prepareDetectorInput(const cv::Mat& frame, LetterboxScale& scale) const;
  // Outputs of all unconnected output layers, in the network's order.
  std::vector<cv::Mat> runNetwork(const cv::Mat& blob);
  // Candidates above 0.45 after class-agnostic suppression, with their
  // instance masks (outputs: candidate table, mask prototypes).
  std::vector<DetectionRecord> decodeInstances(const std::vector<cv::Mat>& outputs, cv::Size frame,
                                               const LetterboxScale& scale) const;
  // The same without masks; only the candidate table is read.
  std::vector<DetectionRecord> decodeBoxes(const std::vector<cv::Mat>& outputs, cv::Size frame,
                                           const LetterboxScale& scale) const;

  // Task 0: (black image, frame copy) with the detections of `classNames` white.
  std::pair<cv::Mat, cv::Mat> segmentInstances(const cv::Mat& frame, const std::vector<std::string>& classNames);
  // Task 3: all detections drawn into `frame`.
  void detectAndDraw(cv::Mat& frame);
  // Tasks 2 and 4+: the species with the largest output, and that output.
  std::pair<std::string, float> classifyFrame(const cv::Mat& frame);
  // Appends the lines of a text file to the working names; false when the
  // file does not open.
  bool readClassNames(const std::string& path);

  const std::vector<std::string>& workingNames() const { return names_; }

 private:
  std::vector<DetectionRecord> decode(const std::vector<cv::Mat>& outputs, cv::Size frame,
                                      const LetterboxScale& scale, std::vector<cv::Mat>* coefficients) const;

  cv::dnn::Net net_;
  std::vector<std::string> names_;
  cv::Size2f input_;
  bool squarePadding_ = true;
  float scoreThreshold_ = 0.45f;
  float overlapThreshold_ = 0.5f;
};

}  // namespace cloudtint
