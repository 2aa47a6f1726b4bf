#pragma once
// Internal operations of Qldata_sub_trans_wrapper: the trajectory LAS file
// operations, the rotation arithmetic of the row converters and the rewrite
// of the trajectory parts of a container through a work folder. Exported
// only so that the library's tests reach them.
#include <Eigen/Geometry>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "qldata_codec/Point_qldata_cell.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "qldata_codec_export.h"

class Qldata_sub_trans_wrapper;

namespace ql::qldata_codec {

// The data of a trajectory LAS part outside a sub-pack. Bounds are taken over
// the stored, offset-relative coordinates.
struct Tra_las_frame {
  double offset_x = 0, offset_y = 0, offset_z = 0;
  double scale_x = 0.0001, scale_y = 0.0001, scale_z = 0.0001;
  double min_x = 0, min_y = 0, min_z = 0;
  double max_x = 0, max_y = 0, max_z = 0;
};
struct Tra_las_content : Tra_las_frame {
  std::deque<Point_qldata_cell> dq_point_cell;
};

// The integer a LAS writer stores for a coordinate `relative` to `offset`:
// relative / scale truncated toward zero to 32 bits, except that a quotient
// within rounding noise of an integer (1e-6 of a unit, more for coordinates
// so large that reading them back misses the grid by more) is that integer,
// so that reading and writing a file again stores the same integers.
std::int32_t lasGridInteger(double relative, double offset, double scale);

QLDATA_CODEC_EXPORT void flush_tra_las_content_bounds(Tra_las_content& content);
// Appends the points of a LAS file (relative to its offsets); a missing path
// yields nothing, a failed point read stops there. True when every point was
// read (the bounds are then refreshed).
QLDATA_CODEC_EXPORT bool get_tra_las_content(Tra_las_content& content, const std::wstring& path);
// Writes LAS 1.2, point format 3, with the frame's offsets, scales and
// bounds; the file appears only when written whole. The one trajectory LAS
// writer of the library (the sub-pack writes through it too).
bool write_tra_las_points(const std::deque<Point_qldata_cell>& points, const Tra_las_frame& frame,
                          const std::wstring& path);
QLDATA_CODEC_EXPORT void write_tra_las_file(const Tra_las_content& content, const std::wstring& path);
// A's points, then B's with their GPS time + time_shift, written with A's
// offsets and scales; nothing when either holds no point.
QLDATA_CODEC_EXPORT void merge_tra_las_files(const std::wstring& out, const std::wstring& a, const std::wstring& b,
                                             double time_shift);
// A copy of `source` with every point mapped through T. The offsets are
// `offset_request` when any of its values is a number, else the source's; the
// scales are the source's. The destination appears only when written whole.
QLDATA_CODEC_EXPORT void trans_tra_las_points(const std::wstring& destination, const std::wstring& source,
                                              const Eigen::Affine3d& T, const Eigen::Vector3d& offset_request);
// Maps the source's points into `destination` (which holds a copy of them).
// With an all-NaN offset request the offset becomes the first transformed
// point's x and y and 0 for z.
QLDATA_CODEC_EXPORT void trans_tra_las_content(Trajectory_las_qldata_pack& destination,
                                               const Trajectory_las_qldata_pack& source, const Eigen::Affine3d& T,
                                               const Eigen::Vector3d& offset_request);

// Quaternion of roll, pitch, yaw: Qz(yaw) * Qy(pitch) * Qx(roll).
Eigen::Quaterniond quaternionOfRpy(double roll, double pitch, double yaw);
// Hamilton product without normalisation.
Eigen::Quaterniond quaternionProduct(const Eigen::Quaterniond& p, const Eigen::Quaterniond& q);
// Roll, pitch, yaw of a quaternion (normalised first when not zero); yaw 0 at
// the pitch singularity.
void rpyOfQuaternion(const Eigen::Quaterniond& q, double& roll, double& pitch, double& yaw);

// Rewrites the basetime (1), trajectory-info (10) and trajectory LAS (12)
// parts of `source` into `destination` through the work folders
// destination + "decode_empty_path/" and + "decode_empty_path2/", which are
// gone afterwards. `extraction_order` lists the three types in the order they
// are taken out; `operate` is called with the src and dst file of each part
// whose src file opens, in the order of `operation_order`.
using PartOperation = std::function<void(std::uint64_t type, const std::wstring& src, const std::wstring& dst)>;
void rewrite_trajectory_parts(const std::wstring& source, const std::wstring& destination,
                              const std::uint64_t (&extraction_order)[3], const std::uint64_t (&operation_order)[3],
                              const PartOperation& operate);

// The alignment result of a file as the file forms apply it: false (with a
// log line, T all NaN or partly read) when the file does not hold 19 numbers
// or holds a token that is no number, so that no part is moved by a
// half-read transformation. Never throws for the file's content.
bool readWholeAlignment(Qldata_sub_trans_wrapper& w, const std::wstring& path, Eigen::Affine3d& T);

// The standard string-to-double conversion in the C number format: leading
// white space skipped, the longest leading number taken. Throws
// std::invalid_argument("invalid stod argument") or
// std::out_of_range("stod argument out of range").
double stodClassic(const std::string& text);

}  // namespace ql::qldata_codec
