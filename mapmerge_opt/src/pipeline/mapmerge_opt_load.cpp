// The loading stage: per data set the point cloud (host object or LAS file),
// brought into the run's global-shift frame, the lidar trajectory, in
// breakpoint runs the breakpoint preparation, then the cloud goes to the data
// set's merge cloud file and leaves memory.
#include "mapmerge_opt/mapmerge_opt.h"

#include "pipeline/BreakpointPreparation.h"
#include "pipeline/LaszipHandle.h"

#include "common/Utf8Path.h"
#include "las/laszip_api.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "vkHObjectCaster.h"

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>

namespace {

// Points are stored as float, whose step is about 0.001 at 10000 but 0.03 at 500000. Larger
// coordinates are therefore moved near the origin before they are narrowed.
constexpr double kShiftThreshold = 10000.0;
constexpr double kMaxShiftDifference = 10000.0;

// process_get_each_data turns these into return codes: Failed into -1, Mismatch into -3 and
// Cancelled into 100.
enum class ReadResult { Ok,
                        Failed,
                        Mismatch,
                        Cancelled };

// The run's global shift and the rule that keeps it one for the whole run.
struct ShiftState {
  // Both members refer to the run's own variables, so a shift accepted for one data set is in
  // force for the later ones and for read_trajectory.
  bool& has_first;
  double* shift;  // three values

  // True when `candidate` (the data set's own shift) may join the run; the
  // first shifted data set sets the run's shift.
  bool accept(const Eigen::Vector3d& candidate) {
    // The candidate is only compared; the run keeps the first shift. With a run shift of (-500000,
    // -4000000, 0), a candidate of (-503000, -4004000, 0) differs by 3000 and 4000, a distance of
    // 5000, and is accepted.
    if (has_first) {
      spdlog::info("global_shift_temp: {}, {}, {}", candidate.x(), candidate.y(), candidate.z());
      const Eigen::Vector3d d = Eigen::Vector3d(shift[0], shift[1], shift[2]) - candidate;
      if (d.norm() > kMaxShiftDifference) {
        spdlog::error("error! global_shift_diff: {}, {}, {}", d.x(), d.y(), d.z());
        return false;
      }
      return true;
    }
    shift[0] = candidate.x();
    shift[1] = candidate.y();
    shift[2] = candidate.z();
    spdlog::info("global_shift: {}, {}, {}", shift[0], shift[1], shift[2]);
    has_first = true;
    return true;
  }
};

struct LoadContext {
  ShiftState shift;
  int input_transform_method;
  const std::vector<EachData>& each_data;
  std::function<bool()> cancelled;

