/*
 * Separates static from moving points of the held cloud by running reMovert on one scan per pose.
 * Pose rows become matrices with frame keys, the keys group the map's points, each group is moved
 * into its sensor frame, and the two results are converted back to host clouds. One entry point
 * treats every pose and reports progress, the other only the frames that a region's points fall
 * in. Poses, scans and keys must all use the held cloud's stored coordinates and its time field's
 * shift, or points and poses would not meet.
 */
#include "FramePoints.h"
#include "SceneControlMessages.h"
#include "VKCoreLib/GenericProgressCallback.h"
#include "ql_removert_alg/reMovert.h"
#include "scenecontrol/GpsTimeKey.h"
#include "scenecontrol/PointXYZRGBITimeTransforms.h"
#include "scenecontrol/RemovertPoseRows.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"

#include <QDebug>

#include <Eigen/LU>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace KT {
namespace SceneControl {

// A row holds time, x, y, z and three angles in radians about x, y and z. Rows without exactly
// seven values are dropped, so an output index need not equal the input index.
std::vector<RemovertPoseRow> removertPoseRows(const std::vector<std::vector<double>>& rows, bool shifted,
                                              const Eigen::Vector3d& shift, double timeShift) {
  std::vector<RemovertPoseRow> out;
  for (const std::vector<double>& row : rows) {
    if (row.size() != 7)
      continue;
    const double cr = std::cos(row[4]), sr = std::sin(row[4]);
    const double cp = std::cos(row[5]), sp = std::sin(row[5]);
    const double cy = std::cos(row[6]), sy = std::sin(row[6]);
    RemovertPoseRow r;
    r.frameKey = gpsTimeKeyOfTime(row[0], timeShift);
    Eigen::Matrix4d& m = r.pose;
    // The rotation part is Rz(row[6]) * Ry(row[5]) * Rx(row[4]), so the turn about x is applied
    // first. With angles 0, 0 and pi/2 the first column is (0, 1, 0): the sensor's x axis points
    // along the map's y.
    m << cp * cy, sr * sp * cy - cr * sy, sr * sy + cr * sp * cy, row[1],  //
        cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy, row[2],   //
        -sp, sr * cp, cr * cp, row[3],                                     //
        0.0, 0.0, 0.0, 1.0;
    // The shift has to be added before the inverse is taken, so that both matrices refer to the
    // shifted coordinates. A global x of 1000 with a shift of -990 gives a translation of 10.
    if (shifted)
      m.topRightCorner<3, 1>() += shift;
    r.inverse = m.inverse();
    out.push_back(r);
  }
  return out;
}

namespace {

using FrameCloud = pcl::PointCloud<PointXYZRGBITime>;

// Three parallel lists: entry k of each belongs to the same scan. removertAddScan appends to all
// of them together, and a skipped frame must append to none.
struct RemovertInput {
  std::vector<FrameCloud::Ptr> scans;
  std::vector<Eigen::Matrix4d> poses;
  std::vector<Eigen::Matrix4d> inverses;
};

// The frame's scan, moved by the inverse pose into the sensor frame.
void removertAddScan(const vkPointCloud& map, const std::vector<int>& indices, const vkScalarField* intensity,
                     const vkScalarField& time, const RemovertPoseRow& row, RemovertInput& input) {
  FrameCloud::Ptr scan = FramePoints::build(map, indices, intensity, time, false);
  // The inverse was computed in double and is narrowed to float only here. The cloud is
  // transformed in place, and the last argument makes PCL carry the other point fields along.
  pcl::transformPointCloud(*scan, *scan, Eigen::Matrix4f(row.inverse.cast<float>()), true);
  input.scans.push_back(scan);
  input.poses.push_back(row.pose);
  input.inverses.push_back(row.inverse);
}

// Both removal results as new host clouds, in the map's stored coordinates
// with its shift, "GpsTime" with the map field's shift. False (outputs
// untouched) when either conversion fails.
bool removertOutputs(const vkPointCloud& map, double timeShift, const FrameCloud& kept, const FrameCloud& moving,
                     vkPointCloud** staticCloud, vkPointCloud** dynamicCloud) {
  // Both conversions are done before an output is written, so the caller never gets one cloud
  // without the other. Deleting the one that is null has no effect.
  vkPointCloud* made[2] = {FramePoints::toHost(kept), FramePoints::toHost(moving)};
  if (!made[0] || !made[1]) {
    delete made[0];
    delete made[1];
    return false;
  }
  for (vkPointCloud* c : made) {
    if (vkScalarField* f = c->getScalarField(c->getScalarFieldIndexByName("GpsTime")))
      f->setGlobalShift(timeShift);
    if (map.isShifted())
      c->copyGlobalShiftAndScale(map);
  }
  // A null output pointer means that the caller does not want that cloud, which is then deleted
  // here. Otherwise the caller takes it over.
  if (staticCloud)
    *staticCloud = made[0];
  else
    delete made[0];
  if (dynamicCloud)
    *dynamicCloud = made[1];
  else
    delete made[1];
  return true;
}

}  // namespace

// Returns 0 on success, -1 without a cloud or with fewer than three usable poses, and -2 without a
// time field. It returns -3 when the progress step reports a stop, when no static points remain or
// when the conversion fails. The output pointers are written only on success.
int PointCloudControl::callRemovertDynamics(const std::vector<std::vector<double>>& poses, vkPointCloud** staticCloud,
                                            vkPointCloud** dynamicCloud, int setting,
                                            VKCoreLib::GenericProgressCallback* progress) {
  if (!m_cloud) {
    qDebug("%s", Messages::kInvalidData);
    return -1;
  }
  const bool shifted = m_cloud->isShifted();
  const CCVector3d& g = m_cloud->getGlobalShift();
  const vkScalarField* time = m_cloud->getScalarField(m_cloud->getScalarFieldIndexByName("GpsTime"));
  if (!time)
    return -2;
  if (poses.empty())
    return -1;
  const double s = time->getGlobalShift();
  const std::vector<RemovertPoseRow> rows = removertPoseRows(poses, shifted, Eigen::Vector3d(g.x, g.y, g.z), s);
  // Counts the rows left after conversion: of four poses, two with only six values leave two,
  // which is too few.
  if (rows.size() < 3)
    return -1;
  qDebug() << "start removert dynamics!";

  std::vector<int> frameKeys;
  // Keys are added in row order and without gaps, one for each converted row.
  for (const RemovertPoseRow& r : rows)
    frameKeys.push_back(r.frameKey);
  const FrameAssignmentTable table(frameKeys);
  const std::map<int, std::vector<int>> lists = FramePoints::indexLists(*m_cloud, *time, table);
  qDebug() << "gpsTime2PointMap size " << lists.size();
  qDebug() << "gpstimeVec size " << frameKeys.size();
  qDebug() << "start removert dynamics 2!";

  VKCoreLib::NormalizedProgress stepper(progress, static_cast<unsigned>(frameKeys.size()), 10);
  if (progress) {
    progress->update(0.0f);
    progress->start();
  }
  const auto started = std::chrono::steady_clock::now();
  const vkScalarField* intensity = m_cloud->getScalarField(m_cloud->getScalarFieldIndexByName("Intensity"));

  RemovertInput input;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The step is taken before the lookup, so rows without a scan count too and the total matches
    // the stepper's size.
    if (progress && !stepper.oneStep())
      return -3;
    const int key = rows[k].frameKey;
    const auto list = lists.find(key);
    // Skipping adds nothing to any of the three lists, so scans and poses stay aligned even though
    // their index no longer equals k.
    if (list == lists.end()) {
      qDebug() << "removert null scan ,i:" << k << ", key:" << key;
      continue;
    }
    removertAddScan(*m_cloud, list->second, intensity, *time, rows[k], input);
  }
  qDebug() << "cloudKeyFrames size " << input.scans.size();
  qDebug() << "sequence_scan_poses size " << input.poses.size();
  qDebug() << "sequence_scan_inverse_poses size " << input.inverses.size();
  qDebug() << "start removert dynamics 3!";

