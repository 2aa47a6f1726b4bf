// The errors of a Values lookup or insertion; the message names the key.
#pragma once

#include <stdexcept>

#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT ValuesKeyAlreadyExists : public std::invalid_argument {
 public:
  explicit ValuesKeyAlreadyExists(Key key);
};

class PLATFORM_GTSAM_EXPORT ValuesKeyDoesNotExist : public std::out_of_range {
 public:
  explicit ValuesKeyDoesNotExist(Key key);
};

class PLATFORM_GTSAM_EXPORT ValuesIncorrectType : public std::invalid_argument {
 public:
  explicit ValuesIncorrectType(Key key);
};

}  // namespace gtsam
