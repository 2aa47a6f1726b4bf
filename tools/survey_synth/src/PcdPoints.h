#pragma once
// The x, y, z of every point of a PCD file's bytes (DATA ascii, binary or
// binary_compressed), read without trusting any count of its header: the
// point count, field sizes and compressed lengths are checked against the
// bytes the file holds before anything is allocated or copied.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

namespace ql::survey::detail {

// Points whose x, y or z is not finite are left out. nullopt and *error
// (what is wrong, without the file name) for a header that is incomplete or
// inconsistent, a cloud without x/y/z fields or data that do not hold the
// points the header declares.
std::optional<std::vector<Eigen::Vector3d>> readPcdPoints(std::string_view bytes, std::string* error);

}  // namespace ql::survey::detail
