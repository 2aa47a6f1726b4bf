// Readers and writers of the part text files: basetime and trajectory-info
// tables, algorithm control points, camera ini and the pos file.
#include <filesystem>
#include <sstream>

#include "Check_file_helpers.h"
#include "Part_file_text.h"
#include "Trans_wrapper_internal.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

namespace fs = std::filesystem;
using namespace ql::qldata_codec;

namespace {

// Puts blanks only between values and adds no line end, so that a caller can append further
// columns, as write_trajectory_info_file does.
void appendRow(std::string& text, const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (i) text += ' ';
    appendFixed6(text, values[i]);
  }
}

// Shared by both get_trajectory_with_pos_file forms. The order of v must follow the column names
// in the heading, and without rows not even the heading is written.
void writePosFile(const std::wstring& out, const std::deque<Basetime_file_cell>& rows) {
  if (rows.empty()) return;
  std::string text = "timestamp x y z roll_rad pitch_rad yaw_rad\r\n";
  for (const auto& c : rows) {
    // The time column is the stored relative time; the base time is not added.
    const double v[] = {c.timestamp, c.x, c.y, c.z, c.roll, c.pitch, c.yaw};
    appendRow(text, v, 7);
    text += "\r\n";
  }
  writePartFile(out, text);
}

}  // namespace

// Appends to rows without clearing them. When no base time can be read, both outputs stay
// unchanged.
void Qldata_sub_trans_wrapper::get_basetime_file_content(std::uint64_t& base_time,
                                                         std::deque<Basetime_file_cell>& rows,
                                                         const std::wstring& path) {
  std::string text;
  if (!readPartFile(path, text)) return;
  auto in = numberStream(text);
  std::uint64_t value = 0;
  // Extraction stops right after the digits, so the rest of that line remains in the stream for
  // the loop below.
  if (!(in >> value)) return;
  base_time = value;
  // The first line is the rest of the base-time line: empty when written by
  // write_basetime_file, the first row (after a lone CR) when extracted by
  // the codec.
  std::string line;
  while (std::getline(in, line)) {
    std::size_t start = 0;
    while (start < line.size() && (line[start] == '\r' || line[start] == '\n')) ++start;
    // For "100\r0.5 1 2 3 0 0 0" the base time is 100, the CR is skipped and the seven numbers
    // form the first row. A line holding only a CR becomes empty and is dropped.
    double v[7];
    // A line without all seven numbers makes no row: a row is never
    // completed with invented values.
    if (!readNumbers(line.substr(start), v, 7)) continue;
    rows.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
  }
}

// The base time stands alone on the first line, and it is written even when there are no rows.
void Qldata_sub_trans_wrapper::write_basetime_file(const std::wstring& path, std::uint64_t base_time,
                                                   const std::deque<Basetime_file_cell>& rows) {
  std::string text = std::to_string(base_time) + "\r\n";
  for (const auto& c : rows) {
    const double v[] = {c.timestamp, c.x, c.y, c.z, c.roll, c.pitch, c.yaw};
    appendRow(text, v, 7);
    text += "\r\n";
  }
  writePartFile(path, text);
}

// Works by line number: the first line can only give the base time, and rows start at the second.
// Text after the base time on its line is therefore not taken as a row, unlike in
// get_basetime_file_content.
void Qldata_sub_trans_wrapper::get_trajectory_info_content(std::uint64_t& base_time,
                                                           std::deque<Trajectory_info_file_cell>& rows,
                                                           const std::wstring& path) {
  std::string text;
  if (!readPartFile(path, text)) return;
  const auto lines = splitLfLines(text);
  if (lines.empty()) return;
  {
    auto first = numberStream(lines[0]);
    std::uint64_t value = 0;
    if (first >> value) base_time = value;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto in = numberStream(lines[i]);
    double v[8];
    std::int32_t aux[3];
    bool ok = true;
    // Once one read fails, ok stops all further reads. The unfilled entries of v and aux are never
    // used, because the row is then skipped.
    for (double& d : v) ok = ok && static_cast<bool>(in >> d);
    for (std::int32_t& a : aux) ok = ok && static_cast<bool>(in >> a);
    if (!ok) continue;
    Trajectory_info_file_cell c;
    c.timestamp = v[0];
    c.x = v[1];
    c.y = v[2];
    c.z = v[3];
    c.quat = Eigen::Quaterniond(v[4], v[5], v[6], v[7]);  // w first in the file
    c.aux_int1 = aux[0];
    c.aux_int2 = aux[1];
    c.aux_int3 = aux[2];
    rows.push_back(c);
  }
}

