// The stand-in segmentation network: nearest palette colour per pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "RuntimeState.h"
#include "mmdeploy/segmentor.h"
#include "mmdeploy/segmentor.hpp"
#include "mmdeploy/testing.hpp"

namespace {

using mmdeploy::standin::liveObjectCount;

std::atomic<int> segApplyCalls{0};
std::atomic<int> segReleaseCalls{0};
std::atomic<int> segLastReleaseCount{0};
// Guards segLastMat and segLastApplyCount, which are written together; the plain counters are
// atomic and need no lock.
std::mutex segRecordMutex;
// A copy of the descriptor only: data still points at the caller's pixels, which may be gone by
// the time a test reads it.
mmdeploy_mat_t segLastMat{};
int segLastApplyCount = 0;

// Largest colour distance between two BGR pixels of 0-255 levels.
const float kMaxColourDistance = 255.0f * std::sqrt(3.0f);

// Returns 0 for a format the network does not take, which checkMat turns into
// MMDEPLOY_E_NOT_SUPPORTED.
int expectedChannels(mmdeploy_pixel_format_t format) {
  switch (format) {
    case MMDEPLOY_PIXEL_FORMAT_BGR: return 3;
    case MMDEPLOY_PIXEL_FORMAT_BGRA: return 4;
    case MMDEPLOY_PIXEL_FORMAT_GRAYSCALE: return 1;
    default: return 0;
  }
}

// Tells unsupported input from inconsistent input: NV12 is not supported whatever its channel
// count, while BGR with 4 channels is an invalid argument. segmentImage relies on these checks and
// makes none itself.
int checkMat(const mmdeploy_mat_t& mat) {
  if (!mat.data || mat.height <= 0 || mat.width <= 0) return MMDEPLOY_E_INVALID_ARG;
  const int channels = expectedChannels(mat.format);
  if (channels == 0) return MMDEPLOY_E_NOT_SUPPORTED;
  if (mat.type != MMDEPLOY_DATA_TYPE_UINT8 && mat.type != MMDEPLOY_DATA_TYPE_FLOAT) return MMDEPLOY_E_NOT_SUPPORTED;
  if (mat.device) return MMDEPLOY_E_NOT_SUPPORTED;  // host memory only
  if (mat.channel != channels) return MMDEPLOY_E_INVALID_ARG;
  return MMDEPLOY_SUCCESS;
}

// index counts elements, not bytes, so the same index works for both types.
float level(const mmdeploy_mat_t& mat, std::size_t index) {
  if (mat.type == MMDEPLOY_DATA_TYPE_FLOAT) return reinterpret_cast<const float*>(mat.data)[index];
  return mat.data[index];
}

// Fills the mask and score of one image. Ties go to the lower class.
void segmentImage(const mmdeploy_segmentor& seg, const mmdeploy_mat_t& mat, int* mask, float* score) {
  const std::size_t pixels = static_cast<std::size_t>(mat.height) * static_cast<std::size_t>(mat.width);
  // parseDeployText guarantees at least one class and one colour per class, so class 0 exists and
  // the palette size equals the class count.
  const std::size_t classes = seg.info.palette.size();
  const auto& palette = seg.info.palette;
  if (mat.format == MMDEPLOY_PIXEL_FORMAT_GRAYSCALE) {
    // The palette's grey levels, with the weights of the usual BGR-to-grey conversion.
    std::vector<float> grey(classes);
    // The weights add up to 1, so grey stays on the 0-255 scale: pure red [0, 0, 255] gives 0.299
    // * 255, about 76.2.
    for (std::size_t k = 0; k < classes; ++k)
      grey[k] = 0.114f * palette[k][0] + 0.587f * palette[k][1] + 0.299f * palette[k][2];
    for (std::size_t i = 0; i < pixels; ++i) {
      const float v = level(mat, i);
      std::size_t best = 0;
      float bestDistance = std::numeric_limits<float>::infinity();
      for (std::size_t k = 0; k < classes; ++k) {
        const float d = std::fabs(v - grey[k]);
        // Strictly less keeps the lower class on a tie. A NaN or infinite pixel never passes this
        // test, so it keeps class 0 and an infinite distance.
        if (d < bestDistance) {
          bestDistance = d;
          best = k;
        }
      }
      mask[i] = static_cast<int>(best);
      // With a distance of 51 the score is 1 - 51 / 255 = 0.8. The clamp serves float pixels
      // outside 0-255; a distance still infinite scores 0.
      score[i] = std::isfinite(bestDistance) ? std::clamp(1.0f - bestDistance / 255.0f, 0.0f, 1.0f) : 0.0f;
    }
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(mat.channel);  // alpha, if any, is not looked at
  for (std::size_t i = 0; i < pixels; ++i) {
    const float b = level(mat, i * stride), g = level(mat, i * stride + 1), r = level(mat, i * stride + 2);
    std::size_t best = 0;
    float bestSquared = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < classes; ++k) {
      const float db = b - palette[k][0], dg = g - palette[k][1], dr = r - palette[k][2];
      // Squared distances rank the classes as true ones do, so the root is taken only once, for
      // the winner.
      const float d2 = db * db + dg * dg + dr * dr;
      if (d2 < bestSquared) {
        bestSquared = d2;
        best = k;
      }
    }
    mask[i] = static_cast<int>(best);
    // A pure red pixel whose nearest colour is black lies 255 away out of about 441.7, which
    // scores about 0.42.
    score[i] = std::isfinite(bestSquared)
                   ? std::clamp(1.0f - std::sqrt(bestSquared) / kMaxColourDistance, 0.0f, 1.0f)
                   : 0.0f;
  }
}

// Entries not yet filled hold null pointers, which delete[] ignores, so this also cleans up a
// half-built array. count must be the number of images the array was made for.
void freeResults(mmdeploy_segmentation_t* results, int count) {
  for (int i = 0; i < count; ++i) {
    delete[] results[i].mask;
    delete[] results[i].score;
  }
  delete[] results;
}

}  // namespace

