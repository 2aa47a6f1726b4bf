#pragma once
// The generator's error return: sets *error (when given) and gives false.
#include <string>

namespace ql::survey {
namespace detail {

inline bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace detail
using detail::fail;
}  // namespace ql::survey
