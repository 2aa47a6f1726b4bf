// The output stage: the global map's frames are walked in order and gathered
// per data set (frame times, optimised poses, frame clouds moved by their
// poses); then each data set's container tables are rewritten and its result
// delivered: the merge cloud file "map.pcd" for host-object runs, a new
// container and a corrected copy of the input LAS file for path runs.
#include "mapmerge_opt/mapmerge_opt.h"

#include "map/OpGlobalMap.h"
#include "pipeline/LaszipHandle.h"

#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_pack.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& text) { return ql::common::wideToUtf8(text); }
std::string utf8(const fs::path& path) { return ql::common::pathToUtf8(path); }

// The frames of one data set, gathered for writing.
struct DataSetOutput {
  int index = -1;  // position in each_data
  double base_time = 0.0;
  std::vector<double> poses_time;
  std::vector<Eigen::Isometry3d> lidar_poses;
  MergeCloud cloud;
};

// The two files of a data set in a path run. Each is written under its name
// followed by ".part" and takes its name only when both are complete.
struct OutputFiles {
  fs::path las;
  fs::path qldata;
  std::uint64_t input_points = 0;  // records of the data set's input LAS
};

fs::path part_of(const fs::path& file) {
  fs::path part = file;
  part += ".part";
  return part;
}

// Removes the files it holds when it goes, unless they were kept.
struct PartFiles {
  std::vector<fs::path> paths;
  ~PartFiles() {
    std::error_code ec;
    for (const fs::path& p : paths) fs::remove(p, ec);
  }
};

bool is_las_file_name(const fs::path& p) {
  std::string ext = utf8(p.extension());
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".las";
}

// Why the LAS input cannot be copied with corrected coordinates, or empty
// when it can. The writer writes LAS 1.2 of point formats 0-3, so a newer
// file would come back with another version or layout.
std::string las_input_problem(const laszip_header& h) {
  if (h.version_major != 1 || h.version_minor > 2 || h.point_data_format > 3)
    return fmt::format(
        "it is LAS {}.{} of point data format {}; only LAS 1.0 to 1.2 of point data formats 0 to 3 "
        "can be written back",
        h.version_major, h.version_minor, h.point_data_format);
  return {};
}

// Opens a LAS reader on stream (already open) and checks that the file can be
// written back; -1 after the log line otherwise.
int open_las_input(std::size_t i, const fs::path& file, std::istream& stream, mapmerge::LaszipHandle& reader,
                   laszip_header*& header, laszip_point*& point) {
  if (laszip_create(&reader.handle) != 0 || laszip_open_reader_stream(reader.handle, stream, nullptr) != 0) {
    spdlog::error("laszip reader. error1: laszip_open_reader_stream: {}: {}", utf8(file), mapmerge::las_error(reader));
    return -1;
  }
  if (laszip_get_header_pointer(reader.handle, &header) != 0) {
    spdlog::error("laszip reader. error2: laszip_get_header_pointer: {}: {}", utf8(file), mapmerge::las_error(reader));
    return -1;
  }
  if (laszip_get_point_pointer(reader.handle, &point) != 0) {
    spdlog::error("laszip reader. error3: laszip_get_point_pointer: {}: {}", utf8(file), mapmerge::las_error(reader));
    return -1;
  }
  const std::string problem = las_input_problem(*header);
  if (!problem.empty()) {
    spdlog::error("each_data[{}] ori cloud {} cannot be rewritten: {}", i, utf8(file), problem);
    return -1;
  }
  return 1;
}

