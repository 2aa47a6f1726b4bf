#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "QLX_LabelAlg_export.h"
#include "mmdeploy/common.hpp"
#include "mmdeploy/segmentor.hpp"

// Segments camera images with the road-scene segmentation network, run on
// the CPU by the inference runtime from the model folder
// <resourceSharePath()>//modelfile//segformer. A plain class, outside the
// point-cloud classifier interface. Every failure of the runtime, and an
// image it cannot take, is thrown as the runtime's status
// (mmdeploy::Exception, through mmdeploy::StatusDomain::_do_throw_exception);
// nothing acquired before a failure is kept.
class QLX_LABELALG_EXPORT ClasssificationAlgSemformer {
 public:
  // The 19 classes of the network's output, by class index.
  std::vector<std::string> class_names;
  // Empty after every constructor; nothing reads it.
  std::string text;

  ClasssificationAlgSemformer();
  // Keeps nothing of the text: the same object as the default constructor.
  explicit ClasssificationAlgSemformer(std::string text);
  ClasssificationAlgSemformer(const ClasssificationAlgSemformer&) = default;
  ClasssificationAlgSemformer& operator=(const ClasssificationAlgSemformer&) = default;
  // The source is left with an empty table and an empty text.
  ClasssificationAlgSemformer(ClasssificationAlgSemformer&& other) noexcept;
  ClasssificationAlgSemformer& operator=(ClasssificationAlgSemformer&& other) noexcept;
  ~ClasssificationAlgSemformer() = default;

  // A new segmentor of the network, owned by the caller (delete it after the
  // last imageProcess). Reads no member.
  mmdeploy::cxx::Segmentor* loadSegmentor();

  // The segmentation of one image: 1, 3 or 4 channels (grey, BGR, BGRA) of
  // 8-bit unsigned or 32-bit float elements (0-255 levels); anything else is
  // refused with status 2 (not supported) before the runtime sees it. The
  // result shares the runtime's result array with its copies and stays valid
  // after the segmentor is deleted. Reads no member.
  mmdeploy::cxx::Result_<mmdeploy_segmentation_t> imageProcess(cv::Mat image, mmdeploy::cxx::Segmentor* segmentor);
};