  FrameCloud::Ptr moving(new FrameCloud);
  const FrameCloud::Ptr kept = reMovert(input.scans, input.poses, input.inverses, moving, setting, progress);
  // Drops these references to the scans before the host clouds are created, so that memory held
  // only through them is free by then.
  input.scans.clear();
  const double minutes =
      std::chrono::duration<double, std::ratio<60>>(std::chrono::steady_clock::now() - started).count();
  qDebug().noquote() << "reMovert cost time" << QString::fromUtf8("\xEF\xBC\x9A") << minutes << "min";

  // Only the static part is required; an empty moving cloud is still converted and handed out.
  if (!kept || kept->empty())
    return -3;
  if (!removertOutputs(*m_cloud, s, *kept, moving ? *moving : FrameCloud(), staticCloud, dynamicCloud))
    return -3;
  qDebug() << "start removert dynamics 4!";
  return 0;
}

// The region only chooses the frames: their scans are built from all the held cloud's points of
// those frames, not just the region's. A return of 0 does not promise outputs, which are written
// only when static points remain and both conversions succeed. A caller should therefore set its
// pointers to null first and test them afterwards.
int PointCloudControl::callRemovertDynamicsRegion(const std::vector<std::vector<double>>& poses, vkPointCloud* region,
                                                  vkPointCloud** staticCloud, vkPointCloud** dynamicCloud) {
  if (!m_cloud) {
    qDebug("%s", Messages::kInvalidData);
    return -1;
  }
  const CCVector3d& g = m_cloud->getGlobalShift();
  const vkScalarField* time = m_cloud->getScalarField(m_cloud->getScalarFieldIndexByName("GpsTime"));
  if (!time)
    return -2;
  if (!region)
    return -1;
  const vkScalarField* regionTime = region->getScalarField(region->getScalarFieldIndexByName("GpsTime"));
  if (!regionTime)
    return -2;
  const double s = time->getGlobalShift();
  const double r = regionTime->getGlobalShift();
  const std::vector<RemovertPoseRow> rows =
      removertPoseRows(poses, m_cloud->isShifted(), Eigen::Vector3d(g.x, g.y, g.z), s);
  if (rows.empty())
    return -1;

  std::vector<int> frameKeys;
  for (const RemovertPoseRow& row : rows)
    frameKeys.push_back(row.frameKey);
  const FrameAssignmentTable table(frameKeys);
  std::vector<int> regionKeys;
  const std::vector<float>& regionValues = regionTime->values();
  // Bounded by the shorter of points and time values, so that no value is read past the end of the
  // field.
  const unsigned regionCount = std::min<unsigned>(region->size(), static_cast<unsigned>(regionValues.size()));
  // The region's points are the map's, but their time field has a shift of
  // its own: a time stored as (t - r) in single precision can fall on the
  // other side of a hundredth than the map's (t - s) does, which for points
  // stamped with their pose's time is the frame before. Each region time is
  // keyed as the map's field stores it, as the pose times are.
  for (unsigned i = 0; i < regionCount; ++i)
    regionKeys.push_back(table.frameOf(gpsTimeKeyOfTime(static_cast<double>(regionValues[i]) + r, s)));
  // std::unique removes only neighbouring duplicates, hence the sort: 7, 5, 7 becomes 5, 7.
  // Without this step a frame would be added once per region point.
  std::sort(regionKeys.begin(), regionKeys.end());
  regionKeys.erase(std::unique(regionKeys.begin(), regionKeys.end()), regionKeys.end());

  const std::map<int, std::vector<int>> lists = FramePoints::indexLists(*m_cloud, *time, table, &regionKeys);
  const vkScalarField* intensity = m_cloud->getScalarField(m_cloud->getScalarFieldIndexByName("Intensity"));
  RemovertInput input;
  for (std::size_t i = 0; i < regionKeys.size(); ++i) {
    const int key = regionKeys[i];
    const auto list = lists.find(key);
    if (list == lists.end()) {
      qDebug() << "removert null scan ,i:" << i << ", key:" << key;
      continue;
    }
    // The first record of the key supplies the poses; a key of no record
    // (the out-of-range key 0) has no scan.
    const auto row =
        std::find_if(rows.begin(), rows.end(), [key](const RemovertPoseRow& rr) { return rr.frameKey == key; });
    if (row != rows.end())
      removertAddScan(*m_cloud, list->second, intensity, *time, *row, input);
  }

  FrameCloud::Ptr moving(new FrameCloud);
  const FrameCloud::Ptr kept = reMovert(input.scans, input.poses, input.inverses, moving, 100, nullptr);
  input.scans.clear();
  // With nothing kept, the caller's pointers are left as they were.
  if (kept && !kept->empty())
    removertOutputs(*m_cloud, s, *kept, moving ? *moving : FrameCloud(), staticCloud, dynamicCloud);
  return 0;
}

}  // namespace SceneControl
}  // namespace KT