// The output names of every data set of a path run, checked before anything
// is written: the output folder exists, no two data sets get the same name
// and no output would replace an input LAS file, and every input LAS file
// opens and can be written back. -1 after a log line otherwise.
int plan_path_outputs(const std::vector<EachData>& each_data, int merge_method, const std::wstring& output_path,
                      std::vector<OutputFiles>& files) {
  const fs::path folder = ql::common::pathFromWide(output_path);
  std::error_code ec;
  if (output_path.empty() || !fs::is_directory(folder, ec)) {
    spdlog::error("output_path {} is not an existing folder", utf8(output_path));
    return -1;
  }
  // Complete base names of the LAS files already in the folder, listed once.
  std::set<std::string> existing;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && is_las_file_name(it->path())) existing.insert(utf8(it->path().stem()));
  }
  if (ec) {
    spdlog::error("output_path {} cannot be listed: {}", utf8(output_path), ec.message());
    return -1;
  }

  std::vector<std::string> names;
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    const std::string base = utf8(ql::common::pathFromWide(each_data[i].cloud_path_name).stem());
    std::string name;
    if (merge_method == 1) {
      // Breakpoint chaining replaces the outputs of an earlier run of the
      // same inputs; two inputs of one base name would replace each other.
      name = base + ".splice";
      const auto same = std::find(names.begin(), names.end(), name);
      if (same != names.end()) {
        spdlog::error("each_data[{}] and each_data[{}] both write {}: their LAS inputs share the name {}",
                      same - names.begin(), i, name, base);
        return -1;
      }
    } else {
      name = base + ".optimized";
      for (int n = 1; existing.count(name) || std::count(names.begin(), names.end(), name); ++n)
        name = base + ".optimized" + std::to_string(n);
    }
    names.push_back(name);
    files.push_back({folder / (name + ".las"), folder / (name + ".qldata")});
  }

  for (std::size_t i = 0; i < each_data.size(); ++i) {
    const fs::path input = ql::common::pathFromWide(each_data[i].cloud_path_name);
    for (const OutputFiles& f : files) {
      if (fs::equivalent(input, f.las, ec)) {
        spdlog::error("each_data[{}] ori cloud {} would be replaced by an output", i, utf8(input));
        return -1;
      }
    }
    std::ifstream stream(input, std::ios::binary);
    if (!stream.is_open()) {
      spdlog::error("laszip reader. failed to open each_data[{}] ori cloud {}: {}", i, utf8(input),
                    std::strerror(errno));
      return -1;
    }
    mapmerge::LaszipHandle reader;
    laszip_header* header = nullptr;
    laszip_point* point = nullptr;
    if (open_las_input(i, input, stream, reader, header, point) != 1) return -1;
    // The header's count, bounded by what the file can hold, so a damaged
    // header cannot ask for an allocation the file does not back.
    const std::uintmax_t bytes = fs::file_size(input, ec);
    const std::uint64_t held = ec || bytes <= header->offset_to_point_data || header->point_data_record_length == 0
                                   ? 0
                                   : (bytes - header->offset_to_point_data) / header->point_data_record_length;
    files[i].input_points = std::min<std::uint64_t>(header->number_of_point_records, held);
  }
  return 1;
}

