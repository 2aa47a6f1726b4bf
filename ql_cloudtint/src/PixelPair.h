#pragma once
// A projected point's pixel: row from the top, column from the left. Pixel
// lists run parallel to lists of cloud indices.
#include <cstdint>
#include <vector>

namespace cloudtint {

struct PixelPair {
  std::int32_t row = 0;
  std::int32_t col = 0;
  bool operator==(const PixelPair& o) const { return row == o.row && col == o.col; }
};

using PixelList = std::vector<PixelPair>;
// Positions of points in the cloud list, ascending.
using SelectedIndexList = std::vector<std::int32_t>;
// Camera-frame x, y, z (metres) of each selected point, parallel to its list.
using CameraPointList = std::vector<std::vector<double>>;

}  // namespace cloudtint
