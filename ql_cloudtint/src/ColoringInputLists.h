#pragma once
// The two in-memory lists of a colouring run: the cloud as ColoringPoint
// records read from a LAS file, and the trajectory list of the container's
// trajectory-info sub-pack.
#include <string>
#include <vector>

#include "ql_cloudtint/ColoringPoint.h"

class Trajectory_info_qldata_pack;

namespace cloudtint {

// Entry 0: [base time]; entry k >= 1: [t, x, y, z, qw, qx, qy, qz] of row k.
using TrajectoryList = std::vector<std::vector<double>>;

// Reads every point of the uncompressed LAS file at `path` (LAS 1.0-1.4, any
// point format) into `points`, in file order: coordinates X * scale + offset,
// the low 5 bits of the class, colour 0 where the format has none, colour flag
// 0. False with the reason in *error (when given) for a file that cannot be
// opened, is not LAS, is compressed or ends before its points do; `points` is
// then left empty. A file without points gives true and an empty list.
bool loadColoringPoints(std::wstring path, std::vector<ColoringPoint>& points, std::string* error = nullptr);

// Sets the colour of every record (one parallel loop, static schedule).
void setAllPointColors(std::vector<ColoringPoint>& points, std::int32_t red, std::int32_t green, std::int32_t blue);

// The trajectory list of the sub-pack; the base time is converted to double as
// an unsigned value, and the quaternion put w first.
TrajectoryList buildTrajectoryList(const Trajectory_info_qldata_pack& trajectory);

}  // namespace cloudtint
