// The RTK alignment result: its readers and its application to the basetime,
// trajectory-info, trajectory LAS and control-point parts.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "Part_file_text.h"
#include "Trans_wrapper_internal.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

using namespace ql::qldata_codec;

namespace ql::qldata_codec {

// Parses the number at the start of the text and ignores what follows it, failing with the
// exception types of std::stod. Unlike std::stod it doesn't depend on the C locale, so the decimal
// sign is a point everywhere: "+1.5abc" gives 1.5.
double stodClassic(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // from_chars takes no leading plus sign; the standard conversion does.
  bool plus = false;
  if (i < text.size() && text[i] == '+') {
    plus = true;
    ++i;
  }
  double value = 0.0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  const auto res = std::from_chars(first, last, value, std::chars_format::general);
  // With the plus already skipped, from_chars would read "+-5" as -5, so a minus directly after a
  // plus is refused here.
  if (res.ec == std::errc::invalid_argument || (plus && i < text.size() && text[i] == '-'))
    throw std::invalid_argument("invalid stod argument");
  // from_chars leaves value untouched when the number doesn't fit, so without this throw "1e999"
  // would come back as 0.
  if (res.ec == std::errc::result_out_of_range) throw std::out_of_range("stod argument out of range");
  return value;
}

// Returns true only when the file supplied a complete transform. The getter reports nothing and
// leaves T alone when the file is unreadable or too short, so T is filled with NaN beforehand and
// any NaN left afterwards means failure.
bool readWholeAlignment(Qldata_sub_trans_wrapper& w, const std::wstring& path, Eigen::Affine3d& T) {
  T.matrix().setConstant(std::numeric_limits<double>::quiet_NaN());
  try {
    w.get_rtk_trans_result_affine3(T, path);
  } catch (const std::logic_error& e) {
    // std::invalid_argument and std::out_of_range of the number conversion.
    std::printf("> alignment file %s unusable: %s\r\n", ql::common::wideToUtf8(path).c_str(), e.what());
    return false;
  }
  // Only the top three rows carry file values. A file that spells out "nan" in one of the numbers
  // used is refused by the same test.
  return !T.matrix().topRows<3>().hasNaN();
}

}  // namespace ql::qldata_codec

namespace {

// An unreadable file gives an empty list, so callers need to handle only the case of too few
// lines.
std::vector<std::string> readLines(const std::wstring& path) {
  std::string text;
  if (!readPartFile(path, text)) return {};
  return splitLfLines(text);
}

// The alignment of a file as the file forms need it, with its rotation.
bool readAlignment(Qldata_sub_trans_wrapper& w, const std::wstring& path, Eigen::Affine3d& T, Eigen::Matrix3d& R) {
  // T is read token by token but R line by line, so both reads must succeed. Nineteen numbers on a
  // single line pass this first check, yet fill only row 0 of R and fail the last one.
  if (!readWholeAlignment(w, path, T)) return false;
  R.setConstant(std::numeric_limits<double>::quiet_NaN());
  w.get_rtk_trans_result_matrix_r(R, path);
  return !R.hasNaN();
}

}  // namespace

// Fills row i of R from the first three numbers of line i. Rows that can't be read keep the
// caller's values, which is why readAlignment sets R to NaN first.
void Qldata_sub_trans_wrapper::get_rtk_trans_result_matrix_r(Eigen::Matrix3d& R, const std::wstring& path) {
  if (!file_exist(path)) return;
  const auto lines = readLines(path);
  for (std::size_t i = 0; i < 3 && i < lines.size(); ++i) {
    double v[3];
    if (!readNumbers(lines[i], v, 3)) continue;
    R.row(static_cast<Eigen::Index>(i)) << v[0], v[1], v[2];
  }
}

// Takes the global shift from the fourth number of each of the first three lines and the SLAM
// shift from the fifth line. Components that aren't found keep the values the caller put in.
void Qldata_sub_trans_wrapper::get_rtk_trans_global_shift_and_slam_shift(Eigen::Vector3d& global_shift,
                                                                         Eigen::Vector3d& slam_shift,
                                                                         const std::wstring& path) {
  if (!file_exist(path)) return;
  const auto lines = readLines(path);
  if (lines.empty()) return;
  std::size_t current = 0;
  for (int i = 0; i < 3; ++i) {
    double v[4];
    // A line without four numbers leaves its component alone but still counts, so the later lines
    // keep their positions.
    if (readNumbers(lines[current], v, 4)) global_shift[i] = v[3];
    ++current;
    // Checked after each step because lines[current] is read without a further test. A file of
    // exactly three lines sets the whole global shift and ends here.
    if (current >= lines.size()) return;
  }
  // Line 4 (the matrix's last row) is skipped; the SLAM shift is line 5.
  ++current;
  if (current >= lines.size()) return;
  double s[3];
  if (readNumbers(lines[current], s, 3)) slam_shift = Eigen::Vector3d(s[0], s[1], s[2]);
}

// Builds the transform p -> R * (p - s) + t from a row-wise 4x4 matrix followed by the shift s. T
// is assigned last, so a short file or a number that throws leaves it as it was.
void Qldata_sub_trans_wrapper::get_rtk_trans_result_affine3(Eigen::Affine3d& T, const std::wstring& path) {
  std::vector<std::string> tokens;
  {
    std::string text;
    if (readPartFile(path, text)) {
      std::istringstream in(text);
      std::string token;
      while (in >> token) tokens.push_back(token);
    }
  }
  // Sixteen matrix values and three shift values make the 19 tokens needed; further tokens are
  // ignored.
  if (tokens.size() < 19) return;
  double v[19] = {};
  // Tokens 12 to 15, the matrix's last row, are never converted, so their content can't cause an
  // exception.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18}) v[i] = stodClassic(tokens[i]);
  Eigen::Matrix3d R;
  R << v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9], v[10];
  const Eigen::Vector3d t(v[3], v[7], v[11]);
  const Eigen::Vector3d s(v[16], v[17], v[18]);
  Eigen::Affine3d result = Eigen::Affine3d::Identity();
  result.linear() = R;
  // R * (p - s) + t equals R * p + (t - R * s), so the shift folds into the translation. With R
  // the identity, t.x = 10 and s.x = 2, the result moves x by 8.
  result.translation() = t - R * s;
  T = result;
}

