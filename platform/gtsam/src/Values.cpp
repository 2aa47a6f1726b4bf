/*
 * Stores values of three types under integer keys, one value per key. Each insert overload builds
 * an Entry tagged with its argument's type and throws when the key is taken; the exception
 * constructors share one helper that puts the key into the message.
 */
#include "gtsam/Values.h"

#include <string>

namespace gtsam {

namespace {
std::string keyText(Key key) { return "key " + std::to_string(key); }
}  // namespace

ValuesKeyAlreadyExists::ValuesKeyAlreadyExists(Key key)
    : std::invalid_argument("Values: " + keyText(key) + " already exists") {}

ValuesKeyDoesNotExist::ValuesKeyDoesNotExist(Key key)
    : std::out_of_range("Values: " + keyText(key) + " does not exist") {}

ValuesIncorrectType::ValuesIncorrectType(Key key)
    : std::invalid_argument("Values: " + keyText(key) + " holds a value of another type") {}

void Values::insert(Key key, const Pose3& value) {
  // emplace leaves an existing entry as it is, whatever its type, so a refused insert changes
  // nothing.
  if (!values_.emplace(key, Entry(std::in_place_type<Pose3>, value)).second) throw ValuesKeyAlreadyExists(key);
}

void Values::insert(Key key, const Vector3& value) {
  if (!values_.emplace(key, Entry(std::in_place_type<Vector3>, value)).second) throw ValuesKeyAlreadyExists(key);
}

void Values::insert(Key key, const imuBias::ConstantBias& value) {
  if (!values_.emplace(key, Entry(std::in_place_type<imuBias::ConstantBias>, value)).second)
    throw ValuesKeyAlreadyExists(key);
}

}  // namespace gtsam
