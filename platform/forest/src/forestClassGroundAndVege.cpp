/*
 * Splits a forest cloud by height above the lowest point of its half-metre cell. One pass finds
 * that point per cell, a second compares each finite point with it and routes the point to ground
 * or vegetation. A queued test result is returned instead when there is one.
 */
#include "ql_forest_alg/forestClassGroundAndVege.h"

#include <pcl/console/print.h>

#include <exception>

#include "ForestCommon.h"
#include "ForestScript.h"

bool forestClassGroundAndVege(ql_forest_alg::CloudXYZI cloud, ql_forest_alg::CloudXYZI& ground,
                              ql_forest_alg::CloudXYZI& vegetation) {
  ground.clear();
  vegetation.clear();
  ql_forest_alg::testing::GroundAndVegeResult scripted;
  if (ql_forest_alg::detail::groundAndVegeScript().take(&scripted)) {
    ground = std::move(scripted.ground);
    vegetation = std::move(scripted.vegetation);
    return scripted.ok;
  }
  const pcl::PointXYZI* first = ql_forest_alg::detail::firstFinite(cloud);
  if (!first) {
    pcl::console::print_warn("[forestClassGroundAndVege] no finite points\n");
    return false;
  }
  try {
    // Both passes must use this same grid: the at() lookup below throws for a key that the first
    // pass did not make.
    const ql_forest_alg::detail::CellKeys keys(first->x, first->y, ql_forest_alg::kGroundCell_m);
    const auto lowest = ql_forest_alg::detail::lowestPerCell(cloud, keys);
    for (const pcl::PointXYZI& p : cloud) {
      if (!ql_forest_alg::detail::finitePoint(p)) continue;
      // With a lowest z of 10.0, a point at 10.25 is ground and one at 10.5 is vegetation; the
      // lowest point itself differs by 0 and is ground.
      const float floor = cloud[lowest.at(keys.key(p.x, p.y))].z;
      (p.z - floor <= ql_forest_alg::kGroundBand_m ? ground : vegetation).push_back(p);
    }
    ql_forest_alg::detail::markUnorganised(ground);
    ql_forest_alg::detail::markUnorganised(vegetation);
    return true;
  } catch (const std::exception& e) {
    ground.clear();
    vegetation.clear();
    pcl::console::print_error("[forestClassGroundAndVege] %s\n", e.what());
    return false;
  }
}
