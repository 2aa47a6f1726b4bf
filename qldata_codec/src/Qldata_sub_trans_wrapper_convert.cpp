// The class itself, its existence test, the rotation arithmetic, the four row
// converters and the rewrite of a container's trajectory parts.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "Trans_wrapper_internal.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

namespace fs = std::filesystem;

namespace ql::qldata_codec {

// Hamilton product written out term by term: p * q is the rotation that applies q first and then
// p, so swapping the arguments changes the result. For p = (0,1,0,0) and q = (0,0,1,0), w first,
// only p.x * q.y survives and gives (0,0,0,1). Nothing is normalised; the length of the result is
// the product of both lengths.
Eigen::Quaterniond quaternionProduct(const Eigen::Quaterniond& p, const Eigen::Quaterniond& q) {
  return Eigen::Quaterniond(p.w() * q.w() - p.x() * q.x() - p.y() * q.y() - p.z() * q.z(),
                            p.w() * q.x() + p.x() * q.w() + p.y() * q.z() - p.z() * q.y(),
                            p.w() * q.y() - p.x() * q.z() + p.y() * q.w() + p.z() * q.x(),
                            p.w() * q.z() + p.x() * q.y() - p.y() * q.x() + p.z() * q.w());
}

// Angles are in radians. The order qz * qy * qx turns about the fixed x axis first, then y, then
// z; rpyOfQuaternion relies on this same order to take the angles apart again.
Eigen::Quaterniond quaternionOfRpy(double roll, double pitch, double yaw) {
  const Eigen::Quaterniond qx(std::cos(roll / 2), std::sin(roll / 2), 0, 0);
  const Eigen::Quaterniond qy(std::cos(pitch / 2), 0, std::sin(pitch / 2), 0);
  const Eigen::Quaterniond qz(std::cos(yaw / 2), 0, 0, std::sin(yaw / 2));
  return quaternionProduct(quaternionProduct(qz, qy), qx);
}

// Works on a normalised copy, so a quaternion of any non-zero length gives the same angles. An
// all-zero quaternion skips the division and comes out as the identity matrix, hence as zero
// angles.
void rpyOfQuaternion(const Eigen::Quaterniond& q_in, double& roll, double& pitch, double& yaw) {
  double w = q_in.w(), x = q_in.x(), y = q_in.y(), z = q_in.z();
  const double n2 = w * w + x * x + y * y + z * z;
  if (n2 > 0) {
    const double n = std::sqrt(n2);
    w /= n;
    x /= n;
    y /= n;
    z /= n;
  }
  const double r00 = 1 - 2 * (y * y + z * z);
  const double r10 = 2 * (x * y + w * z);
  const double r20 = 2 * (x * z - w * y);
  const double r11 = 1 - 2 * (x * x + z * z);
  const double r12 = 2 * (y * z - w * x);
  const double r21 = 2 * (y * z + w * x);
  const double r22 = 1 - 2 * (x * x + y * y);
  // This is |cos(pitch)|, so the pitch found below stays within -90 to 90 degrees. With yaw 30 and
  // the other angles 0, r00 is 0.866 and r10 is 0.5, which makes c 1 and the yaw atan2(0.5, 0.866)
  // = 30 degrees.
  const double c = std::sqrt(r00 * r00 + r10 * r10);
  if (c < 1e-6) {
    // Pitch at +-90 degrees: the heading cannot be told from the roll, so
    // the whole of it goes to the roll.
    roll = std::atan2(-r12, r11);
    pitch = std::atan2(-r20, c);
    // The rotation itself is preserved: pitch 90, yaw 30 and roll 10 degrees come back as pitch
    // 90, yaw 0 and roll -20.
    yaw = 0;
  } else {
    roll = std::atan2(r21, r22);
    pitch = std::atan2(-r20, c);
    yaw = std::atan2(r10, r00);
  }
}

namespace {

// Eigen's conversion from a 3x3 matrix is the standard one (trace branch,
// else the largest diagonal element).
Eigen::Quaterniond quaternionOfMatrix(const Eigen::Matrix3d& R) { return Eigen::Quaterniond(R); }

// Directories are ruled out first because some platforms let a stream open one. A missing path
// passes that test and then fails to open.
bool opensForReading(const std::wstring& path) {
  std::error_code ec;
  const fs::path p = ql::common::pathFromWide(path);
  if (fs::is_directory(p, ec)) return false;
  std::ifstream in(p);
  return in.good();
}

void recreateFolder(const fs::path& folder) {
  if (fs::exists(folder)) fs::remove_all(folder);
  fs::create_directories(folder);
}

}  // namespace

// The presence of a file carries the state from step to step: a part that was not extracted is not
// operated on, and one for which operate wrote no output is not handed to the codec. Both order
// arrays may hold only 1, 10 and 12, since at() throws for another type.
void rewrite_trajectory_parts(const std::wstring& source, const std::wstring& destination,
                              const std::uint64_t (&extraction_order)[3], const std::uint64_t (&operation_order)[3],
                              const PartOperation& operate) {
  // No separator is added, so for the destination "a/b.qldata" the folder is
  // "a/b.qldatadecode_empty_path/", next to the container. It starts empty so that a dst file of
  // an earlier run cannot pass for a result of this one.
  const std::wstring w1 = destination + L"decode_empty_path/";
  recreateFolder(ql::common::pathFromWide(w1));
  const std::map<std::uint64_t, std::wstring> src = {{1, w1 + L"src_basetime.txt"},
                                                     {10, w1 + L"src_trajectory_info.txt"},
                                                     {12, w1 + L"src_tra.las"}};
  const std::map<std::uint64_t, std::wstring> dst = {{1, w1 + L"dst_basetime.txt"},
                                                     {10, w1 + L"dst_trajectory_info.txt"},
                                                     {12, w1 + L"dst_tra.las"}};
  Qldata_codec codec;
  for (std::uint64_t type : extraction_order) codec.get_single_file_from_qldata(type, src.at(type), source);
  for (std::uint64_t type : operation_order)
    if (opensForReading(src.at(type))) operate(type, src.at(type), dst.at(type));

  std::map<std::uint64_t, std::wstring> files;
  for (std::uint64_t type : {1, 10, 12})
    if (opensForReading(dst.at(type))) files[type] = dst.at(type);

  // The codec gets a second, empty folder because the part files it is given still lie in the
  // first one.
  const std::wstring w2 = destination + L"decode_empty_path2/";
  recreateFolder(ql::common::pathFromWide(w2));
  codec.re_add_file_to_qldata(destination, source, files, w2);
  fs::remove_all(ql::common::pathFromWide(w1));
  fs::remove_all(ql::common::pathFromWide(w2));
}

}  // namespace ql::qldata_codec