// Copies the input LAS file's records whose index is the label of a merged
// point into output, with the merged point's coordinates less `shift`. The
// merged cloud is sorted by label. 1, 100 (cancelled: the cloud is emptied)
// or -1 after a log line.
int rewrite_las(std::size_t i, const fs::path& input, const fs::path& output, MergeCloud& cloud,
                const Eigen::Vector3d& shift, const std::function<bool()>& cancelled) {
  // Every failure names the file and the reason (a full disk says so).
  const std::string in_file = utf8(input);
  const std::string out_file = utf8(output);
  std::ifstream in(input, std::ios::binary);
  if (!in.is_open()) {
    spdlog::error("laszip reader. failed to open each_data[{}] ori cloud {}: {}", i, in_file, std::strerror(errno));
    return -1;
  }
  spdlog::info("laszip reader. read clouds, each_data[{}] ori cloud {}", i, in_file);
  mapmerge::LaszipHandle reader;
  laszip_header* reader_header = nullptr;
  laszip_point* reader_point = nullptr;
  if (open_las_input(i, input, in, reader, reader_header, reader_point) != 1) return -1;

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    spdlog::error("laszip writer. failed to open output_cloud_path_name {}: {}", out_file, std::strerror(errno));
    return -1;
  }
  spdlog::info("laszip writer. write clouds");
  mapmerge::LaszipHandle writer;
  laszip_header* header = nullptr;
  laszip_point* point = nullptr;
  if (laszip_create(&writer.handle) != 0 || laszip_get_header_pointer(writer.handle, &header) != 0) {
    spdlog::error("laszip writer. error1: laszip_get_header_pointer: {}: {}", out_file, mapmerge::las_error(writer));
    return -1;
  }
  if (laszip_set_header(writer.handle, reader_header) != 0) {
    spdlog::error("laszip writer. error1: laszip_set_header: {}: {}", out_file, mapmerge::las_error(writer));
    return -1;
  }
  header->number_of_point_records = static_cast<laszip_U32>(cloud.points.size());
  header->x_offset = -shift.x();
  header->y_offset = -shift.y();
  header->z_offset = -shift.z();
  if (laszip_open_writer_stream(writer.handle, out, 0, 0) != 0) {
    spdlog::error("laszip writer. error2: laszip_open_writer_stream: {}: {}", out_file, mapmerge::las_error(writer));
    return -1;
  }
  if (laszip_get_point_pointer(writer.handle, &point) != 0) {
    spdlog::error("laszip writer. error3: laszip_get_point_pointer: {}: {}", out_file, mapmerge::las_error(writer));
    return -1;
  }

  const std::uint64_t npoints = reader_header->number_of_point_records;
  spdlog::info("npoints: {}, writer_npoints: {}", npoints, cloud.points.size());
  std::sort(cloud.points.begin(), cloud.points.end(),
            [](const pcl::PointXYZL& a, const pcl::PointXYZL& b) { return a.label < b.label; });

  // Bounds of the coordinates as stored (scaled integers back to reals), in
  // double so that no point lies outside the header's box.
  double lo[3] = {1e8, 1e8, 1e8};
  double hi[3] = {-1e8, -1e8, -1e8};
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  std::size_t at = 0;
  for (; read < npoints && at < cloud.points.size(); ++read) {
    if (cancelled()) {
      cloud = MergeCloud();
      spdlog::info("cancel");
      return 100;
    }
    double xyz[3];
    if (laszip_read_point(reader.handle) != 0) {
      spdlog::error("laszip reader. error4: laszip_read_point: {}: {}", in_file, mapmerge::las_error(reader));
      return -1;
    }
    if (laszip_get_coordinates(reader.handle, xyz) != 0) {
      spdlog::error("laszip reader. error5: laszip_get_coordinates: {}: {}", in_file, mapmerge::las_error(reader));
      return -1;
    }
    // A label met twice (a point kept by two frames) is written once.
    while (at < cloud.points.size() && cloud.points[at].label < read) ++at;
    if (at == cloud.points.size() || cloud.points[at].label != read) continue;
    const pcl::PointXYZL& p = cloud.points[at];
    const double corrected[3] = {static_cast<double>(p.x) - shift.x(), static_cast<double>(p.y) - shift.y(),
                                 static_cast<double>(p.z) - shift.z()};
    if (laszip_set_point(writer.handle, reader_point) != 0 ||
        laszip_set_coordinates(writer.handle, corrected) != 0 || laszip_get_coordinates(writer.handle, xyz) != 0 ||
        laszip_write_point(writer.handle) != 0) {
      spdlog::error("laszip writer. error4: laszip_write_point: {}: {}", out_file, mapmerge::las_error(writer));
      return -1;
    }
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], xyz[a]);
      hi[a] = std::max(hi[a], xyz[a]);
    }
    ++written;
    ++at;
  }
  spdlog::info("successfully read {} points, write {} points", read, written);

  if (laszip_close_reader(reader.handle) != 0) {
    spdlog::error("laszip reader. error6: laszip_close_reader: {}: {}", in_file, mapmerge::las_error(reader));
    return -1;
  }
  if (!reader.destroy()) {
    spdlog::error("laszip reader. error7: laszip_destroy: {}", in_file);
    return -1;
  }
  in.close();
  header->min_x = lo[0];
  header->min_y = lo[1];
  header->min_z = lo[2];
  header->max_x = hi[0];
  header->max_y = hi[1];
  header->max_z = hi[2];
  if (laszip_close_writer(writer.handle) != 0) {
    spdlog::error("laszip writer. error5: laszip_close_writer: {}: {}", out_file, mapmerge::las_error(writer));
    return -1;
  }
  if (!writer.destroy()) {
    spdlog::error("laszip writer. error6: laszip_destroy: {}", out_file);
    return -1;
  }
  errno = 0;
  out.close();
  if (!out) {
    spdlog::error("laszip writer. output_cloud_path_name {} not written whole: {}", out_file,
                  errno != 0 ? std::strerror(errno) : "the write failed");
    return -1;
  }
  return 1;
}

