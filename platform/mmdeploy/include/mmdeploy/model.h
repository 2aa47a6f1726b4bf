/* A model folder opened by the inference runtime (our stand-in). */
#ifndef MMDEPLOY_MODEL_H
#define MMDEPLOY_MODEL_H

#include "mmdeploy/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mmdeploy_model* mmdeploy_model_t;

/* path: a folder (UTF-8) that holds deploy.json, a JSON object with
 *   "task":    the kind of network, "Segmentation" for a segmentor;
 *   "classes": the class names, one per output class;
 *   "palette": one [B, G, R] colour (0-255) per class.
 * A missing folder or file gives MMDEPLOY_E_FILE_NOT_EXIST, an unreadable or
 * malformed one MMDEPLOY_E_FAIL. */
PLATFORM_MMDEPLOY_EXPORT int mmdeploy_model_create_by_path(const char* path, mmdeploy_model_t* model);
PLATFORM_MMDEPLOY_EXPORT void mmdeploy_model_destroy(mmdeploy_model_t model);

#ifdef __cplusplus
}
#endif

#endif
