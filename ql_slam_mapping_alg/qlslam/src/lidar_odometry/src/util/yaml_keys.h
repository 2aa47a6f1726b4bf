#pragma once
// Reading keys of a YAML mapping. The errors are yaml-cpp's own exception
// types with the key in their message, so that a failed load says which key
// was missing or did not convert.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ql::qlslam_mapper {

// The value of a key that must be there: YAML::KeyNotFound ("key not found:
// <key>") when it is absent, YAML::RepresentationException ("bad conversion:
// <key>") when it does not convert to T. A null value reads as the text
// "null" for a string and fails for a number.
template <typename T>
T requiredValue(const YAML::Node& map, const std::string& key) {
  const YAML::Node value = map[key];
  if (!value.IsDefined()) throw YAML::KeyNotFound(YAML::Mark::null_mark(), key);
  try {
    return value.as<T>();
  } catch (const YAML::BadConversion&) {
    throw YAML::RepresentationException(value.Mark(), "bad conversion: " + key);
  }
}

// The value of a key, or fallback when the key is absent or does not convert.
template <typename T>
T valueOr(const YAML::Node& map, const std::string& key, const T& fallback) {
  const YAML::Node value = map[key];
  if (!value.IsDefined()) return fallback;
  return value.as<T>(fallback);
}

// A required list of numbers holding at least min_count of them; a shorter
// list fails like a value that does not convert, naming the key, since the
// values derived from it need that many.
inline std::vector<double> requiredNumbers(const YAML::Node& map, const std::string& key, std::size_t min_count) {
  std::vector<double> numbers = requiredValue<std::vector<double>>(map, key);
  if (numbers.size() < min_count)
    throw YAML::RepresentationException(map[key].Mark(), "bad conversion: " + key + " holds " + std::to_string(numbers.size()) +
                                                             " numbers, at least " + std::to_string(min_count) + " needed");
  return numbers;
}

}  // namespace ql::qlslam_mapper
