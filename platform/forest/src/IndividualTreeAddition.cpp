/*
 * Grows a partial tree through a base cloud by repeated radius searches. The caller sets the base
 * and the radius first; executeNew2 then copies the tree's finite points, marks the base points
 * near them, spreads from the marked points and appends the joined ones. The stored base is only
 * read during growth, so it can serve several trees. A queued test result replaces the whole
 * computation, including the argument checks.
 */
#include "ql_forest_alg/IndividualTreeAddition.h"

#include <pcl/console/print.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <exception>

#include "ForestCommon.h"
#include "ForestScript.h"

namespace {
// Squared distance below which a base point is the tree point itself.
constexpr float kSamePoint_m2 = 1e-12f;
}  // namespace

IndividualTreeAddition::IndividualTreeAddition() = default;
IndividualTreeAddition::~IndividualTreeAddition() = default;

void IndividualTreeAddition::setBasePCLCloud(ql_forest_alg::CloudXYZI base) { base_ = std::move(base); }

// Stored unchecked; executeNew2 does the range test, and the initial 0 fails it until a radius is
// set.
void IndividualTreeAddition::setResolution(float resolution_m) { resolution_m_ = resolution_m; }

int IndividualTreeAddition::executeNew2(ql_forest_alg::CloudXYZI::Ptr& tree,
                                        std::vector<ql_forest_alg::CloudXYZI::Ptr>& out) {
  ql_forest_alg::testing::TreeAdditionResult scripted;
  if (ql_forest_alg::detail::treeAdditionScript().take(&scripted)) {
    for (ql_forest_alg::CloudXYZI& c : scripted.clouds) out.push_back(ql_forest_alg::CloudXYZI::Ptr(new ql_forest_alg::CloudXYZI(std::move(c))));
    return scripted.count;
  }
  if (!tree || !ql_forest_alg::detail::firstFinite(*tree)) {
    pcl::console::print_warn("[IndividualTreeAddition] no tree points\n");
    return 0;
  }
  if (!ql_forest_alg::detail::positiveFinite(resolution_m_)) {
    pcl::console::print_warn("[IndividualTreeAddition] resolution %g must be positive\n", resolution_m_);
    return -1;
  }
  try {
    ql_forest_alg::CloudXYZI::Ptr grown(new ql_forest_alg::CloudXYZI);
    for (const pcl::PointXYZI& p : *tree)
      if (ql_forest_alg::detail::finitePoint(p)) grown->push_back(p);
    // The search cloud and state share the numbering of this list, so entry i of either belongs to
    // base_[finite[i]].
    const std::vector<int> finite = ql_forest_alg::detail::finiteIndices(base_);
    if (!finite.empty()) {
      pcl::PointCloud<pcl::PointXYZ>::Ptr base(new pcl::PointCloud<pcl::PointXYZ>);
      base->resize(finite.size());
      for (std::size_t i = 0; i < finite.size(); ++i) {
        const pcl::PointXYZI& p = base_[static_cast<std::size_t>(finite[i])];
        (*base)[i] = pcl::PointXYZ(p.x, p.y, p.z);
      }
      pcl::KdTreeFLANN<pcl::PointXYZ> search;
      search.setInputCloud(base);
      // 0 not reached, 1 joined, 2 the same as a tree point.
      std::vector<unsigned char> state(finite.size(), 0);
      std::vector<int> front, found;
      std::vector<float> distance2;
      const double radius = resolution_m_;
      for (const pcl::PointXYZI& p : *grown) {
        search.radiusSearch(pcl::PointXYZ(p.x, p.y, p.z), radius, found, distance2);
        for (std::size_t k = 0; k < found.size(); ++k) {
          unsigned char& s = state[static_cast<std::size_t>(found[k])];
          if (distance2[k] <= kSamePoint_m2) {
            // A point that joined through another tree point changes from 1 to 2 and so is not
            // output twice; it already waits in front and is not queued again.
            if (s != 2) {
              if (s == 0) front.push_back(found[k]);
              s = 2;
            }
          } else if (s == 0) {
            s = 1;
            front.push_back(found[k]);
          }
        }
      }
      // A point enters front only when its state leaves 0, so the loop ends. With a radius of 0.5,
      // a tree point at 0 and base points at 0.4, 0.8 and 1.5 along a line, the first joins
      // directly, the second through the first, and the third stays out, being 0.7 from the
      // second.
      while (!front.empty()) {
        const int i = front.back();
        front.pop_back();
        search.radiusSearch((*base)[static_cast<std::size_t>(i)], radius, found, distance2);
        for (int j : found) {
          unsigned char& s = state[static_cast<std::size_t>(j)];
          if (s != 0) continue;
          s = 1;
          front.push_back(j);
        }
      }
      // This pass restores base order, whatever order the search reached the points in; state 2 is
      // skipped because the tree already supplied that point.
      for (std::size_t i = 0; i < finite.size(); ++i)
        if (state[i] == 1) grown->push_back(base_[static_cast<std::size_t>(finite[i])]);
    }
    ql_forest_alg::detail::markUnorganised(*grown);
    out.push_back(grown);
    return 1;
  } catch (const std::exception& e) {
    pcl::console::print_error("[IndividualTreeAddition] %s\n", e.what());
    return -1;
  }
}