using namespace ql::qldata_codec;

Qldata_sub_trans_wrapper::Qldata_sub_trans_wrapper() = default;
Qldata_sub_trans_wrapper& Qldata_sub_trans_wrapper::operator=(const Qldata_sub_trans_wrapper&) { return *this; }
Qldata_sub_trans_wrapper::~Qldata_sub_trans_wrapper() = default;

// Stricter than its name: the path must open for reading, a directory answers false, and so does
// an exception on the way.
bool Qldata_sub_trans_wrapper::file_exist(const std::wstring& path) {
  try {
    return opensForReading(path);
  } catch (...) {
    return false;
  }
}

// T moves the position and R turns the attitude, so both must come from the same transformation,
// and R must be a pure rotation for its quaternion to mean anything.
void Qldata_sub_trans_wrapper::convert_basetime_content(std::deque<Basetime_file_cell>& rows,
                                                        const Eigen::Affine3d& T, const Eigen::Matrix3d& R) {
  const Eigen::Quaterniond qr = quaternionOfMatrix(R);
  for (Basetime_file_cell& c : rows) {
    const Eigen::Vector3d p = T * Eigen::Vector3d(c.x, c.y, c.z);
    c.x = p.x();
    c.y = p.y();
    c.z = p.z();
    // Multiplying from the left turns the attitude about the axes of the target frame. With R a 90
    // degree turn about z, a level row with yaw 10 becomes 100, while yaw 170 wraps round to -100.
    const Eigen::Quaterniond q = quaternionProduct(qr, quaternionOfRpy(c.roll, c.pitch, c.yaw));
    rpyOfQuaternion(q, c.roll, c.pitch, c.yaw);
  }
}

void Qldata_sub_trans_wrapper::convert_trajectory_info_content(std::deque<Trajectory_info_file_cell>& rows,
                                                               const Eigen::Affine3d& T, const Eigen::Matrix3d& R) {
  if (rows.empty()) return;
  const Eigen::Quaterniond qr = quaternionOfMatrix(R);
  for (Trajectory_info_file_cell& c : rows) {
    const Eigen::Vector3d p = T * Eigen::Vector3d(c.x, c.y, c.z);
    c.x = p.x();
    c.y = p.y();
    c.z = p.z();
    // The attitude stays a quaternion here, with no detour through angles; its length is carried
    // over as it was.
    c.quat = quaternionProduct(qr, c.quat);
  }
}

void Qldata_sub_trans_wrapper::convert_cam_ini_content(std::deque<Cam_ini_file_frame_cell>& frames,
                                                       const Eigen::Affine3d& T, const Eigen::Matrix3d& R) {
  if (frames.empty()) return;
  const Eigen::Quaterniond qr = quaternionOfMatrix(R);
  for (Cam_ini_file_frame_cell& f : frames) {
    // Kept because the next line overwrites the position, while the height below must be
    // transformed at the original x and y. With a tilting T the new height depends on both.
    const double x0 = f.position.x(), y0 = f.position.y();
    f.position = T * f.position;
    f.orientation = quaternionProduct(qr, f.orientation);
    f.height = (T * Eigen::Vector3d(x0, y0, f.height)).z();
    // The second position and orientation sit in values 0-6; a shorter list
    // (never written by the system) is left as it is.
    if (f.value_list.size() < 7) continue;
    auto& v = f.value_list;
    const Eigen::Vector3d p2 = T * Eigen::Vector3d(v[0], v[1], v[2]);
    v[0] = p2.x();
    v[1] = p2.y();
    v[2] = p2.z();
    // The list holds w first, in values 3 to 6, which is also the argument order of Eigen's
    // constructor; the write-back keeps that order.
    const Eigen::Quaterniond q2 = quaternionProduct(qr, Eigen::Quaterniond(v[3], v[4], v[5], v[6]));
    v[3] = q2.w();
    v[4] = q2.x();
    v[5] = q2.y();
    v[6] = q2.z();
  }
}

// These rows are converted as bare points, so T alone is enough.
void Qldata_sub_trans_wrapper::convert_alg_out_control_point_coord(std::deque<Control_point_file_cell>& rows,
                                                                   const Eigen::Affine3d& T) {
  for (Control_point_file_cell& c : rows) {
    const Eigen::Vector3d p = T * Eigen::Vector3d(c.x, c.y, c.z);
    c.x = p.x();
    c.y = p.y();
    c.z = p.z();
  }
}