extern "C" {

int mmdeploy_segmentor_create_v2(mmdeploy_model_t model, mmdeploy_context_t context,
                                 mmdeploy_segmentor_t* segmentor) {
  if (!model || !context || !segmentor) return MMDEPLOY_E_INVALID_ARG;
  if (model->info.task != "Segmentation") return MMDEPLOY_E_NOT_SUPPORTED;
  if (!context->hasDevice) return MMDEPLOY_E_INVALID_ARG;
  try {
    *segmentor = new mmdeploy_segmentor{model->info, context->device};
  } catch (const std::bad_alloc&) {
    return MMDEPLOY_E_OUT_OF_MEMORY;
  }
  ++liveObjectCount;
  return MMDEPLOY_SUCCESS;
}

int mmdeploy_segmentor_apply(mmdeploy_segmentor_t segmentor, const mmdeploy_mat_t* mats, int mat_count,
                             mmdeploy_segmentation_t** results) {
  ++segApplyCalls;
  // Recorded before the arguments are checked, so a refused call shows up too. A null array or a
  // count below 1 leaves the previous record in place.
  if (mats && mat_count > 0) {
    const std::lock_guard<std::mutex> lock(segRecordMutex);
    segLastMat = mats[0];
    segLastApplyCount = mat_count;
  }
  if (!segmentor || !mats || mat_count <= 0 || !results) return MMDEPLOY_E_INVALID_ARG;
  // All images are checked before anything is allocated, so one bad image refuses the whole batch
  // and leaves *results untouched.
  for (int i = 0; i < mat_count; ++i) {
    const int status = checkMat(mats[i]);
    if (status != MMDEPLOY_SUCCESS) return status;
  }
  mmdeploy_segmentation_t* out = nullptr;
  try {
    // The parentheses zero every entry; freeResults depends on that if a later allocation fails.
    out = new mmdeploy_segmentation_t[mat_count]();
    for (int i = 0; i < mat_count; ++i) {
      // Widened before multiplying, since the product of two ints can overflow: 65536 * 65536 is
      // 2^32.
      const std::size_t pixels = static_cast<std::size_t>(mats[i].height) * static_cast<std::size_t>(mats[i].width);
      out[i].height = mats[i].height;
      out[i].width = mats[i].width;
      out[i].classes = static_cast<int>(segmentor->info.classes.size());
      // Stored in out straight away, so the mask is released if allocating the score throws.
      out[i].mask = new int[pixels];
      out[i].score = new float[pixels];
      segmentImage(*segmentor, mats[i], out[i].mask, out[i].score);
    }
  } catch (const std::bad_alloc&) {
    if (out) freeResults(out, mat_count);
    return MMDEPLOY_E_OUT_OF_MEMORY;
  }
  // One for the whole array, however many images it covers; mmdeploy_segmentor_release_result
  // takes one off again.
  ++liveObjectCount;
  *results = out;
  return MMDEPLOY_SUCCESS;
}

void mmdeploy_segmentor_release_result(mmdeploy_segmentation_t* results, int count) {
  if (!results) return;
  ++segReleaseCalls;
  // Kept so that a test can compare it with the count given to apply.
  segLastReleaseCount = count;
  freeResults(results, count);
  --liveObjectCount;
}

void mmdeploy_segmentor_destroy(mmdeploy_segmentor_t segmentor) {
  if (!segmentor) return;
  delete segmentor;
  --liveObjectCount;
}

}  // extern "C"

namespace mmdeploy {
namespace cxx {

// An owner that never received a handle holds null, which the destroy function ignores.
Segmentor::~Segmentor() { mmdeploy_segmentor_destroy(handle_); }

}  // namespace cxx

namespace testing {

int applyCalls() { return segApplyCalls; }

mmdeploy_mat_t lastMat() {
  // The lock keeps the fields of the copy from one call. lastApplyCount locks separately, so the
  // two agree only if no apply runs in between.
  const std::lock_guard<std::mutex> lock(segRecordMutex);
  return segLastMat;
}

int lastApplyCount() {
  const std::lock_guard<std::mutex> lock(segRecordMutex);
  return segLastApplyCount;
}

int releaseCalls() { return segReleaseCalls; }
int lastReleaseCount() { return segLastReleaseCount; }
int liveObjects() { return liveObjectCount; }

void reset() {
  segApplyCalls = 0;
  segReleaseCalls = 0;
  segLastReleaseCount = 0;
  // Taken after the counters are cleared, so reset is not a single step; call it while no other
  // thread uses the runtime.
  const std::lock_guard<std::mutex> lock(segRecordMutex);
  segLastMat = mmdeploy_mat_t{};
  segLastApplyCount = 0;
}

}  // namespace testing
}  // namespace mmdeploy