  // Independent maps must all be shifted or all unshifted.
  bool flag_consistent(std::size_t i) const {
    // Compares with the first data set, so global_shift_flag of set i must be written before the
    // call. The first set is compared with itself and passes.
    if (input_transform_method == OTHERS && each_data[i].global_shift_flag != each_data.front().global_shift_flag) {
      spdlog::error(
          "input_transform_method == INPUT_TRANSFORM_TYPES::OTHERS. each_data[i].global_shift_flag != "
          "each_data.front().global_shift_flag");
      return false;
    }
    return true;
  }
};

// Undoes the host's own shift and scale and applies the run's shift instead, so that clouds
// shifted differently in the host end up in one frame. The points are written into cloud, which
// the caller stores in the data set only on Ok.
ReadResult read_host_cloud(LoadContext& ctx, EachData& data, std::size_t i, MergeCloud& cloud) {
  vkPointCloud* host = vkHObjectCaster::ToPointCloud(data.host_object, nullptr);
  if (!host) {
    // Only point-cloud objects carry a data set's points.
    spdlog::error("each_data[{}].host_object is not a point cloud", i);
    return ReadResult::Failed;
  }
  const unsigned count = host->size();
  cloud.points.resize(count);

  const int time_index = host->getScalarFieldIndexByName("GpsTime");
  const vkScalarField* time_field = time_index >= 0 ? host->getScalarField(time_index) : nullptr;
  // The field's values are stored relative to this shift, which is added back in double below
  // before the time is narrowed to float. Without a GpsTime field, data[3] keeps the value that
  // resize gave it.
  const double time_shift = time_field ? time_field->getGlobalShift() : 0.0;

  const bool shifted = host->isShifted();
  const CCVector3d own_shift = host->getGlobalShift();
  // accept is called for shifted clouds alone, because its first call fixes the shift of the whole
  // run.
  if (shifted && !ctx.shift.accept(Eigen::Vector3d(own_shift.x, own_shift.y, own_shift.z)))
    return ReadResult::Mismatch;
  data.global_shift_flag = shifted;
  if (!ctx.flag_consistent(i)) return ReadResult::Mismatch;

  const double scale = host->getGlobalScale();
  const double* g = ctx.shift.shift;
  for (unsigned j = 0; j < count; ++j) {
    if (ctx.cancelled()) return ReadResult::Cancelled;
    const CCVector3* p = host->getPoint(j);
    pcl::PointXYZL& q = cloud.points[j];
    if (shifted) {
      // Dividing by the scale and subtracting the cloud's own shift gives the global coordinate; g
      // then moves it into the run's frame. With scale 1, own shift -500000 and run shift -499000,
      // a stored 12 becomes 12 + 500000 - 499000 = 1012. For the data set that set the run's
      // shift, the two shifts cancel.
      q.x = static_cast<float>(p->x / scale - own_shift.x + g[0]);
      q.y = static_cast<float>(p->y / scale - own_shift.y + g[1]);
      q.z = static_cast<float>(p->z / scale - own_shift.z + g[2]);
    } else {
      q.x = p->x;
      q.y = p->y;
      q.z = p->z;
    }
    if (time_field) q.data[3] = static_cast<float>(static_cast<double>(time_field->getValue(j)) + time_shift);
    // The label keeps the point's index in its source, so it can be traced back after the points
    // are regrouped.
    q.label = j;
  }
  return ReadResult::Ok;
}

ReadResult read_las_cloud(LoadContext& ctx, EachData& data, std::size_t i, MergeCloud& cloud) {
  // Every failure names the file and the reader's reason, so a user can tell
  // a cut or missing file from another fault.
  const std::string file = ql::common::wideToUtf8(data.cloud_path_name);
  // Declared before the reader, so it is destroyed after it: laszip reads from this stream for as
  // long as the reader is open.
  std::ifstream stream(ql::common::pathFromWide(data.cloud_path_name), std::ios::binary);
  if (!stream.is_open()) {
    spdlog::error("laszip reader. failed to open each_data[{}].cloud_path_name: {}: {}", i, file,
                  std::strerror(errno));
    return ReadResult::Failed;
  }
  spdlog::info("laszip reader. read clouds, each_data[{}].cloud_path_name: {}", i, file);

  mapmerge::LaszipHandle reader;
  // Both point into the reader's own memory. laszip_read_point refills the same point structure,
  // so the pointer is fetched once, and its time must be taken before the next read.
  laszip_header* header = nullptr;
  laszip_point* point = nullptr;
  if (laszip_create(&reader.handle) != 0 || laszip_open_reader_stream(reader.handle, stream, nullptr) != 0) {
    spdlog::error("laszip reader. error1: laszip_open_reader_stream: {}: {}", file, mapmerge::las_error(reader));
    return ReadResult::Failed;
  }
  if (laszip_get_header_pointer(reader.handle, &header) != 0) {
    spdlog::error("laszip reader. error2: laszip_get_header_pointer: {}: {}", file, mapmerge::las_error(reader));
    return ReadResult::Failed;
  }
  if (laszip_get_point_pointer(reader.handle, &point) != 0) {
    spdlog::error("laszip reader. error3: laszip_get_point_pointer: {}: {}", file, mapmerge::las_error(reader));
    return ReadResult::Failed;
  }

  const std::uint32_t count = header->number_of_point_records;
  cloud.points.resize(count);
  bool shifted = false;
  const double* g = ctx.shift.shift;
  for (std::uint32_t j = 0; j < count; ++j) {
    if (ctx.cancelled()) return ReadResult::Cancelled;
    if (laszip_read_point(reader.handle) != 0) {
      spdlog::error("laszip reader. error4: laszip_read_point: {}: {}", file, mapmerge::las_error(reader));
      return ReadResult::Failed;
    }
    double xyz[3];
    if (laszip_get_coordinates(reader.handle, xyz) != 0) {
      spdlog::error("laszip reader. error5: laszip_get_coordinates: {}: {}", file, mapmerge::las_error(reader));
      return ReadResult::Failed;
    }
    if (j == 0) {
      // Large positive coordinates need the shift; large negative ones do not.
      shifted = xyz[0] > kShiftThreshold || xyz[1] > kShiftThreshold || xyz[2] > kShiftThreshold;
      // The candidate is the negated first point, so the first shifted file starts at the origin.
      // A first point (500000, 4000000, 50) gives the shift (-500000, -4000000, -50), and a later
      // point (500010.5, 4000002, 51) becomes (10.5, 2, 1). One axis above the threshold is enough
      // to shift all three.
      if (shifted && !ctx.shift.accept(Eigen::Vector3d(-xyz[0], -xyz[1], -xyz[2]))) return ReadResult::Mismatch;
      data.global_shift_flag = shifted;
      if (!ctx.flag_consistent(i)) return ReadResult::Mismatch;
    }
    pcl::PointXYZL& q = cloud.points[j];
    // The sum is formed in double and narrowed afterwards; narrowing first would lose the digits
    // that the shift is meant to keep. g is the run's shift, which may come from an earlier data
    // set.
    q.x = static_cast<float>(shifted ? xyz[0] + g[0] : xyz[0]);
    q.y = static_cast<float>(shifted ? xyz[1] + g[1] : xyz[1]);
    q.z = static_cast<float>(shifted ? xyz[2] + g[2] : xyz[2]);
    q.data[3] = static_cast<float>(point->gps_time);
    q.label = j;
  }
  spdlog::info("successfully read {} points", count);
  // Closed and destroyed explicitly, so that a failure of either turns the read into Failed.
  if (laszip_close_reader(reader.handle) != 0) {
    spdlog::error("laszip reader. error6: laszip_close_reader");
    return ReadResult::Failed;
  }
  if (!reader.destroy()) {
    spdlog::error("laszip reader. error7: laszip_destroy");
    return ReadResult::Failed;
  }
  return ReadResult::Ok;
}

// Must run after the cloud was read, which sets global_shift_flag and may set the shift itself.
// Returns 1 or -1.
int read_trajectory(EachData& data, const double* global_shift) {
  const Base_qldata_sub_pack* base =
      data.pack ? data.pack->get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO) : nullptr;
  if (!base) {
    spdlog::error("load trajectory_info_base_pack failed");
    return -1;
  }
  const auto* trajectory = dynamic_cast<const Trajectory_info_qldata_pack*>(base);
  if (!trajectory) {
    spdlog::error("load trajectory_info_pack failed");
    return -1;
  }
  const double base_time = static_cast<double>(trajectory->base_time);
  // The rows are collected in local vectors and moved into the data set at the end, so a failure
  // leaves its earlier trajectory untouched.
  std::vector<double> times;
  std::vector<Eigen::Matrix4d> poses;
  times.reserve(trajectory->dq_trajectory_info_data.size());
  poses.reserve(trajectory->dq_trajectory_info_data.size());
  for (const Trajectory_info_file_cell& row : trajectory->dq_trajectory_info_data) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // The quaternion is taken as stored: the formula assumes unit length and
    // nothing normalises it.
    pose.topLeftCorner<3, 3>() = row.quat.toRotationMatrix();
    pose(0, 3) = row.x;
    pose(1, 3) = row.y;
    pose(2, 3) = row.z;
    // The same shift as for the points, so that poses and cloud stay in one frame.
    if (data.global_shift_flag) {
      pose(0, 3) += global_shift[0];
      pose(1, 3) += global_shift[1];
      pose(2, 3) += global_shift[2];
    }
    times.push_back(row.timestamp);
    poses.push_back(pose);
  }
  // An empty trajectory is an error, since the later stages place the points by these poses.
  if (poses.empty()) {
    spdlog::error("lidar_poses.empty()");
    return -1;
  }
  spdlog::info("lidar_base_time = {}, lidar_poses.size() = {}", base_time, poses.size());
  data.lidar_base_time = base_time;
  data.poses_time = std::move(times);
  data.lidar_poses = std::move(poses);
  return 1;
}

}  // namespace

