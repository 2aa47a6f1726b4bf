// The values of a set of variables, ordered by key. A variable is a Pose3, a
// Vector3 or an IMU bias.
#pragma once

#include <cstddef>
#include <map>
#include <variant>

#include "gtsam/ConstantBias.h"
#include "gtsam/Pose3.h"
#include "gtsam/Types.h"
#include "gtsam/ValuesExceptions.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT Values {
 public:
  // Throws ValuesKeyAlreadyExists when the key holds a value already.
  void insert(Key key, const Pose3& value);
  void insert(Key key, const Vector3& value);
  void insert(Key key, const imuBias::ConstantBias& value);

  // Throws ValuesKeyDoesNotExist for a missing key and ValuesIncorrectType
  // when the key holds a value of another type.
  template <class T>
  const T& at(Key key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) throw ValuesKeyDoesNotExist(key);
    const T* value = std::get_if<T>(&it->second);
    if (value == nullptr) throw ValuesIncorrectType(key);
    return *value;
  }

  std::size_t size() const { return values_.size(); }
  void clear() { values_.clear(); }

 private:
  friend struct detail::Access;
  using Entry = std::variant<Pose3, Vector3, imuBias::ConstantBias>;
  std::map<Key, Entry> values_;
};

}  // namespace gtsam
