#pragma once
// Scan Context place descriptors of the key frames: a polar grid around the
// sensor (rows are rings, row 0 nearest; columns are sectors, column 0 at
// azimuth 0 and counting counter-clockwise) holding the highest point of each
// cell, with a ring key (row means) and a sector key (column means) for quick
// comparison. The building blocks are pure functions of their inputs; the
// store keeps one entry per key frame, appended in key-frame order and never
// removed. The store takes no lock: the mapping thread appends under
// mapMutex and the loop search reads it under the same lock.
#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <utility>
#include <vector>

#include "config/ParamServer.h"
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

// The tuning values the descriptors use, read from the parameter record.
struct QLSLAM_MAPPER_EXPORT ScanContextParams {
  int rings = 0;               // PC_NUM_RING
  int sectors = 0;             // PC_NUM_SECTOR
  float maxRadius = 0.0f;      // PC_MAX_RADIUS, metres
  int excludeRecent = 0;       // NUM_EXCLUDE_RECENT
  int candidates = 0;          // NUM_CANDIDATES_FROM_TREE
  float searchRatio = 0.0f;    // SEARCH_RATIO
  float distThreshold = 0.0f;  // SC_DIST_THRES

  static ScanContextParams from(const ParamServer& p);
};

using ScanContextDescriptor = Eigen::MatrixXd;    // rings x sectors
using ScanContextRingKey = Eigen::VectorXd;       // one entry per ring
using ScanContextSectorKey = Eigen::RowVectorXd;  // one entry per sector

// The highest z per cell of the points between 1 m and maxRadius from the
// sensor axis; empty cells are 0.
QLSLAM_MAPPER_EXPORT ScanContextDescriptor scanContextDescriptor(const ScanContextParams& p,
                                                                 const pcl::PointCloud<pcl::PointXYZI>& cloud);
QLSLAM_MAPPER_EXPORT ScanContextRingKey scanContextRingKey(const ScanContextDescriptor& d);
QLSLAM_MAPPER_EXPORT ScanContextSectorKey scanContextSectorKey(const ScanContextDescriptor& d);
// 1 - cosine of the two keys; -1 when either has zero length.
QLSLAM_MAPPER_EXPORT double scanContextKeyDistance(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
// Column j of d becomes column (j + n) mod sectors (n >= 0).
QLSLAM_MAPPER_EXPORT ScanContextDescriptor scanContextShift(const ScanContextDescriptor& d, int n);
// 1 - the mean cosine of the columns non-zero in both; NaN when there is none.
QLSLAM_MAPPER_EXPORT double scanContextDirectDistance(const ScanContextDescriptor& a, const ScanContextDescriptor& b);
// The first shift of b's sector key that comes closest to a's.
QLSLAM_MAPPER_EXPORT int scanContextAlign(const ScanContextSectorKey& a, const ScanContextSectorKey& b);
// The smallest direct distance of query and candidate over the shifts around
// the coarse alignment, with its shift (the smaller shift among equals).
QLSLAM_MAPPER_EXPORT std::pair<double, int> scanContextDistance(const ScanContextParams& p,
                                                                const ScanContextDescriptor& query,
                                                                const ScanContextDescriptor& candidate);

class QLSLAM_MAPPER_EXPORT ScanContextStore {
 public:
  explicit ScanContextStore(const ParamServer& params);

  // Descriptor, ring key and sector key of a key frame's cloud (sensor
  // frame), appended as the entry of the next key frame.
  void scanContextMakeAndStore(const pcl::PointCloud<pcl::PointXYZI>& cloud);
  // The key frame in [cand - span, min(cand + span, n - 1)) that looks most
  // like key frame cur, or -1, with the yaw (radians) of the best shift.
  std::pair<int, float> scanContextFindLoop(int cur, int cand, int span) const;

  std::size_t size() const { return descriptors.size(); }
  float sectorAngle() const { return sectorAngle_; }

  std::vector<ScanContextDescriptor> descriptors;
  std::vector<ScanContextRingKey> ringKeys;
  std::vector<ScanContextSectorKey> sectorKeys;

 private:
  const ParamServer& params_;
  float sectorAngle_ = 0.0f;  // degrees
};

}  // namespace ql::qlslam_mapper