// For each data set the order is fixed: the cloud decides the shift, the trajectory uses it, the
// breakpoint preparation runs while cloud and poses are both in memory, and only then is the cloud
// saved and dropped. Returns 1, 100 on cancel, 0 after an exception while reading, or the negative
// code of the failing step.
int mapmerge_opt::process_get_each_data() {
  spdlog::info("process_get_each_data start");
  const auto cancel_check = [this] {
    if (!cancel_requested()) return false;
    spdlog::info("cancel");
    return true;
  };
  if (cancel_check()) return 100;
  report_progress(2.0f);

  LoadContext ctx{ShiftState{has_first_global_shift, global_shift}, input_transform_method, each_data,
                  [this] { return cancel_requested(); }};
  const int n = data_num;
  for (int i = 0; i < n && i < static_cast<int>(each_data.size()); ++i) {
    EachData& data = each_data[i];
    // The data sets share the progress range 2 to 12. For the second of four, L = int(4.5) = 4 and
    // M = 7, so the steps report 4, 5 and 6.
    const int L = static_cast<int>(static_cast<double>(i) / n * 10 + 2);
    const int M = static_cast<int>(static_cast<double>(i + 1) / n * 10 + 2);
    if (cancel_check()) return 100;
    report_progress(static_cast<float>(L));

    ReadResult read = ReadResult::Failed;
    try {
      auto cloud = std::make_shared<MergeCloud>();
      // A source_type of 1 reads the host object; any other value reads the LAS file.
      read = source_type == 1 ? read_host_cloud(ctx, data, i, *cloud) : read_las_cloud(ctx, data, i, *cloud);
      if (read == ReadResult::Ok) {
        spdlog::info("xyzCloud->points.size(): {}", cloud->points.size());
        // The points were filled directly, so the dimensions are set by hand: PCL expects width x
        // height to equal the number of points.
        cloud->width = static_cast<std::uint32_t>(cloud->points.size());
        cloud->height = 1;
        data.cloud = std::move(cloud);
      }
    } catch (const std::exception& e) {
      spdlog::error("each_data[{}]: reading the cloud failed: {}", i, e.what());
      return 0;
    } catch (...) {
      spdlog::error("each_data[{}]: reading the cloud failed", i);
      return 0;
    }
    if (read == ReadResult::Cancelled) {
      spdlog::info("cancel");
      return 100;
    }
    if (read == ReadResult::Failed) return -1;
    if (read == ReadResult::Mismatch) return -3;

    if (cancel_check()) return 100;
    report_progress(static_cast<float>(static_cast<int>(L + (M - L) * (1.0 / 3.0))));

    int r = read_trajectory(data, global_shift);
    if (r != 1) return r;
    if (input_transform_method == BREAKPOINT) {
      r = mapmerge::prepare_breakpoint(data, i, ctx.cancelled);
      if (r != 1) return r;
    }

    if (cancel_check()) return 100;
    report_progress(static_cast<float>(static_cast<int>(L + (M - L) * (2.0 / 3.0))));
    r = save_cloud(data.data_path + L"/map.pcd", *data.cloud, 999);
    if (r != 1) return r;
    // The file now holds the points, and process_global_map loads them back from the same path.
    // Dropping them here keeps one data set's cloud in memory at a time.
    data.cloud = std::make_shared<MergeCloud>();
  }
  if (cancel_check()) return 100;
  report_progress(12.0f);
  return 1;
}
