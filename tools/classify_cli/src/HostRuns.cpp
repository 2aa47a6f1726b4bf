/*
 * Answers two signals of the ProjectModel singleton, one for a ground filter and one for a CANUPO
 * run. The connections are direct, so the arguments passed by reference are filled before the
 * emitting call goes on. Ground requests go through morphologicalGroundFilter, which checks the
 * input and turns exceptions into status codes, to groundFilterUnchecked, which filters the lowest
 * point of each grid cell and then judges every point against its cell's ground height. The CANUPO
 * handler runs no classifier: it reduces the labels already in the cloud to 3 and 2.
 */
#include "classify_cli/HostRuns.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <unordered_map>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/segmentation/progressive_morphological_filter.h>

#include "ProjectModel.h"
#include "vkPointCloud.h"

namespace ql::classify_cli {

namespace {

// The morphological filter's own settings. Windows grow 3, 5, 9, 17, 33 ...
// cells up to 24 m, wide enough to lift the roofs of the buildings of a
// street off the ground; the height threshold grows with the window from
// the tolerance up to 3 m.
constexpr float kMaxWindow_m = 24.0f;
constexpr float kSlope = 0.7f;
constexpr float kMaxDistance_m = 3.0f;
// With exponential growth the windows span 2 * kBase^n + 1 cells: 3 for n = 0, then 5, 9 and 17.
constexpr float kBase = 2.0f;

// On success every index lands in exactly one of the two lists, in ascending order. Exceptions
// pass through to morphologicalGroundFilter.
int groundFilterUnchecked(const vkPointCloud& cloud, double cell, double tolerance, std::vector<int>& ground,
                          std::vector<int>& offGround) {
  const unsigned n = cloud.size();
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  for (unsigned i = 0; i < n; ++i) {
    const CCVector3* p = cloud.getPoint(i);
    if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z)) continue;
    lo[0] = std::min<double>(lo[0], p->x);
    lo[1] = std::min<double>(lo[1], p->y);
    hi[0] = std::max<double>(hi[0], p->x);
    hi[1] = std::max<double>(hi[1], p->y);
  }
  ground.clear();
  offGround.clear();
  // No point had finite coordinates, so there is no extent to lay a grid over; all points are off
  // the ground, and that counts as success.
  if (!std::isfinite(lo[0])) {
    for (unsigned i = 0; i < n; ++i) offGround.push_back(static_cast<int>(i));
    return 0;
  }
  // The 1 makes room for the point on the upper edge: 10 m at 0.5 m cells gives 21 columns, and x
  // = hi falls in column 20.
  const double columns = std::floor((hi[0] - lo[0]) / cell) + 1.0;
  const double rows = std::floor((hi[1] - lo[1]) / cell) + 1.0;
  // Compared as doubles before the cast to integers, so that a tiny cell size ends here instead of
  // overflowing.
  if (!(columns * rows <= kMaximumGroundCells)) return -2;

  // The lowest point of every occupied cell.
  const auto cols = static_cast<std::int64_t>(columns);
  std::unordered_map<std::int64_t, int> cellOfKey;
  std::vector<int> cellOfPoint(n, -1);
  std::vector<unsigned> lowest;
  for (unsigned i = 0; i < n; ++i) {
    const CCVector3* p = cloud.getPoint(i);
    if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z)) continue;
    const auto cx = static_cast<std::int64_t>((p->x - lo[0]) / cell);
    const auto cy = static_cast<std::int64_t>((p->y - lo[1]) / cell);
    // Row-major key, unique because cx stays below cols: with 21 columns, cell (3, 2) has key 45.
    // The mapped value is the cell's index in lowest, which minima and groundZ share; emplace
    // leaves it alone when the cell is already known.
    const auto [it, added] = cellOfKey.emplace(cy * cols + cx, static_cast<int>(lowest.size()));
    if (added)
      lowest.push_back(i);
    else if (p->z < cloud.getPoint(lowest[it->second])->z)
      lowest[it->second] = i;
    cellOfPoint[i] = it->second;
  }
  pcl::PointCloud<pcl::PointXYZ>::Ptr minima(new pcl::PointCloud<pcl::PointXYZ>);
  minima->reserve(lowest.size());
  for (unsigned i : lowest) {
    const CCVector3* p = cloud.getPoint(i);
    minima->push_back(pcl::PointXYZ(p->x, p->y, p->z));
  }

  pcl::ProgressiveMorphologicalFilter<pcl::PointXYZ> pmf;
  pmf.setInputCloud(minima);
  pmf.setCellSize(static_cast<float>(cell));
  // The smallest window spans three cells, so the limit grows with cells above 8 m: 10 m cells
  // give 30 m.
  pmf.setMaxWindowSize(std::max(kMaxWindow_m, static_cast<float>(3 * cell)));
  pmf.setSlope(kSlope);
  pmf.setInitialDistance(static_cast<float>(tolerance));
  // Kept at or above the tolerance, which is the initial threshold; a tolerance of 5 m would
  // otherwise be capped at 3 m.
  pmf.setMaxDistance(std::max(kMaxDistance_m, static_cast<float>(tolerance)));
  pmf.setBase(kBase);
  pmf.setExponential(true);
  pcl::Indices groundCells;
  pmf.extract(groundCells);

  // The ground height of every cell: its lowest point where the filter kept
  // it, else that of the nearest ground cell.
  std::vector<float> groundZ(lowest.size(), std::numeric_limits<float>::quiet_NaN());
  if (!groundCells.empty()) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr flat(new pcl::PointCloud<pcl::PointXYZ>);
    flat->reserve(groundCells.size());
    for (int c : groundCells) {
      groundZ[c] = (*minima)[c].z;
      // Height is flattened to 0 so that the nearest cell is the nearest in plan. flat follows the
      // order of groundCells, which is how a search result is mapped back to minima below.
      flat->push_back(pcl::PointXYZ((*minima)[c].x, (*minima)[c].y, 0.0f));
    }
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    tree.setInputCloud(flat);
    pcl::Indices nearest(1);
    std::vector<float> distances(1);
    for (std::size_t c = 0; c < lowest.size(); ++c) {
      // Only cells the filter kept are in the tree, so a height filled in here is never passed on
      // to another cell.
      if (std::isfinite(groundZ[c])) continue;
      const pcl::PointXYZ q((*minima)[c].x, (*minima)[c].y, 0.0f);
      if (tree.nearestKSearch(q, 1, nearest, distances) == 1) groundZ[c] = (*minima)[groundCells[nearest[0]]].z;
    }
  }
  for (unsigned i = 0; i < n; ++i) {
    const int c = cellOfPoint[i];
    // The test is one-sided: with ground at 10.0 and a tolerance of 0.5, 10.4 and 8.0 are ground
    // and 10.6 is not. Points with non-finite coordinates have cell -1 and go off the ground, as
    // does everything when the filter kept no cell.
    const bool isGround = c >= 0 && std::isfinite(groundZ[c]) && cloud.getPoint(i)->z - groundZ[c] <= tolerance;
    (isGround ? ground : offGround).push_back(static_cast<int>(i));
  }
  return 0;
}

}  // namespace

