// The C++ layer of the inference runtime (our stand-in): statuses that throw,
// and results that share ownership of the array the C interface returned.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "mmdeploy/common.h"

namespace mmdeploy {

// A status of the C interface (0: success).
class PLATFORM_MMDEPLOY_EXPORT Status {
 public:
  explicit Status(int code = MMDEPLOY_SUCCESS) : code_(code) {}
  int code() const noexcept { return code_; }
  // The runtime's text for the code.
  std::string message() const;

 private:
  int code_;
};

// What StatusDomain::_do_throw_exception throws.
class PLATFORM_MMDEPLOY_EXPORT Exception : public std::runtime_error {
 public:
  explicit Exception(const Status& status);
  const Status& status() const noexcept { return status_; }

 private:
  Status status_;
};

class PLATFORM_MMDEPLOY_EXPORT StatusDomain {
 public:
  // Throws the status as mmdeploy::Exception, whose text is its message().
  [[noreturn]] static void _do_throw_exception(const Status& status);
};

namespace cxx {

// One element of a result array of the C interface. Every result made from
// the same array shares one owner of it; the last copy to go releases it.
template <typename T>
class Result_ {
 public:
  Result_(std::size_t offset, std::size_t size, std::shared_ptr<T> data)
      : offset_(offset), size_(size), data_(std::move(data)) {}

  T* get() const noexcept { return data_.get() + offset_; }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }
  // Elements in the shared array.
  std::size_t size() const noexcept { return size_; }

 private:
  std::size_t offset_;
  std::size_t size_;
  std::shared_ptr<T> data_;
};

}  // namespace cxx
}  // namespace mmdeploy
