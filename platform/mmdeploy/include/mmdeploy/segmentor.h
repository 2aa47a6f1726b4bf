/* Semantic segmentation by the inference runtime (our stand-in). The stand-in
 * network gives each pixel the class whose palette colour is nearest to the
 * pixel's colour; a grey pixel is compared with the palette's grey levels. */
#ifndef MMDEPLOY_SEGMENTOR_H
#define MMDEPLOY_SEGMENTOR_H

#include "mmdeploy/common.h"
#include "mmdeploy/model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The segmentation of one image. */
typedef struct mmdeploy_segmentation_t {
  int height;
  int width;
  int classes;  /* number of classes of the network */
  int* mask;    /* height * width class indices, row by row */
  float* score; /* height * width confidences of the mask's classes, in [0, 1] */
} mmdeploy_segmentation_t;

typedef struct mmdeploy_segmentor* mmdeploy_segmentor_t;

/* The segmentor keeps copies of what it needs of the model and the context,
 * which may be destroyed after. A model of another task than "Segmentation"
 * gives MMDEPLOY_E_NOT_SUPPORTED, a context without a device
 * MMDEPLOY_E_INVALID_ARG. */
PLATFORM_MMDEPLOY_EXPORT int mmdeploy_segmentor_create_v2(mmdeploy_model_t model, mmdeploy_context_t context,
                                                          mmdeploy_segmentor_t* segmentor);
/* Segments mat_count images into a new array of mat_count results, to be
 * released with mmdeploy_segmentor_release_result. Formats: BGR, BGRA,
 * GRAYSCALE; types: UINT8, FLOAT; host memory only (others: not supported). */
PLATFORM_MMDEPLOY_EXPORT int mmdeploy_segmentor_apply(mmdeploy_segmentor_t segmentor, const mmdeploy_mat_t* mats,
                                                      int mat_count, mmdeploy_segmentation_t** results);
PLATFORM_MMDEPLOY_EXPORT void mmdeploy_segmentor_release_result(mmdeploy_segmentation_t* results, int count);
PLATFORM_MMDEPLOY_EXPORT void mmdeploy_segmentor_destroy(mmdeploy_segmentor_t segmentor);

#ifdef __cplusplus
}
#endif

#endif
