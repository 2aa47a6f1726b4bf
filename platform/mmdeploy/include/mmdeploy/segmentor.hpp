// The runtime's segmentor handle in a C++ owner (our stand-in).
#pragma once

#include "mmdeploy/common.hpp"
#include "mmdeploy/segmentor.h"

namespace mmdeploy {
namespace cxx {

// Owns one segmentor handle and destroys it with the object. Made empty, it
// receives the handle that mmdeploy_segmentor_create_v2 writes into handle().
class PLATFORM_MMDEPLOY_EXPORT Segmentor {
 public:
  Segmentor() = default;
  explicit Segmentor(mmdeploy_segmentor_t handle) noexcept : handle_(handle) {}
  ~Segmentor();
  Segmentor(const Segmentor&) = delete;
  Segmentor& operator=(const Segmentor&) = delete;

  mmdeploy_segmentor_t& handle() noexcept { return handle_; }
  mmdeploy_segmentor_t handle() const noexcept { return handle_; }
  operator mmdeploy_segmentor_t() const noexcept { return handle_; }

 private:
  mmdeploy_segmentor_t handle_ = nullptr;
};

}  // namespace cxx
}  // namespace mmdeploy
