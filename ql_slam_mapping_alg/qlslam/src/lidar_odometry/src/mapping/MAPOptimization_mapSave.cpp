// The map saving at the end of a legacy run and its small writers: the mark
// file and the base-time part of the result container.
#include <QtCore/QString>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <tuple>

#include "common/Utf8Path.h"
#include "mapping/MAPOptimization.h"
#include "qldata_record/RecordWriter.h"
#include "qlslam_mapper/Data_combine_tool.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// A time key as the colouring forms it from a map point's float time.
std::int32_t keyTimeOf(double relativeTime) {
  // The time becomes a float before the multiplication because the map point stores it so. For
  // 0.29 the float product rounds to 29, while the double product is just below 29 and would
  // truncate to 28, and the keys would not match.
  const float key = static_cast<float>(relativeTime) * 100.0f;
  if (!(key == key)) return 0;
  // As a float this limit rounds up to 2^31, the first value that no longer fits, so the
  // comparison catches exactly the overflowing keys.
  if (key >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (key <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(key);
}

// Tells whether the file can be opened for reading; an empty file passes too.
bool fileOpens(const std::string& path) {
  std::ifstream in(common::pathFromUtf8(path), std::ios::binary);
  return in.is_open();
}

template <typename Point>
void releaseCloud(pcl::PointCloud<Point>& cloud) {
  decltype(cloud.points)().swap(cloud.points);
  cloud.width = 0;
  cloud.height = 1;
}

// Near duplicates of the key-pose thinning: every position difference below
// the distance tolerance and every angle difference below the angle tolerance
// or above 2 pi less it.
bool nearDuplicate(const PointXYZIRPYT& a, const PointXYZIRPYT& b, double dist, double angle) {
  const auto close = [dist](float d) { return std::fabs(d) < dist; };
  const auto turned = [angle](float d) {
    const double v = std::fabs(d);
    // The second test handles the jump at pi. With a tolerance of 0.1, rolls of 3.12 and -3.12
    // differ by 6.24, which is above 6.18, and count as close.
    return v < angle || v > 2.0 * M_PI - angle;
  };
  return close(a.x - b.x) && close(a.y - b.y) && close(a.z - b.z) && turned(a.roll - b.roll) &&
         turned(a.pitch - b.pitch) && turned(a.yaw - b.yaw);
}

// The poses at positions 10 ... N - 11, sorted by x, y, z, roll, pitch, yaw,
// lose every near duplicate of the last one kept before it; the others go
// back into time order.
void thinKeyPoses(pcl::PointCloud<PointXYZIRPYT>& poses, double dist, double angle) {
  // The caller must pass more than 20 poses: with fewer than 10, n - 10 would wrap around. The
  // first and last ten poses are kept untouched.
  const std::size_t n = poses.size();
  std::vector<PointXYZIRPYT, Eigen::aligned_allocator<PointXYZIRPYT>> middle(poses.points.begin() + 10,
                                                                             poses.points.begin() + (n - 10));
  // Sorting by position brings poses from the same place together even when they were recorded far
  // apart in time.
  std::stable_sort(middle.begin(), middle.end(), [](const PointXYZIRPYT& a, const PointXYZIRPYT& b) {
    return std::tie(a.x, a.y, a.z, a.roll, a.pitch, a.yaw) < std::tie(b.x, b.y, b.z, b.roll, b.pitch, b.yaw);
  });
  std::vector<PointXYZIRPYT, Eigen::aligned_allocator<PointXYZIRPYT>> kept;
  // The comparison is with the last pose kept, not the last one seen. With a tolerance of 0.05 and
  // x values of 1.00, 1.03 and 1.06, the second is dropped and the third stays.
  for (const PointXYZIRPYT& p : middle)
    if (kept.empty() || !nearDuplicate(p, kept.back(), dist, angle)) kept.push_back(p);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const PointXYZIRPYT& a, const PointXYZIRPYT& b) { return a.time < b.time; });
  pcl::PointCloud<PointXYZIRPYT>::VectorType out(poses.points.begin(), poses.points.begin() + 10);
  out.insert(out.end(), kept.begin(), kept.end());
  // The last ten are copied before the swap, while poses still holds the full list.
  out.insert(out.end(), poses.points.end() - 10, poses.points.end());
  poses.points.swap(out);
  poses.width = static_cast<std::uint32_t>(poses.points.size());
  poses.height = 1;
}

}  // namespace