// Returns 0 on success, -1 for an empty cloud or an unexpected exception, -2 for an unusable cell
// size or too large a grid, and -3 when memory runs out. The exception paths clear both lists so
// that no partial split gets out.
int morphologicalGroundFilter(const vkPointCloud& cloud, double cellSize_m, double heightTolerance_m,
                              std::vector<int>& ground, std::vector<int>& offGround) {
  if (cloud.size() == 0) return -1;
  if (!(cellSize_m > 0.0) || !std::isfinite(cellSize_m)) return -2;
  try {
    return groundFilterUnchecked(cloud, cellSize_m, heightTolerance_m, ground, offGround);
  } catch (const std::bad_alloc&) {
    ground.clear();
    offGround.clear();
    return -3;
  } catch (const std::exception&) {
    ground.clear();
    offGround.clear();
    return -1;
  }
}

HostRuns::HostRuns(bool refine) : refine_(refine) {
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  csf_ = QObject::connect(
      model, &KT::Model::ProjectModel::signalStartCSFAlg, model,
      [this](vkPointCloud* cloud, int& status, QMap<QVariant, QVariant> settings, std::vector<int>& ground,
             std::vector<int>& offGround) {
        ++csfRuns_;
        if (!cloud) {
          status = -1;
          return;
        }
        const double resolution = settings.value(QStringLiteral("cloth_resolution"), kDefaultClothResolution_m).toDouble();
        const double threshold = settings.value(QStringLiteral("class_threshold"), kDefaultClassThreshold_m).toDouble();
        status = morphologicalGroundFilter(*cloud, resolution, threshold, ground, offGround);
      },
      Qt::DirectConnection);
  canupo_ = QObject::connect(
      model, &KT::Model::ProjectModel::signalStartCanupoAlg, model,
      [this](const QString&, QMap<QVariant, QVariant>, vkPointCloud* cloud, const bool&, bool& refinementWanted,
             bool& succeeded) {
        ++canupoRuns_;
        refinementWanted = refine_;
        // A missing cloud or field is reported through succeeded, with no label changed.
        vkScalarField* field = cloud ? cloud->getScalarField(cloud->getScalarFieldIndexByName("Classification")) : nullptr;
        succeeded = field != nullptr;
        if (!field) return;
        for (std::size_t i = 0; i < field->size(); ++i) {
          // Truncated before comparing, so 3.0 and 3.9 stay 3, while 4, 0 and NaN become 2. The
          // finite test comes first because casting NaN to int is undefined.
          const float v = field->getValue(i);
          field->setValue(i, std::isfinite(v) && static_cast<int>(v) == 3 ? 3.0f : 2.0f);
        }
        field->computeMinAndMax();
      },
      Qt::DirectConnection);
}

// Both lambdas capture this, so a signal sent after destruction would reach a dead object if they
// stayed connected.
HostRuns::~HostRuns() {
  QObject::disconnect(csf_);
  QObject::disconnect(canupo_);
}

}  // namespace ql::classify_cli