// Takes the upper three rows only; the last row becomes 0 0 0 1 whatever m holds. No SLAM shift is
// involved here, unlike in get_rtk_trans_result_affine3.
void Qldata_sub_trans_wrapper::trans_matrx_to_affined3d(Eigen::Affine3d& T, const Eigen::Matrix4d& m) {
  Eigen::Affine3d result = Eigen::Affine3d::Identity();
  result.linear() = m.topLeftCorner<3, 3>();
  result.translation() = m.topRightCorner<3, 1>();
  T = result;
}

// Reads everything into memory before writing. If an input is missing, the alignment is incomplete
// or no row is found, it returns before the destination is touched.
void Qldata_sub_trans_wrapper::trans_basetime_file(const std::wstring& destination, const std::wstring& source,
                                                   const std::wstring& alignment) {
  if (!file_exist(alignment) || !file_exist(source)) return;
  Eigen::Affine3d T;
  Eigen::Matrix3d R;
  if (!readAlignment(*this, alignment, T, R)) return;
  std::uint64_t base_time = 0;
  std::deque<Basetime_file_cell> rows;
  get_basetime_file_content(base_time, rows, source);
  if (rows.empty()) return;
  convert_basetime_content(rows, T, R);
  write_basetime_file(destination, base_time, rows);
}

void Qldata_sub_trans_wrapper::trans_trajectory_info_file(const std::wstring& destination,
                                                          const std::wstring& source,
                                                          const std::wstring& alignment) {
  if (!file_exist(source) || !file_exist(alignment)) return;
  Eigen::Affine3d T;
  Eigen::Matrix3d R;
  // A partly read alignment stops the work here, so no NaN from it reaches the rows.
  if (!readAlignment(*this, alignment, T, R)) return;
  std::uint64_t base_time = 0;
  std::deque<Trajectory_info_file_cell> rows;
  get_trajectory_info_content(base_time, rows, source);
  if (rows.empty()) return;
  convert_trajectory_info_content(rows, T, R);
  write_trajectory_info_file(destination, base_time, rows);
}

void Qldata_sub_trans_wrapper::trans_tra_las(const std::wstring& destination, const std::wstring& source,
                                             const std::wstring& alignment) {
  if (!file_exist(source) || !file_exist(alignment)) return;
  Eigen::Affine3d T;
  Eigen::Matrix3d R;
  if (!readAlignment(*this, alignment, T, R)) return;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN marks components the getter doesn't fill, where a zero would look like a real shift. Only
  // g is passed on; s is already contained in T.
  Eigen::Vector3d g(nan, nan, nan), s(nan, nan, nan);
  get_rtk_trans_global_shift_and_slam_shift(g, s, alignment);
  trans_tra_las_points(destination, source, T, g);
}

// The caller supplies a finished transform, so no alignment file is read. A missing or empty
// source gives no rows and therefore no write.
void Qldata_sub_trans_wrapper::trans_alg_out_control_point_file(const std::wstring& destination,
                                                                const Eigen::Affine3d& T,
                                                                const std::wstring& source) {
  std::deque<Control_point_file_cell> rows;
  get_alg_out_control_point_content(rows, source);
  convert_alg_out_control_point_coord(rows, T);
  if (!rows.empty()) write_alg_out_control_point_coord(rows, destination);
}

void Qldata_sub_trans_wrapper::trans_basetime_pack(Basetime_qldata_pack& destination,
                                                   const Basetime_qldata_pack& source,
                                                   const Tra_match_mat_qldata_pack& alignment) {
  // The copy carries over all of the pack, and the rows are then converted in place. An empty
  // source still yields a full copy.
  destination = source;
  if (destination.dq_basetime_data.empty()) return;
  convert_basetime_content(destination.dq_basetime_data, alignment.return_af_3d(),
                           alignment.rt_matrix.topLeftCorner<3, 3>());
}

void Qldata_sub_trans_wrapper::trans_trajectory_info_pack(Trajectory_info_qldata_pack& destination,
                                                          const Trajectory_info_qldata_pack& source,
                                                          const Tra_match_mat_qldata_pack& alignment) {
  destination = source;
  // The rotation is the upper left 3x3 block of rt_matrix, passed beside the full transform as in
  // the file form.
  convert_trajectory_info_content(destination.dq_trajectory_info_data, alignment.return_af_3d(),
                                  alignment.rt_matrix.topLeftCorner<3, 3>());
}

void Qldata_sub_trans_wrapper::trans_tra_las(Trajectory_las_qldata_pack& destination,
                                             const Trajectory_las_qldata_pack& source,
                                             const Tra_match_mat_qldata_pack& alignment) {
  // The right column of rt_matrix serves as the global shift, matching the fourth numbers of the
  // first three lines in the file form.
  trans_tra_las_content(destination, source, alignment.return_af_3d(), alignment.rt_matrix.topRightCorner<3, 1>());
}

void Qldata_sub_trans_wrapper::trans_alg_out_control_point_pack(Alg_out_mark_points_qldata_pack& destination,
                                                                const Eigen::Affine3d& T,
                                                                const Alg_out_mark_points_qldata_pack& source) {
  destination = source;
  convert_alg_out_control_point_coord(destination.dq_control_point_data, T);
}
