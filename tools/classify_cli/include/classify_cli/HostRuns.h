// The host's side of the classifiers' two project-model runs, for the
// drivers, which play the host:
//   - the cloth-simulation slot runs a ground filter of the driver's own:
//     PCL's progressive morphological filter on the lowest point of every
//     cell (cloth_resolution as the cell size, class_threshold as the height
//     tolerance), then every point within the tolerance above the ground of
//     its cell is ground. Status 0, -2 for a resolution <= 0 or a grid of
//     over 10^8 cells, -3 when memory is short, -1 for a cloud without points;
//   - the CANUPO slot replays the cloud's "Classification" field as the
//     host's run: 3 where it says 3, 2 elsewhere; it asks for the refinement
//     when told to.
// The slots are connected directly to KT::Model::ProjectModel::instance()
// while the object lives.
#pragma once

#include <QMap>
#include <QMetaObject>
#include <QVariant>

#include <vector>

class vkPointCloud;

namespace ql::classify_cli {

inline constexpr double kDefaultClothResolution_m = 0.5;
inline constexpr double kDefaultClassThreshold_m = 0.5;
inline constexpr double kMaximumGroundCells = 1e8;

// The ground filter itself: fills the two index lists (in point order) and
// returns the status above.
int morphologicalGroundFilter(const vkPointCloud& cloud, double cellSize_m, double heightTolerance_m,
                              std::vector<int>& ground, std::vector<int>& offGround);

class HostRuns {
 public:
  explicit HostRuns(bool refine = false);
  ~HostRuns();
  HostRuns(const HostRuns&) = delete;
  HostRuns& operator=(const HostRuns&) = delete;

  int csfRuns() const { return csfRuns_; }
  int canupoRuns() const { return canupoRuns_; }

 private:
  bool refine_;
  int csfRuns_ = 0;
  int canupoRuns_ = 0;
  QMetaObject::Connection csf_;
  QMetaObject::Connection canupo_;
};

}  // namespace ql::classify_cli