bool saveMarkPoses(const std::string& path, const std::vector<PointXYZIRPYT>& poses) {
  std::FILE* f = std::fopen(common::pathFromUtf8(path).c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  // A failed line does not stop the loop, but the result is then false. The close is checked too,
  // since buffered text may fail to reach the disk as late as that.
  for (const PointXYZIRPYT& p : poses)
    if (std::fprintf(f, "%f %f %f\n", p.x, p.y, p.z) < 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

bool saveBasetimePart(const std::string& path, std::uint32_t baseTime, const pcl::PointCloud<PointXYZIRPYT>& poses) {
  qldata_record::BasetimeData data;
  data.base_time = baseTime;
  // Each row is seven doubles in the order time, x, y, z, roll, pitch, yaw, so values must hold
  // rows * 7 entries.
  data.rows = poses.size();
  data.values.reserve(poses.size() * 7);
  for (const PointXYZIRPYT& p : poses.points) {
    for (const double v : {p.time, static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z),
                           static_cast<double>(p.roll), static_cast<double>(p.pitch), static_cast<double>(p.yaw)})
      data.values.push_back(v);
  }
  return qldata_record::writeBasetimeRecord(common::pathFromUtf8(path), data, true);
}

// Can be done once per run, since it uses up the key-frame clouds, the cells and the pose list.
// The order matters: poses into the output frame, thinning, grid, placing of points, filtering and
// colouring, then the files. Without key positions it returns false before touching anything.
bool MAPOptimization::autoMapSave() {
  if (cloudKeyPositions->empty()) return false;
  const ParamServer& p = *params;
  // The corrections rewrite the key poses that the loop thread reads, so
  // they run under the locks, taken in the loop thread's order.
  std::unique_lock<std::mutex> loopLock(loopMutex);
  std::unique_lock<std::mutex> mapLock(mapMutex);
  if (p.ControlEnableFlag) {
    CorrectPosesbyControlPoints();
    correctPoses();
  }
  QLSLAM_LOG << "start_savemap start!";

  pcl::PointCloud<pcl::PointXYZRGBA>::Ptr colouredMap(new pcl::PointCloud<pcl::PointXYZRGBA>);
  const std::string stem = p.project_savePath + p.project_name;
  const std::string mapPath = stem + ".las";
  const std::string trajectoryPath = stem + ".trajectory.las";
  const auto t0 = std::chrono::steady_clock::now();
  QLSLAM_LOG << "savemap extract_maping";

  // The output frame; the trajectory is not shifted (the marks, the
  // control-point checks and the RTK parts share this frame).
  for (std::size_t i = 0; i < cloudKeyPositions->size() && i < cloudKeyPoses6D->size(); ++i) {
    PointXYZIRPYT& pose = cloudKeyPoses6D->points[i];
    lidarPoseToImuPose(pose);
    // setupMapCells takes its extent from the positions, so they must follow the converted poses
    // or the grid would be laid out in the old frame.
    cloudKeyPositions->points[i].x = pose.x;
    cloudKeyPositions->points[i].y = pose.y;
    cloudKeyPositions->points[i].z = pose.z;
  }
  const std::size_t poseCount = cloudKeyPoses6D->size();
  // Sized before the thinning, because the counts are indexed by the original key frame number and
  // not by the place in the thinned list.
  keyFrameCounts.assign(poseCount, KeyFrameCount{});
  QLSLAM_LOG << "cloudKeyPoses6D->size() = " << static_cast<qulonglong>(poseCount);

  if (p.setFilterMode && poseCount > 20)
    thinKeyPoses(*cloudKeyPoses6D, static_cast<double>(p.tra_filter_dis_th), static_cast<double>(p.tra_filter_ang_th));

  setupMapCells();

  pcl::PointCloud<PointXYZIK>::Ptr poseCloud(new pcl::PointCloud<PointXYZIK>);
  double zSum = 0.0;
  // The trajectory cloud is made after the thinning but before poses with few kept points are
  // removed. Those are left out later through their time keys, which is why the time is stored as
  // a float in the fourth coordinate. The z sum gives the filter its mean height.
  for (const PointXYZIRPYT& pose : cloudKeyPoses6D->points) {
    PointXYZIK q;
    q.x = pose.x;
    q.y = pose.y;
    q.z = pose.z;
    q.data[3] = static_cast<float>(pose.time);
    q.intensity = pose.intensity;
    q.keyframe_index = static_cast<std::int32_t>(pose.intensity);
    poseCloud->push_back(q);
    zSum += pose.z;
  }
  QLSLAM_LOG << "cloudKeyPoses6D_afterfilter->size() = " << static_cast<qulonglong>(poseCloud->size());

  for (const PointXYZIRPYT& pose : cloudKeyPoses6D->points) {
    // Once poses have been dropped, a pose's place in the list no longer matches its key frame.
    // The number carried in intensity does, and it is checked against both arrays before use.
    const std::int32_t k = static_cast<std::int32_t>(pose.intensity);
    if (k < 0 || static_cast<std::size_t>(k) >= keyFrameClouds.size() ||
        static_cast<std::size_t>(k) >= keyFrameCounts.size())
      continue;
    pcl::PointCloud<pcl::PointXYZI>::Ptr& cloud = keyFrameClouds[static_cast<std::size_t>(k)];
    // pointCount is the raw size, before the range limits are applied, so points lost to those
    // limits also lower the kept ratio below. keptCount starts at 0 and is raised by the filter.
    keyFrameCounts[static_cast<std::size_t>(k)] = {k, static_cast<std::int32_t>(cloud->size()), 0};
    transformPointCloud_saveMap_cell(cloud, pose);
    // Letting go of each cloud as soon as its points are in the cells avoids holding the whole map
    // twice.
    cloud.reset(new pcl::PointCloud<pcl::PointXYZI>);
  }
  keyFrameClouds.clear();
  QLSLAM_LOG << "savemap---extract_map ok";

  const std::size_t remaining = cloudKeyPoses6D->size();
  if (p.setFilterMode && remaining > 20) {
    QlcloudFilterParams fp;
    fp.searchK = 70;
    fp.maxCentroidDist = p.map_filter_th;
    fp.minNeighbours = 5;
    fp.nearDistSqTh = 0.15f;
    fp.farDistSqTh = 0.4f;
    // The filter applies its sparseness tests to points below the mean track height plus
    // heightBand: for a mean of 2 that is below 22.
    fp.refHeight = static_cast<float>(zSum / static_cast<double>(poseCloud->size()));
    fp.heightBand = 20.0f;
    fp.absorbDistSqTh = p.filterDensityTh;
    // Long tracks are filtered in bands. The max keeps a negative setting from turning into a huge
    // unsigned number, which would switch the bands off.
    fp.useBand = poseCloud->size() > static_cast<std::size_t>(std::max(p.chunkFliterPoseSizeTh, 0));
    fp.bandAlongX = mapCell_info.cellAlongX;
    // Takes one cloud through filter and colouring and adds it to colouredMap. Each stage's input
    // is released before the next one allocates, which keeps the peak memory down.
    const auto filterAndColour = [&](pcl::PointCloud<PointXYZIK>::Ptr cloud, const QlcloudFilterParams& params) {
      pcl::PointCloud<PointXYZIK>::Ptr filtered(new pcl::PointCloud<PointXYZIK>);
      qlCloud_filter_opt(cloud, filtered, params);
      releaseCloud(*cloud);
      ColorByHeight_block(filtered, colouredMap);
      releaseCloud(*filtered);
    };
    if (!fp.useBand || globalMapCloudCells.size() <= 2) {
      // The whole map at once; also with the band test asked for but too
      // few cells for a window of three.
      fp.useBand = false;
      pcl::PointCloud<PointXYZIK>::Ptr working(new pcl::PointCloud<PointXYZIK>);
      while (!globalMapCloudCells.empty()) {
        QLSLAM_LOG << "globalMapCloudCells.size() = " << static_cast<qulonglong>(globalMapCloudCells.size());
        *working += *globalMapCloudCells.front();
        // Removing each cell once it has been merged lets its memory go while the working cloud
        // grows.
        globalMapCloudCells.erase(globalMapCloudCells.begin());
      }
      filterAndColour(working, fp);
    } else {
      // Windows of three cells; the band of each is its middle cell, the
      // first's starts at the first cell and the last's reaches the end, so
      // every cell is filtered once with its neighbours around it.
      const float start = mapCell_info.cellStart;
      const float size = mapCell_info.cellSize;
      // For a start of 0, a size of 30 and five cells, the bands are 0 to 60, 60 to 90 and 90 to
      // 150. The loop ends with two cells left over, which the last band has already covered.
      for (int j = 0; globalMapCloudCells.size() > 2; ++j) {
        const std::size_t c = globalMapCloudCells.size();
        pcl::PointCloud<PointXYZIK>::Ptr window(new pcl::PointCloud<PointXYZIK>(*globalMapCloudCells[0]));
        *window += *globalMapCloudCells[1];
        *window += *globalMapCloudCells[2];
        globalMapCloudCells.erase(globalMapCloudCells.begin());
        // One cell leaves the front per pass, so window j begins at cell j and its middle cell at
        // j + 1. c was read before the removal and equals 3 in the last window.
        fp.bandMin = j == 0 ? start : start + static_cast<float>(j + 1) * size;
        fp.bandMax = start + static_cast<float>(j + (c == 3 ? 3 : 2)) * size;
        filterAndColour(window, fp);
      }
    }

    // Key poses whose key frames kept few points against their neighbours.
    const std::size_t n = cloudKeyPoses6D->size();
    const auto countsOf = [this](const PointXYZIRPYT& pose) -> const KeyFrameCount* {
      const std::int32_t k = static_cast<std::int32_t>(pose.intensity);
      if (k < 0 || static_cast<std::size_t>(k) >= keyFrameCounts.size()) return nullptr;
      return &keyFrameCounts[static_cast<std::size_t>(k)];
    };
    pcl::PointCloud<PointXYZIRPYT>::Ptr keptPoses(new pcl::PointCloud<PointXYZIRPYT>);
    std::int64_t removedPoints = 0;
    for (std::size_t x = 0; x < n; ++x) {
      const PointXYZIRPYT& pose = cloudKeyPoses6D->points[x];
      // The first and last ten poses have no full window and are kept without a test.
      if (x < 10 || x + 10 >= n) {
        keptPoses->push_back(pose);
        continue;
      }
      std::int64_t keptSum = 0, pointSum = 0;
      // The window runs from x - 10 to x + 9, twenty poses with x itself among them. A pose
      // without a valid count adds nothing.
      for (std::size_t w = x - 10; w < x + 10; ++w)
        if (const KeyFrameCount* c = countsOf(cloudKeyPoses6D->points[w])) {
          keptSum += c->keptCount;
          pointSum += c->pointCount;
        }
      const KeyFrameCount* own = countsOf(pose);
      const std::int32_t ownPoints = own ? own->pointCount : 0;
      const std::int32_t ownKept = own ? own->keptCount : 0;
      // The pose lies in its own window, so a pointSum of 0 means that ownPoints is 0 as well. The
      // test below checks ownPoints first, and the NaN ratios are then not compared.
      const float windowRatio = static_cast<float>(keptSum) / static_cast<float>(pointSum);
      const float ownRatio = static_cast<float>(ownKept) / static_cast<float>(ownPoints);
      // With a ratio threshold of 0.5 and a window that kept 60 percent of its points, a key frame
      // needs at least 30 percent; one with 25 percent is removed.
      if (ownPoints == 0 ||
          static_cast<double>(p.map_filter_ratio_th) * static_cast<double>(windowRatio) > static_cast<double>(ownRatio)) {
        removedPoints += ownKept;
        // The key makes the trajectory colouring skip this pose, so the trajectory file loses it
        // as well.
        removedKeyTimes.push_back(keyTimeOf(pose.time));
      } else {
        keptPoses->push_back(pose);
      }
    }
    QLSLAM_LOG << " cloudKeyPoses6D_before_conditional_removal " << static_cast<qulonglong>(n);
    QLSLAM_LOG << " cloudKeyPoses6D_after_conditional_removal " << static_cast<qulonglong>(keptPoses->size());
    QLSLAM_LOG << "num_points_remove = " << static_cast<qlonglong>(removedPoints);
    // From here on the list holds just the kept poses, and these are what the base-time part
    // stores.
    cloudKeyPoses6D = keptPoses;
  } else {
    while (!globalMapCloudCells.empty()) {
      QLSLAM_LOG << "globalMapCloudCells.size() = " << static_cast<qulonglong>(globalMapCloudCells.size());
      // Without the filter each cell goes straight to the colouring, which empties it before it is
      // erased.
      ColorByHeight_block(globalMapCloudCells.front(), colouredMap);
      globalMapCloudCells.erase(globalMapCloudCells.begin());
    }
  }
  QLSLAM_LOG << "num_remove = " << static_cast<qulonglong>(removedKeyTimes.size());
  QLSLAM_LOG << "saveLas";

  // Both writers empty the clouds they are given, so colouredMap and poseCloud hold no points
  // after this.
  const bool mapWritten = global_map_saveLAS(mapPath, colouredMap);
  const bool trajectoryWritten = saveLAS(trajectoryPath, poseCloud);
  QLSLAM_LOG << "savemap done: " << (trajectoryWritten ? 1 : 0);

  if (p.ControlEnableFlag)
    for (std::size_t i = 0; i < index_TruthValue.size(); ++i)
      QLSLAM_LOG << "index_TruthValue[" << static_cast<qulonglong>(i) << "] : " << index_TruthValue[i];

  if (!MarksInfo.empty()) {
    const std::vector<PointXYZIRPYT> marks = MarkPoses;
    saveMarkPoses(stem + ".MARK.txt", marks);
  }

  const std::string& temp = p.project_tempPath;
  const std::string part1 = temp + "temp_1.qldata";
  if (!saveBasetimePart(part1, baseTime, *cloudKeyPoses6D)) QLSLAM_LOG << "failed to write " << QString::fromStdString(part1);

  std::string containerPath = stem + ".info.qldata";
  Data_combine_tool combine;
  static const char* const kSources[] = {"post_data.rtk.txt", "loop_markinfo.txt", "markinfo.txt",
                                         "slam_status_log.yaml", "video_timestamp_info.txt", "post_data.rtkimu.txt"};
  std::vector<std::string> parts;
  // The type picks the source, with type 3 as the first entry, and also names the part file. The
  // loop limits and kSources must change together. A source that cannot be opened is skipped
  // without a log line.
  for (int type = 3; type <= 8; ++type) {
    const std::string source = temp + kSources[type - 3];
    if (!fileOpens(source)) continue;
    const std::string part = temp + "temp_" + std::to_string(type) + ".qldata";
    combine.txt_to_qldata_sub_part(part, source, static_cast<std::uint64_t>(type));
    parts.push_back(part);
  }
  // The container is rebuilt from empty; a part file that is not there is
  // left out (with a log line), so no record is ever cut short.
  std::error_code ec;
  // The error code keeps a failed removal from throwing, and no container from an earlier run is
  // needed for this to pass.
  std::filesystem::remove(common::pathFromUtf8(containerPath), ec);
  bool first = true;
  const auto pack = [&](const std::string& part) {
    if (!fileOpens(part)) {
      QLSLAM_LOG << "container part missing, left out: " << QString::fromStdString(part);
      return;
    }
    // first is cleared after a part has been written, not after one was tried. If part 1 is
    // missing, the next part found is the one written as the first.
    combine.write_to_file_with_binary(containerPath, part, first);
    first = false;
  };
  // Part 1 comes first, then part 2, then the parts made above in rising type order. Part 2 is not
  // produced in this function, so it is packed if it is there.
  pack(part1);
  pack(temp + "temp_2.qldata");
  for (const std::string& part : parts) pack(part);

  // Both locks are held until the container is complete, so the loop thread cannot see
  // half-converted poses or emptied clouds in between.
  mapLock.unlock();
  loopLock.unlock();
  const double saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
  char runText[64];
  std::snprintf(runText, sizeof runText, "%f", runSeconds);
  QLSLAM_LOG << "save Map total cost time is: " << saveSeconds << " slam_time alltime: " << runText;

  // Success needs both writers' word and both files: a LAS file left by an
  // earlier run does not count.
  if (mapWritten && trajectoryWritten && fileOpens(mapPath) && fileOpens(trajectoryPath)) {
    QLSLAM_LOG << "savemap ok";
    return true;
  }
  QLSLAM_LOG << "savemap error";
  return false;
}

}  // namespace ql::qlslam_mapper