void Qldata_sub_trans_wrapper::write_trajectory_info_file(const std::wstring& path, std::uint64_t base_time,
                                                          const std::deque<Trajectory_info_file_cell>& rows) {
  std::string text = std::to_string(base_time) + "\r\n";
  for (const auto& c : rows) {
    const double v[] = {c.timestamp, c.x, c.y, c.z, c.quat.w(), c.quat.x(), c.quat.y(), c.quat.z()};
    appendRow(text, v, 8);
    // These must be written as whole numbers: reading "1.000000" as an integer stops at the point,
    // and the next integer would fail.
    text += ' ' + std::to_string(c.aux_int1) + ' ' + std::to_string(c.aux_int2) + ' ' + std::to_string(c.aux_int3) +
            "\r\n";
  }
  writePartFile(path, text);
}

// Clears rows first, so a missing file gives an empty result. A comma anywhere in a line selects
// comma fields with the name in front; otherwise blanks separate the fields and the name stays
// empty.
void Qldata_sub_trans_wrapper::get_alg_out_control_point_content(std::deque<Control_point_file_cell>& rows,
                                                                 const std::wstring& path) {
  rows.clear();
  if (!pathExistsOrThrow(ql::common::pathFromWide(path))) return;
  std::string text;
  if (!readPartFile(path, text)) return;
  for (const auto& line : splitLfLines(text)) {
    const bool named = line.find(',') != std::string::npos;
    const auto fields = splitFields(line, named ? ',' : ' ');
    const std::size_t n = fields.size();
    // Coordinates are counted from the end, so "P1,extra,1,2,3" gives 1, 2, 3. Fewer than three
    // fields would make the unsigned n - 3 wrap around.
    if (n < 3) continue;
    Control_point_file_cell c;
    if (named) c.name = fields[0];
    c.x = atofClassic(fields[n - 3]);
    c.y = atofClassic(fields[n - 2]);
    c.z = atofClassic(fields[n - 1]);
    rows.push_back(c);
  }
}

void Qldata_sub_trans_wrapper::write_alg_out_control_point_coord(const std::deque<Control_point_file_cell>& rows,
                                                                 const std::wstring& path) {
  // Without rows an existing file at the path is left as it is.
  if (rows.empty()) return;
  std::string text;
  for (const auto& c : rows) {
    // Fixed six decimals: six significant digits would cut big (projected)
    // coordinates to tens of metres.
    text += c.name + ',';
    appendFixed6(text, c.x);
    text += ',';
    appendFixed6(text, c.y);
    text += ',';
    appendFixed6(text, c.z);
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Qldata_sub_trans_wrapper::get_cam_ini_content(Cam_ini_qldata_pack& pack, const std::wstring& path) {
  pack.load_data(path);
}

void Qldata_sub_trans_wrapper::write_cam_ini_file(const std::wstring& path, const Cam_ini_qldata_pack& pack) {
  pack.write_to_file(path);
}

// Extracts the basetime part into a work folder, reads it back and writes the pos file.
// temp_folder must end in a separator, since the work path is made by plain joining, and out must
// not lie inside it, since the folder is deleted at the end.
void Qldata_sub_trans_wrapper::get_trajectory_with_pos_file(const std::wstring& out, const std::wstring& qldata,
                                                            const std::wstring& temp_folder) {
  const std::wstring work = temp_folder + L"get_trajectory_with_pos_file_temp_path/";
  // The folder has to be empty because the last step removes it with everything in it. A folder
  // that doesn't exist makes is_empty throw.
  if (!fs::is_empty(ql::common::pathFromWide(temp_folder))) return;
  const fs::path work_path = ql::common::pathFromWide(work);
  if (fs::exists(work_path)) fs::remove_all(work_path);
  fs::create_directories(work_path);
  Qldata_codec codec;
  const std::wstring basetime = work + L"basetime.txt";
  codec.get_single_file_from_qldata(QLDATA_BASETIME, basetime, qldata);
  // Success of the extraction is judged by whether the file appeared.
  if (!fs::exists(ql::common::pathFromWide(basetime))) return;
  std::uint64_t base_time = 0;
  std::deque<Basetime_file_cell> rows;
  get_basetime_file_content(base_time, rows, basetime);
  writePosFile(out, rows);
  fs::remove_all(ql::common::pathFromWide(temp_folder));
}

// The rows are already in memory here, so no temporary folder is needed; the output format is the
// same.
void Qldata_sub_trans_wrapper::get_trajectory_with_pos_file(const std::wstring& out,
                                                            const Basetime_qldata_pack& pack) {
  writePosFile(out, pack.dq_basetime_data);
}
