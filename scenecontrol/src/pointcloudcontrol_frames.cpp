/*
 * Cuts a map cloud into frames by GPS time, one per trajectory point, and selects points by their
 * distance from that trajectory point. framesOf does the cutting for both entry points:
 * extractFramePoints hands the frames and positions to its caller, while filterbydistance passes
 * them to filterFramepoints and merges the points that come back into one new cloud. The index of
 * the trajectory point is the frame number and ties frames, positions and selections together, so
 * the three must stay in step.
 */
#include "FramePoints.h"
#include "SceneControlMessages.h"
#include "scenecontrol/GpsTimeKey.h"
#include "scenecontrol/PointXYZRGBITimeExtract.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"

#include <QDebug>

#include <cmath>

namespace KT {
namespace SceneControl {

namespace {

using FrameCloud = pcl::PointCloud<PointXYZRGBITime>;

// Frames of the map, one per trajectory point, and the trajectory points'
// frame keys. Each side's key comes from its own stored value and its own
// field's shift through the shared key function, so a map point stamped
// with its frame's time lands in that frame whatever the two shifts are.
bool framesOf(const vkPointCloud& map, const vkPointCloud& trajectory, bool global, PointCloudControl::FrameMap& frames,
              std::vector<int>* trajectoryKeys) {
  const vkScalarField* trajectoryTime = trajectory.getScalarField(trajectory.getScalarFieldIndexByName("GpsTime"));
  if (!trajectoryTime)
    return false;
  // The smaller of the two counts bounds the loop, so that neither the time value nor a later
  // getPoint with the same index runs past its end.
  const unsigned n = std::min<unsigned>(trajectory.size(), static_cast<unsigned>(trajectoryTime->size()));
  for (unsigned i = 0; i < n; ++i)
    trajectoryKeys->push_back(gpsTimeKey(trajectoryTime->getValue(i), trajectoryTime->getGlobalShift()));
  const vkScalarField* time = map.getScalarField(map.getScalarFieldIndexByName("GpsTime"));
  // A map without times is no failure: the keys are already filled and the frames simply stay
  // empty.
  if (!time)
    return true;
  const FrameAssignmentTable table(*trajectoryKeys);
  const std::map<int, std::vector<int>> lists = FramePoints::indexLists(map, *time, table);
  const vkScalarField* intensity = map.getScalarField(map.getScalarFieldIndexByName("Intensity"));
  // Frames are numbered by trajectory index, not by key. With keys 500, 500, 501 frames 0 and 1
  // are both built from the list of key 500. A trajectory point whose key has no map points gets
  // no entry, so a lookup has to expect gaps.
  for (unsigned i = 0; i < trajectoryKeys->size(); ++i) {
    const auto list = lists.find((*trajectoryKeys)[i]);
    if (list != lists.end())
      frames[static_cast<int>(i)] = FramePoints::build(map, list->second, intensity, *time, global);
  }
  return true;
}

}  // namespace

// Returns 1 on success and -1 for a null cloud or a trajectory without times. The frames are
// gathered in a local map first, so a failure leaves both outputs untouched. Positions are
// appended, so their indices match the frame numbers only when the caller passes an empty vector.
int PointCloudControl::extractFramePoints(vkPointCloud* map, vkPointCloud* trajectory, FrameMap& frames,
                                          std::vector<Vector3Tpl<float>>& positions) {
  if (!map || !trajectory) {
    qDebug("%s", Messages::kInvalidData);
    return -1;
  }
  FrameMap made;
  std::vector<int> keys;
  if (!framesOf(*map, *trajectory, map->isShifted(), made, &keys))
    return -1;
  // Runs over the keys, not over the trajectory's points, because the time field may be shorter
  // than the cloud.
  for (std::size_t i = 0; i < keys.size(); ++i)
    positions.push_back(*trajectory->getPoint(static_cast<unsigned>(i)));
  // An entry the caller already has under the same number is replaced; its other entries stay.
  for (auto& f : made)
    frames[f.first] = f.second;
  return 1;
}

// Appends to selections[i] the indices, counted within frame i, of the points whose distance from
// positions[i] lies between the bounds. The caller must size selections beforehand, since a
// position without a slot is skipped, as is one without a frame.
bool PointCloudControl::filterFramepoints(std::vector<Vector3Tpl<float>> positions, FrameMap frames, float lower,
                                          float upper, std::vector<std::vector<int>>& selections) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto frame = frames.find(static_cast<int>(i));
    if (frame == frames.end() || !frame->second || i >= selections.size())
      continue;
    const Vector3Tpl<float>& c = positions[i];
    const FrameCloud& cloud = *frame->second;
    for (std::size_t j = 0; j < cloud.size(); ++j) {
      const float dx = cloud[j].x - c.x, dy = cloud[j].y - c.y, dz = cloud[j].z - c.z;
      // The squares are summed in double, and the root is rounded back to float so that it is
      // compared in the same precision as the bounds.
      const double squared = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz;
      const float distance = static_cast<float>(std::sqrt(squared));
      // Both bounds are exclusive: with 1 and 5, a distance of 3 is taken but 1 and 5 are not. A
      // NaN distance fails both tests and is left out.
      if (lower < distance && upper > distance)
        selections[i].push_back(static_cast<int>(j));
    }
  }
  return true;
}

