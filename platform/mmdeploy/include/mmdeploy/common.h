/* Status codes, handles and the image record of the inference runtime's C
 * interface (our stand-in). Every function returns an int status, 0 on
 * success. */
#ifndef MMDEPLOY_COMMON_H
#define MMDEPLOY_COMMON_H

#include <stdint.h>

#include "platform_mmdeploy_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum mmdeploy_status_t {
  MMDEPLOY_SUCCESS = 0,
  MMDEPLOY_E_INVALID_ARG = 1,
  MMDEPLOY_E_NOT_SUPPORTED = 2,
  MMDEPLOY_E_OUT_OF_RANGE = 3,
  MMDEPLOY_E_OUT_OF_MEMORY = 4,
  MMDEPLOY_E_FILE_NOT_EXIST = 5,
  /* A file that exists but cannot be read or does not parse. */
  MMDEPLOY_E_FAIL = 6,
  MMDEPLOY_STATUS_NEXT = 7
} mmdeploy_status_t;

typedef enum mmdeploy_pixel_format_t {
  MMDEPLOY_PIXEL_FORMAT_BGR = 0,
  MMDEPLOY_PIXEL_FORMAT_RGB = 1,
  MMDEPLOY_PIXEL_FORMAT_GRAYSCALE = 2,
  MMDEPLOY_PIXEL_FORMAT_NV12 = 3,
  MMDEPLOY_PIXEL_FORMAT_NV21 = 4,
  MMDEPLOY_PIXEL_FORMAT_BGRA = 5
} mmdeploy_pixel_format_t;

typedef enum mmdeploy_data_type_t {
  MMDEPLOY_DATA_TYPE_FLOAT = 0,
  MMDEPLOY_DATA_TYPE_HALF = 1,
  MMDEPLOY_DATA_TYPE_UINT8 = 2,
  MMDEPLOY_DATA_TYPE_INT32 = 3
} mmdeploy_data_type_t;

/* What mmdeploy_context_add adds. */
typedef enum mmdeploy_context_type_t {
  MMDEPLOY_TYPE_DEVICE = 0,
  MMDEPLOY_TYPE_STREAM = 1,
  MMDEPLOY_TYPE_MODEL = 2
} mmdeploy_context_type_t;

typedef struct mmdeploy_device* mmdeploy_device_t;
typedef struct mmdeploy_context* mmdeploy_context_t;

/* An image in host memory, rows packed one after another without padding:
 * height * width * channel elements of the given type. Float pixels are on
 * the same 0-255 scale as 8-bit ones. */
typedef struct mmdeploy_mat_t {
  uint8_t* data;
  int height;
  int width;
  int channel;
  mmdeploy_pixel_format_t format;
  mmdeploy_data_type_t type;
  mmdeploy_device_t device; /* null: host memory */
} mmdeploy_mat_t;

/* Only the name "cpu" is supported. */
PLATFORM_MMDEPLOY_EXPORT int mmdeploy_device_create(const char* device_name, int device_id,
                                                    mmdeploy_device_t* device);
PLATFORM_MMDEPLOY_EXPORT void mmdeploy_device_destroy(mmdeploy_device_t device);

PLATFORM_MMDEPLOY_EXPORT int mmdeploy_context_create(mmdeploy_context_t* context);
/* Adds a copy of what object points at; the object may be destroyed after.
 * Only MMDEPLOY_TYPE_DEVICE (object: a mmdeploy_device_t) is supported. */
PLATFORM_MMDEPLOY_EXPORT int mmdeploy_context_add(mmdeploy_context_t context, mmdeploy_context_type_t type,
                                                  const char* name, const void* object);
PLATFORM_MMDEPLOY_EXPORT void mmdeploy_context_destroy(mmdeploy_context_t context);

#ifdef __cplusplus
}
#endif

#endif