// The frame's points moved by its pose, appended to the data set's cloud. The
// cloud grows by half its size when full: reserving exactly one frame more per
// call would copy the whole cloud at every frame, and doubling would hold
// three times the cloud while it moves.
void add_moved_points(const MergeCloud& frame, const Eigen::Isometry3d& pose, MergeCloud& cloud) {
  const std::size_t needed = cloud.points.size() + frame.points.size();
  if (needed > cloud.points.capacity())
    cloud.points.reserve(std::max(needed, cloud.points.capacity() + cloud.points.capacity() / 2));
  for (const pcl::PointXYZL& p : frame.points) {
    const Eigen::Vector3d moved = pose * Eigen::Vector3d(p.x, p.y, p.z);
    pcl::PointXYZL q = p;  // time and label carried over
    q.x = static_cast<float>(moved.x());
    q.y = static_cast<float>(moved.y());
    q.z = static_cast<float>(moved.z());
    cloud.points.push_back(q);
  }
}

std::uint64_t whole_seconds(double base_time) {
  if (!(base_time >= 0.0) || base_time >= 18446744073709551616.0) return 0;
  return static_cast<std::uint64_t>(base_time);
}

}  // namespace

int mapmerge_opt::process_output(OpGlobalMap* global_map) {
  spdlog::info("process_output start");
  const auto cancel_check = [this] {
    if (!cancel_requested()) return false;
    spdlog::info("cancel");
    return true;
  };
  if (cancel_check()) return 100;
  report_progress(85.0f);
  if (!global_map) {
    spdlog::error("process_output: no global map");
    return -1;
  }

  std::vector<OutputFiles> files;
  if (source_type == 2) {
    const int r = plan_path_outputs(each_data, merge_method, output_path, files);
    if (r != 1) return r;
  }
  const Eigen::Vector3d shift = global_shift_in_force()
                                    ? Eigen::Vector3d(global_shift[0], global_shift[1], global_shift[2])
                                    : Eigen::Vector3d::Zero();

  // Every data set's files keep their ".part" names until all of them are
  // written, so a run that fails on a later data set leaves no outputs of
  // the earlier ones; the parts not renamed go when the stage ends.
  PartFiles parts;
  std::vector<std::size_t> written_sets;
  const auto write_data_set = [&](DataSetOutput& set) -> int {
    const auto i = static_cast<std::size_t>(set.index);
    EachData& d = each_data[i];
    spdlog::info("output test: {}", i);
    spdlog::info("poses_time.size(): {}, lidar_poses.size(): {}", set.poses_time.size(), set.lidar_poses.size());
    const std::uint64_t base_time = whole_seconds(set.base_time);
    save_lidar_base_time(d.pack, base_time, set.poses_time, set.lidar_poses);
    save_lidar_traj_qua(d.pack, base_time, set.poses_time, set.lidar_poses);
    save_cloud_trajectory_las(d.pack, set.poses_time, set.lidar_poses);
    save_marks_points(d.pack, base_time, set.poses_time, set.lidar_poses);
    set.cloud.width = static_cast<std::uint32_t>(set.cloud.points.size());
    set.cloud.height = 1;

    if (source_type == 1) return save_cloud(d.data_path + L"/map.pcd", set.cloud, 999);
    if (source_type != 2) return 1;

    const OutputFiles& out = files[i];
    const fs::path qldata_part = part_of(out.qldata);
    const fs::path las_part = part_of(out.las);
    parts.paths.push_back(qldata_part);
    parts.paths.push_back(las_part);
    if (!d.pack) {
      spdlog::error("each_data[{}] has no container to write", i);
      return -1;
    }
    bool encoded = false;
    try {
      encoded = d.pack->encode_to_qldata(ql::common::pathToWide(qldata_part), d.data_path);
    } catch (const std::exception& e) {
      spdlog::error("encode_to_qldata: {}", e.what());
    }
    if (!encoded) {
      spdlog::error("encode_to_qldata failed: each_data[{}] container {} not written", i, utf8(out.qldata));
      return -1;
    }
    const int r = rewrite_las(i, ql::common::pathFromWide(d.cloud_path_name), las_part, set.cloud, shift,
                              [this] { return cancel_requested(); });
    if (r != 1) return r;
    written_sets.push_back(i);
    return 1;
  };
  // Gives every written data set's files their names; on a failure the
  // outputs already renamed go too, so no data set of a failed run keeps any.
  const auto name_outputs = [&]() -> int {
    std::vector<fs::path> named;
    for (const std::size_t i : written_sets) {
      const OutputFiles& out = files[i];
      std::error_code ec;
      fs::rename(part_of(out.qldata), out.qldata, ec);
      if (!ec) {
        named.push_back(out.qldata);
        fs::rename(part_of(out.las), out.las, ec);
      }
      if (!ec) named.push_back(out.las);
      if (ec) {
        spdlog::error("each_data[{}] outputs not given their names {}, {}: {}", i, utf8(out.qldata), utf8(out.las),
                      ec.message());
        for (const fs::path& p : named) fs::remove(p, ec);
        return -1;
      }
    }
    for (const std::size_t i : written_sets) {
      each_data[i].cloud_path_name = ql::common::pathToWide(files[i].las);
      each_data[i].qldata_path_name = ql::common::pathToWide(files[i].qldata);
    }
    return 1;
  };

  const std::uint64_t n = global_map->get_pose_num();
  DataSetOutput set;
  for (std::uint64_t j = 0; j < n; ++j) {
    if (cancel_check()) return 100;
    report_progress(static_cast<float>(static_cast<int>(static_cast<double>(j) / static_cast<double>(n) * 14 + 85)));
    const int index = global_map->get_data_index_at(j);
    if (index < set.index || index < 0 || index >= static_cast<int>(each_data.size())) {
      spdlog::error("frame {} names data set {}: the frames are not in data-set order or the data set is unknown", j,
                    index);
      return -1;
    }
    if (index != set.index) {
      if (set.index >= 0) {
        const int r = write_data_set(set);
        if (r != 1) return r;
      }
      set = DataSetOutput();
      set.index = index;
      // Every merged point is a record of the input LAS, so its record count
      // bounds the cloud: reserved once, the cloud is never moved while it
      // grows, which would briefly hold it twice.
      if (index < static_cast<int>(files.size())) set.cloud.points.reserve(files[index].input_points);
    }
    set.base_time = global_map->get_base_time_at(j);
    set.poses_time.push_back(global_map->get_time_at(j));
    Eigen::Isometry3d pose;
    pose.matrix() = global_map->get_pose_at(j);
    set.lidar_poses.push_back(pose);
    add_moved_points(global_map->get_cloud_at(j), pose, set.cloud);
    global_map->clear_cloud_at(j);
  }
  if (set.index >= 0) {
    const int r = write_data_set(set);
    if (r != 1) return r;
  }
  if (cancel_check()) return 100;
  if (name_outputs() != 1) return -1;
  report_progress(99.0f);
  return 1;
}
