/*
 * Runs three measurements on synthetic halls and prints a table for each: timed scan matching,
 * timed search builds, and a query-by-query comparison of neighbours. Map and scan come from the
 * same generator with different seeds, so both lie in one frame and the true pose is the identity;
 * whatever translation is left after matching is therefore error. The shared ParamServer instance
 * is filled before the first matcher or search is made and released at the end. The OpenMP thread
 * count is global too, and the last setting of the first part carries over into the other two. The
 * return value is 0 whatever the figures show.
 */
#include "LegacyMappingBench.h"

#include <omp.h>
#include <pcl/common/eigen.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "config/ParamServer.h"
#include "mapping/LocalMapSearch.h"
#include "mapping/MAPOptimization.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZI>;
using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;

// `count` points spread over the faces of a 40 x 30 x 6 m hall by area.
Cloud::Ptr hallPoints(std::size_t count, unsigned seed) {
  const float size[3] = {40.0f, 30.0f, 6.0f};
  const float areas[3] = {size[1] * size[2], size[0] * size[2], size[0] * size[1]};
  // Opposite faces come in pairs, so the pick below runs over half of this: 180 + 240 + 1200 =
  // 1620 of 3240 square metres.
  const float total = 2.0f * (areas[0] + areas[1] + areas[2]);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  Cloud::Ptr cloud(new Cloud);
  cloud->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Walks the cumulative areas to choose the axis the face is normal to. A pick of 1000 passes
    // 180 and then 240, leaving 580 on axis 2, the floor or ceiling.
    float pick = unit(rng) * total / 2.0f;
    int axis = 0;
    while (axis < 2 && pick > areas[axis]) pick -= areas[axis++];
    Eigen::Vector3f q;
    for (int a = 0; a < 3; ++a) q[a] = (unit(rng) - 0.5f) * size[a];
    // Replaces the coordinate along the normal with one of the two faces, for example x = -20 or
    // 20, so the noise is only across the plane.
    q[axis] = (unit(rng) < 0.5f ? -0.5f : 0.5f) * size[axis] + noise(rng);
    pcl::PointXYZI p;
    p.getVector3fMap() = q;
    p.intensity = 1.0f;
    cloud->push_back(p);
  }
  return cloud;
}

// Sets only the fields listed; the others keep what the instance already holds, hence the call on
// a newly made one.
void setParams(ParamServer& p) {
  p.fixed_num = 1;
  p.opt_num = 15;
  p.surfFeatureMinValidNum = 100;
  p.scan_match_mindis = 0.5f;
  p.scan_match_maxdis = 60.0f;
  p.Cell_Size_scan2map_x = p.Cell_Size_scan2map_y = p.Cell_Size_scan2map_z = 1;
  p.res_w = 100.0f;
  p.small_si = 1.0f;
  p.surf_dis = 0.1f;
  p.surf_num = 5;
  p.scan_s_search_n = 5;
  p.dis_s = 30.0f;
  p.dis_si = 10.0f;
  p.sdis_a = 0.1f;
  p.small_b = 1.0f;
  p.far_match_th = 100.0f;
  p.match_dis = 1.0f;
  p.s_rn = 0.02f;
  p.s_r = 0.9f;
  p.dis_matchs = 0.1f;
  p.dis_indoor = 30.0f;
  p.match_rt = 0.02f;
  p.match_tt = 0.0005f;
  // A leaf of 0.3 m for scans of more than 10 000 points in the band.
  p.d_sb = 0.3f;
  p.d_mb = 0.3f;
  p.d_is = 1.0f;
}

}  // namespace

