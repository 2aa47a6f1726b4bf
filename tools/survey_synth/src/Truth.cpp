/*
 * Moves trajectories and point clouds between memory and files. Both writers build the whole file
 * in a string first and hand it to one helper that replaces the target by a rename. The trajectory
 * reader loads the text and parses it line by line, while the cloud reader picks LAS, PCD or plain
 * text by the file extension. Failures come back as false or an empty optional, with the reason in
 * the caller's error string if there is one.
 */
#include "survey_synth/Truth.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "PcdPoints.h"
#include "TextNumbers.h"
#include "las/LasReader.h"

namespace ql::survey {

namespace {

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Writes the bytes to a temporary name beside `path` and renames it over
// `path`, so a failed write never leaves a half file under the final name.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  std::filesystem::path tmp = path;
  tmp += ".part";
  {
    // The enclosing block ends the stream's life before the rename, so the file is closed and
    // complete by the time it gets its final name.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) {
      setError(error, "cannot open " + tmp.string() + " for writing");
      return false;
    }
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes the buffered bytes out now, so that a failed write shows in the check below and not
    // unnoticed in the destructor.
    f.flush();
    if (!f) {
      setError(error, "write failed: " + tmp.string());
      f.close();
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // The message has to be built before the remove, which overwrites ec.
    setError(error, "cannot rename " + tmp.string() + " to " + path.string() + ": " + ec.message());
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    setError(error, "cannot open " + path.string());
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

bool writeTrajectoryText(const std::filesystem::path& path, const std::vector<Pose>& poses, double time_offset_s,
                         std::string* error) {
  std::string text;
  // Only a guess at the row length to save reallocations; longer rows simply grow the string.
  text.reserve(poses.size() * 96);
  text += "# time x y z qx qy qz qw\n";
  for (const Pose& p : poses) {
    const Eigen::Quaterniond q = p.orientation.normalized();
    detail::appendFixed(text, p.t_s + time_offset_s, 6);
    for (int k = 0; k < 3; ++k) {
      text += ' ';
      detail::appendFixed(text, p.position[k], 6);
    }
    const double qc[4] = {q.x(), q.y(), q.z(), q.w()};
    for (double c : qc) {
      text += ' ';
      detail::appendFixed(text, c, 9);
    }
    text += '\n';
  }
  return writeFileAtomically(path, text, error);
}

std::optional<std::vector<Pose>> parseTrajectoryText(const std::string& text, std::string* error) {
  std::vector<Pose> poses;
  std::optional<double> base_time;
  std::size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    // Steps over the newline; after a last line without one, pos ends up past the size and the
    // loop stops.
    pos = end + 1;
    ++line_no;
    std::vector<double> v;
    if (!detail::parseNumbers(line, &v)) {
      setError(error, "line " + std::to_string(line_no) + ": not a number");
      return std::nullopt;
    }
    if (v.empty()) continue;  // blank or comment
    // A SLAM run's trajectory text starts with a line holding only its base
    // time; the times after it are relative to that.
    if (v.size() == 1 && poses.empty() && !base_time) {
      base_time = v[0];
      continue;
    }
    // Columns after the eighth are ignored. A lone number also ends here once a base time or a
    // pose has been read.
    if (v.size() < 8) {
      setError(error, "line " + std::to_string(line_no) + ": needs 8 numbers (time x y z qx qy qz qw)");
      return std::nullopt;
    }
    Pose p;
    // With a base time of 1000 a row time of 0.5 becomes 1000.5; without one the row time stands
    // as it is.
    p.t_s = v[0] + base_time.value_or(0.0);
    p.position = Eigen::Vector3d(v[1], v[2], v[3]);
    // Eigen's constructor takes w first, while the text has it last.
    Eigen::Quaterniond q(v[7], v[4], v[5], v[6]);
    // Written as a negated comparison so that a NaN norm is rejected along with a zero one.
    if (!(q.norm() > 1e-9)) {
      setError(error, "line " + std::to_string(line_no) + ": zero quaternion");
      return std::nullopt;
    }
    p.orientation = q.normalized();
    poses.push_back(p);
  }
  return poses;
}

std::optional<std::vector<Pose>> readTrajectoryText(const std::filesystem::path& path, std::string* error) {
  const auto text = readWholeFile(path, error);
  if (!text) return std::nullopt;
  auto poses = parseTrajectoryText(*text, error);
  // The parser knows only line numbers, so the path is put in front here; a file that could not be
  // opened already has it in its message.
  if (!poses && error) *error = path.string() + ": " + *error;
  return poses;
}

bool writeScenePcd(const std::filesystem::path& path, const std::vector<SurfacePoint>& points, std::string* error) {
  std::string out;
  const std::string n = std::to_string(points.size());
  out +=
      "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
      "FIELDS x y z normal_x normal_y normal_z label\nSIZE 4 4 4 4 4 4 4\nTYPE F F F F F F U\n"
      "COUNT 1 1 1 1 1 1 1\nWIDTH " +
      n + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + n +
      "\nDATA binary\n";
  const std::size_t header = out.size();
  // Each point takes 28 bytes, six floats and one 32-bit label, matching the seven 4-byte fields
  // of the header: 1000 points add 28000 bytes.
  out.resize(header + points.size() * 28);
  char* w = out.data() + header;
  for (const SurfacePoint& p : points) {
    // x86-64 is little-endian, as PCD binary data is.
    const float f[6] = {p.position.x(), p.position.y(), p.position.z(), p.normal.x(), p.normal.y(), p.normal.z()};
    const auto label = static_cast<std::uint32_t>(p.surface_id);
    // Copied bytewise because the text header can have any length, so w need not be aligned for a
    // float. The label follows at byte 24, right after the six floats.
    std::memcpy(w, f, sizeof f);
    std::memcpy(w + 24, &label, 4);
    w += 28;
  }
  return writeFileAtomically(path, out, error);
}

std::optional<std::vector<Eigen::Vector3d>> readCloudPoints(const std::filesystem::path& path, std::string* error) {
  const std::string ext = path.extension().string();
  if (ext == ".las" || ext == ".LAS") {
    std::ifstream in(path, std::ios::binary);
    las::LasReader reader;
    if (!in || !reader.open(in)) {
      setError(error, "cannot read LAS " + path.string() + (in ? ": " + reader.error() : std::string()));
      return std::nullopt;
    }
    const las::LasHeader& h = reader.header();
    std::vector<Eigen::Vector3d> pts;
    // The count comes from the file, so the reservation is capped at 100 million points; a larger
    // cloud is still read in full, with the vector growing as needed.
    pts.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader.pointCount(), 100000000)));
    las::LasPoint p;
    while (reader.readPoint(p))
      pts.emplace_back(p.X * h.x_scale_factor + h.x_offset, p.Y * h.y_scale_factor + h.y_offset,
                       p.Z * h.z_scale_factor + h.z_offset);
    // The loop ends both at the last point and on a read error; the error text tells them apart,
    // and a partly read cloud is discarded.
    if (!reader.error().empty()) {
      setError(error, path.string() + ": " + reader.error());
      return std::nullopt;
    }
    return pts;
  }
  if (ext == ".pcd" || ext == ".PCD") {
    // Our own reader: the PCD library's trusts the header's counts and
    // crashes on a file cut short or empty.
    const auto bytes = readWholeFile(path, error);
    if (!bytes) return std::nullopt;
    std::string why;
    auto pts = detail::readPcdPoints(*bytes, &why);
    if (!pts) setError(error, "cannot read PCD " + path.string() + ": " + why);
    return pts;
  }
  const auto text = readWholeFile(path, error);
  if (!text) return std::nullopt;
  std::vector<Eigen::Vector3d> pts;
  std::size_t pos = 0;
  int line_no = 0;
  std::vector<double> v;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    const std::string_view line(text->data() + pos, end - pos);
    pos = end + 1;
    ++line_no;
    // Blank and comment lines give no numbers and pass; one or two numbers are an error, and
    // columns after the third are ignored.
    if (!detail::parseNumbers(line, &v) || (!v.empty() && v.size() < 3)) {
      setError(error, path.string() + " line " + std::to_string(line_no) + ": needs x y z");
      return std::nullopt;
    }
    if (!v.empty()) pts.emplace_back(v[0], v[1], v[2]);
  }
  // Text made up only of blank or comment lines counts as a failure, whereas the LAS branch
  // returns an empty vector for a file without points.
  if (pts.empty()) {
    setError(error, path.string() + " holds no points");
    return std::nullopt;
  }
  return pts;
}

}  // namespace ql::survey
