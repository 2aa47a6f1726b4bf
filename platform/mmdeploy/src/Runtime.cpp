// Models, devices, contexts and statuses of the stand-in runtime. No C
// function lets an exception out: a failed allocation becomes
// MMDEPLOY_E_OUT_OF_MEMORY.
#include <new>
#include <string>

#include "RuntimeState.h"
#include "common/Utf8Path.h"
#include "mmdeploy/common.hpp"
#include "mmdeploy/model.h"

namespace mmdeploy {
namespace standin {
// Raised after a successful create or apply and lowered when a non-null handle or result array is
// released. Atomic, because calls on different threads share it.
std::atomic<int> liveObjectCount{0};
}  // namespace standin

std::string Status::message() const {
  switch (code_) {
    case MMDEPLOY_SUCCESS: return "success";
    case MMDEPLOY_E_INVALID_ARG: return "invalid argument";
    case MMDEPLOY_E_NOT_SUPPORTED: return "not supported";
    case MMDEPLOY_E_OUT_OF_RANGE: return "out of range";
    case MMDEPLOY_E_OUT_OF_MEMORY: return "out of memory";
    case MMDEPLOY_E_FILE_NOT_EXIST: return "file does not exist";
    case MMDEPLOY_E_FAIL: return "failed";
    // MMDEPLOY_STATUS_NEXT has no case of its own, so it reads "unknown error (7)".
    default: return "unknown error (" + std::to_string(code_) + ")";
  }
}

// The text goes to the base class for what(), while the copied status keeps the code for callers
// that branch on it.
Exception::Exception(const Status& status) : std::runtime_error(status.message()), status_(status) {}

void StatusDomain::_do_throw_exception(const Status& status) { throw Exception(status); }

}  // namespace mmdeploy

using mmdeploy::standin::liveObjectCount;

extern "C" {

// The caller's handle is written only on success; on an error it keeps its old value.
int mmdeploy_model_create_by_path(const char* path, mmdeploy_model_t* model) {
  if (!path || !model) return MMDEPLOY_E_INVALID_ARG;
  try {
    mmdeploy::standin::ModelInfo info;
    const int status = mmdeploy::standin::readDeployFolder(ql::common::pathFromUtf8(path), info);
    if (status != MMDEPLOY_SUCCESS) return status;
    *model = new mmdeploy_model{std::move(info)};
  } catch (const std::bad_alloc&) {
    // Must be caught ahead of std::exception, its base class, or running out of memory would be
    // reported as MMDEPLOY_E_FAIL.
    return MMDEPLOY_E_OUT_OF_MEMORY;
  } catch (const std::exception&) {
    return MMDEPLOY_E_FAIL;  // the file system refused the path
  }
  ++liveObjectCount;
  return MMDEPLOY_SUCCESS;
}

void mmdeploy_model_destroy(mmdeploy_model_t model) {
  // Deleting null would be harmless, but the count would drop for an object that never existed.
  if (!model) return;
  delete model;
  --liveObjectCount;
}

int mmdeploy_device_create(const char* device_name, int device_id, mmdeploy_device_t* device) {
  if (!device_name || !device) return MMDEPLOY_E_INVALID_ARG;
  // The match is exact, so "CPU" is refused. The name is judged before the id: an unknown name
  // with id 3 gives MMDEPLOY_E_NOT_SUPPORTED, "cpu" with id 3 MMDEPLOY_E_OUT_OF_RANGE.
  if (std::string(device_name) != "cpu") return MMDEPLOY_E_NOT_SUPPORTED;
  if (device_id != 0) return MMDEPLOY_E_OUT_OF_RANGE;  // one CPU device
  try {
    *device = new mmdeploy_device{device_name, device_id};
  } catch (const std::bad_alloc&) {
    return MMDEPLOY_E_OUT_OF_MEMORY;
  }
  ++liveObjectCount;
  return MMDEPLOY_SUCCESS;
}

void mmdeploy_device_destroy(mmdeploy_device_t device) {
  if (!device) return;
  delete device;
  --liveObjectCount;
}

int mmdeploy_context_create(mmdeploy_context_t* context) {
  if (!context) return MMDEPLOY_E_INVALID_ARG;
  try {
    *context = new mmdeploy_context{};
  } catch (const std::bad_alloc&) {
    return MMDEPLOY_E_OUT_OF_MEMORY;
  }
  ++liveObjectCount;
  return MMDEPLOY_SUCCESS;
}

int mmdeploy_context_add(mmdeploy_context_t context, mmdeploy_context_type_t type, const char* /*name*/,
                         const void* object) {
  if (!context || !object) return MMDEPLOY_E_INVALID_ARG;
  // Must precede the cast below, which is valid only for a device.
  if (type != MMDEPLOY_TYPE_DEVICE) return MMDEPLOY_E_NOT_SUPPORTED;
  try {
    // object is the device handle itself, not the address of a handle variable. A second device
    // replaces the first.
    context->device = *static_cast<const mmdeploy_device*>(object);
  } catch (const std::bad_alloc&) {
    return MMDEPLOY_E_OUT_OF_MEMORY;
  }
  // Set only after the copy succeeded, since mmdeploy_segmentor_create_v2 relies on it to know
  // that device is filled.
  context->hasDevice = true;
  return MMDEPLOY_SUCCESS;
}

void mmdeploy_context_destroy(mmdeploy_context_t context) {
  if (!context) return;
  delete context;
  --liveObjectCount;
}

}  // extern "C"