int runLegacyMappingBench() {
  ParamServer::releaseInstance();
  setParams(*ParamServer::instance());
  // Read before the loop lowers the limit, since omp_get_max_threads would return 1 after
  // omp_set_num_threads(1).
  const int all = omp_get_max_threads();
  std::printf("mappingProcess, ms per scan (median of 5), guess 0.2 m and 2 deg off\n");
  std::printf("(cpu ms: processor time of all threads, less sensitive to a loaded machine than ms)\n");
  std::printf("%8s %8s %8s %8s %10s %10s %10s\n", "scan", "kept", "map", "threads", "ms", "cpu ms", "error cm");
  for (const std::size_t map_points : {100000u, 300000u}) {
    const Cloud::Ptr map = hallPoints(map_points, 1);
    for (const std::size_t scan_points : {20000u, 60000u}) {
      const Cloud::Ptr scan = hallPoints(scan_points, 2);
      for (const int threads : {1, all}) {
        omp_set_num_threads(threads);
        std::vector<double> ms, cpu;
        double error = 0.0;
        // One matcher serves all five runs of a row, so what it holds beyond the inputs reset
        // below carries over from run to run.
        MAPOptimization m;
        pcl::PointXYZI key;
        key.x = key.y = key.z = key.intensity = 0.0f;
        m.cloudKeyPositions->push_back(key);
        *m.laserCloudSurfFromMapDS = *map;
        // PCL builds the tree from the points present at this call, so the map has to be copied in
        // first.
        m.kdtreeSurfFromMap->setInputCloud(m.laserCloudSurfFromMapDS);
        for (int run = 0; run < 5; ++run) {
          // A fresh record, so nothing the previous run left in it reaches this one.
          m.cloudInfo = ql::qlslam_mapper::Cloud_Info();
          m.cloudInfo.scanValid = true;
          m.cloudInfo.scanTime = 1.0 + run;
          m.cloudInfo.meanRange = 15.0f;
          *m.cloudInfo.cloudNear = *scan;
          m.cloudInfo.bandPointCount = static_cast<std::int32_t>(scan->size());
          const float off = 2.0f * static_cast<float>(M_PI) / 180.0f;
          // Angles first, then translation: 2 degrees of yaw and an offset of sqrt(0.12² + 0.12² +
          // 0.1²) = 0.197 m. The pose is both input and result of mappingProcess, so it is set
          // again for each run.
          const float guess[6] = {0.0f, 0.0f, off, 0.12f, -0.12f, 0.1f};
          std::copy(guess, guess + 6, m.currentPose);
          // The clocks start after the scan has been copied, which keeps preparation out of the
          // figures.
          const auto start = std::chrono::steady_clock::now();
          const std::clock_t cpu_start = std::clock();
          m.mappingProcess();
          ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
          // Translation only, from metres to centimetres; the rotation left over is not counted.
          // Each run overwrites it, so the table shows the last run's error beside the median
          // times.
          error = Eigen::Vector3f(m.currentPose[3], m.currentPose[4], m.currentPose[5]).norm() * 100.0;
        }
        std::sort(ms.begin(), ms.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("%8zu %8d %8zu %8d %10.1f %10.1f %10.4f\n", scan_points, m.laserCloudLastDSNum, map_points, threads,
                    ms[2], cpu[2], error);
      }
    }
  }
  // What a local-map refresh spends on search structures: the matching's
  // (grid and tree, built by the refresh on the local-map thread) and PCL's
  // tree of the same cloud, which the refresh does not build.
  std::printf("\nlocal-map refresh, ms per search build (median of 5)\n%8s %12s %12s\n", "map", "matching", "PCL");
  for (const std::size_t map_points : {100000u, 300000u}) {
    const Cloud::Ptr map = hallPoints(map_points, 1);
    std::vector<double> own, pcl_ms;
    // Both structures are made anew in each run, so every build starts from nothing.
    for (int run = 0; run < 5; ++run) {
      ql::qlslam_mapper::LocalMapSearch search;
      auto start = std::chrono::steady_clock::now();
      search.prepare(*map, 1);
      own.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      pcl::KdTreeFLANN<pcl::PointXYZI> tree;
      start = std::chrono::steady_clock::now();
      tree.setInputCloud(map);
      pcl_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(own.begin(), own.end());
    std::sort(pcl_ms.begin(), pcl_ms.end());
    std::printf("%8zu %12.1f %12.1f\n", map_points, own[2], pcl_ms[2]);
  }
  // The matching's 5 nearest against FLANN's single k-d tree (leaves of 15,
  // as PCL's KdTreeFLANN), query by query: the scan seen from six poses
  // from the bench's guess to the truth, each point with its memo from the
  // pose before (as the iterations search).
  std::printf("\nmatching's 5 nearest against FLANN's tree\n%8s %8s %10s %10s %10s\n", "map", "scan", "queries",
              "identical", "by FLANN");
  for (const std::size_t map_points : {100000u, 300000u}) {
    const Cloud::Ptr map = hallPoints(map_points, 1);
    const Cloud::Ptr scan = hallPoints(60000, 2);
    ql::qlslam_mapper::LocalMapSearch search;
    search.prepare(*map, 1);
    // flann::Matrix refers to this array without owning it, so it must outlive the tree.
    std::vector<float> xyz(map->size() * 3);
    for (std::size_t i = 0; i < map->size(); ++i) {
      xyz[3 * i] = map->points[i].x;
      xyz[3 * i + 1] = map->points[i].y;
      xyz[3 * i + 2] = map->points[i].z;
    }
    flann::KDTreeSingleIndex<flann::L2_Simple<float>> flannTree(flann::Matrix<float>(xyz.data(), map->size(), 3),
                                                                flann::KDTreeSingleIndexParams(15));
    flannTree.buildIndex();
    // One memo per scan point, kept across the poses; memos[i] must stay with point i.
    std::vector<ql::qlslam_mapper::LocalMapSearch::Memo> memos(scan->size());
    std::vector<int> indices;
    std::vector<float> squared;
    std::size_t queries = 0, identical = 0;
    for (int step = 5; step >= 0; --step) {
      // Scales the whole offset from 1 at the guess to 0 at the truth; step 3 gives 0.6, that is x
      // = 0.072 m and 1.2 degrees of yaw.
      const float f = static_cast<float>(step) / 5.0f;
      const float off = 2.0f * static_cast<float>(M_PI) / 180.0f;
      const Eigen::Affine3f pose = pcl::getTransformation(0.12f * f, -0.12f * f, 0.1f * f, 0.0f, 0.0f, off * f);
      for (std::size_t i = 0; i < scan->size(); ++i) {
        // Works on a copy, so each pose applies to the original scan and the offsets don't add up.
        pcl::PointXYZI q = scan->points[i];
        q.getVector3fMap() = pose * q.getVector3fMap();
        const int n = search.nearest(q, 5, indices, squared, memos[i]);
        flann::KNNSimpleResultSet<float> result(5);
        const float query[3] = {q.x, q.y, q.z};
        // An eps of 0 asks for the exact neighbours, without approximation.
        flannTree.findNeighbors(result, query, flann::SearchParams(-1, 0.0f));
        std::size_t found[5];
        float distances[5];
        result.copy(found, distances, 5, true);
        // Strict test: same indices in the same order and exactly equal float distances, so two
        // equally distant points in swapped order count as a difference. With n other than 5 the
        // loop is skipped and indices is not read.
        bool same = n == 5;
        for (int j = 0; j < 5 && same; ++j)
          same = static_cast<std::size_t>(indices[j]) == found[j] && squared[j] == distances[j];
        ++queries;
        if (same) ++identical;
      }
    }
    std::printf("%8zu %8zu %10zu %10zu %10llu\n", map_points, scan->size(), queries, identical,
                static_cast<unsigned long long>(search.fallbackCount()));
  }
  ParamServer::releaseInstance();
  return 0;
}