// Returns null only for a null input; otherwise the caller receives a new cloud, which may be
// empty. With negative set, each frame gives the points that were not selected instead of those
// that were.
vkPointCloud* PointCloudControl::filterbydistance(vkPointCloud* map, vkPointCloud* trajectory, float lower,
                                                  float upper, bool negative) {
  if (!map || !trajectory) {
    qDebug("%s", Messages::kInvalidData);
    return nullptr;
  }
  // Work in the map's stored coordinates: its points as stored (no float
  // rounding of large global values), the trajectory positions brought
  // there through both clouds' shifts and scales, the bounds scaled to
  // stored units. For unshifted clouds this is the plain comparison.
  FrameMap frames;
  std::vector<int> keys;
  // The return value is not needed: without trajectory times the keys and frames stay empty and
  // both loops below do nothing.
  framesOf(*map, *trajectory, false, frames, &keys);
  const CCVector3d& mapShift = map->getGlobalShift();
  const double mapScale = map->getGlobalScale();
  std::vector<Vector3Tpl<float>> positions;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Goes from the trajectory's stored values to global ones and then into the map's. A global x
    // of 1000 with a map shift of -990 and a scale of 2 gives (1000 - 990) * 2 = 20, and a lower
    // bound of 3 becomes 6 to match.
    const CCVector3d global = trajectory->toGlobal3d(*trajectory->getPoint(static_cast<unsigned>(i)));
    positions.emplace_back(static_cast<float>((global.x + mapShift.x) * mapScale),
                           static_cast<float>((global.y + mapShift.y) * mapScale),
                           static_cast<float>((global.z + mapShift.z) * mapScale));
  }
  // One slot per position has to exist before the call, because filterFramepoints does not grow
  // the list.
  std::vector<std::vector<int>> selections(positions.size());
  filterFramepoints(positions, frames, static_cast<float>(lower * mapScale), static_cast<float>(upper * mapScale),
                    selections);

  FrameCloud result;
  // PCL marks an unorganised cloud by height 1; a new cloud has height 0 and would keep it if no
  // part were appended.
  result.height = 1;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto frame = frames.find(static_cast<int>(i));
    // Extraction works frame by frame, so a map point that belongs to no frame is missing from the
    // result even with negative set.
    if (frame == frames.end())
      continue;
    pcl::ExtractIndices<PointXYZRGBITime> extract;
    extract.setInputCloud(frame->second);
    extract.setIndices(pcl::IndicesPtr(new pcl::Indices(selections[i].begin(), selections[i].end())));
    extract.setNegative(negative);
    FrameCloud part;
    extract.filter(part);
    result += part;
  }
  vkPointCloud* out = FramePoints::toHost(result);
  if (!out)
    return new vkPointCloud();
  if (vkScalarField* f = out->getScalarField(out->getScalarFieldIndexByName("GpsTime"))) {
    const vkScalarField* time = map->getScalarField(map->getScalarFieldIndexByName("GpsTime"));
    f->setGlobalShift(time ? time->getGlobalShift() : 0.0);
  }
  if (map->isShifted())
    out->copyGlobalShiftAndScale(*map);
  return out;
}

}  // namespace SceneControl
}  // namespace KT
