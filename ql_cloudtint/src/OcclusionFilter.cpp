/*
 * Thins the projected points of a frame by comparing each point's camera distance with those of
 * its neighbours in the image. The pixels go into a flat cloud for a nearest-neighbour search,
 * threads collect the survivors in lists of their own, and the joined lists replace the caller's
 * at the very end. An exception before that point therefore leaves the caller's lists as they
 * were.
 */
#include "OcclusionFilter.h"

#include <omp.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform_win/DebugOutput.h"

namespace cloudtint {
namespace {

constexpr int kNeighbours = 27;
// A weight above 0.4 means that |d - dmin| stays below about 0.957 of the spread dmax - dmin,
// since exp(-0.957^2) is about 0.4.
constexpr double kKeepWeight = 0.4;

double norm3(const std::vector<double>& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

}  // namespace

// `cameraPoints` is read but not thinned, so after the call it no longer runs parallel to the two
// shortened lists.
void filterOccludedPoints(PixelList& pixels, const CameraPointList& cameraPoints, SelectedIndexList& indices) {
  if (pixels.size() != cameraPoints.size() || pixels.size() != indices.size())
    throw std::invalid_argument("occlusion filter: the pixel, camera-point and index lists differ in length");
  for (const std::vector<double>& p : cameraPoints)
    if (p.size() < 3) throw std::invalid_argument("occlusion filter: a camera point has fewer than three values");

  const std::string before = "\nA、原始可见点有" + std::to_string(indices.size()) + "个";
  const auto count = static_cast<std::int64_t>(pixels.size());

  // Column and row become x and y with z fixed at 0, so the three-dimensional tree measures plain
  // pixel distance.
  auto imageCloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  imageCloud->resize(pixels.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    const PixelPair& px = pixels[static_cast<std::size_t>(i)];
    (*imageCloud)[static_cast<std::size_t>(i)] =
        pcl::PointXYZ(static_cast<float>(px.col), static_cast<float>(px.row), 0.0f);
  }
  imageCloud->width = static_cast<std::uint32_t>(pixels.size());
  imageCloud->height = 1;
  imageCloud->is_dense = true;

  // One list per possible thread, so that the loop can append survivors without a lock.
  std::vector<std::vector<std::pair<PixelPair, std::int32_t>>> kept(
      static_cast<std::size_t>(std::max(1, omp_get_max_threads())));
  const auto start = std::chrono::steady_clock::now();
  if (count > 0) {
    pcl::search::KdTree<pcl::PointXYZ> search(true);  // sorted results
    search.setInputCloud(imageCloud);
    // A thread body must not throw: the first failure is kept and raised
    // after the loop, with the lists still unchanged.
    std::exception_ptr failure;
    std::mutex failureMutex;
#pragma omp parallel
    {
      auto& mine = kept[static_cast<std::size_t>(omp_get_thread_num()) % kept.size()];
      std::vector<int> found;
      std::vector<float> squaredPixels;
#pragma omp for schedule(static)
      for (std::int64_t i = 0; i < count; ++i) {
        try {
          search.nearestKSearch(static_cast<int>(i), kNeighbours, found, squaredPixels);
          double dmin = std::numeric_limits<double>::max();
          double dmax = 0.0;
          for (const int j : found) {
            // The search by index can return the point itself, which must not count towards dmin
            // and dmax; that usually leaves 26 others.
            if (j == i) continue;
            const double dj = norm3(cameraPoints[static_cast<std::size_t>(j)]);
            dmin = std::min(dmin, dj);
            dmax = std::max(dmax, dj);
          }
          const double d = norm3(cameraPoints[static_cast<std::size_t>(i)]);
          // With dmin 2 and dmax 10, a point at 5 gets exp(-9/64), about 0.87, and stays; one at
          // 10 gets exp(-1), about 0.37, and goes. A NaN weight fails the comparison below, so
          // such a point is not kept.
          const double w = std::exp(-(d - dmin) * (d - dmin) / ((dmax - dmin) * (dmax - dmin)));
          if (w > kKeepWeight)
            mine.emplace_back(pixels[static_cast<std::size_t>(i)], indices[static_cast<std::size_t>(i)]);
        } catch (...) {
          std::lock_guard<std::mutex> lock(failureMutex);
          if (!failure) failure = std::current_exception();
        }
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Static blocks in thread order: the concatenation keeps the input order.
  PixelList keptPixels;
  SelectedIndexList keptIndices;
  for (const auto& list : kept) {
    for (const auto& [pixel, index] : list) {
      keptPixels.push_back(pixel);
      keptIndices.push_back(index);
    }
  }
  pixels = std::move(keptPixels);
  indices = std::move(keptIndices);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%f", seconds);
  ql::platform::win::OutputDebugStringA(("\n单轮用时：" + std::string(elapsed) + "秒").c_str());
  ql::platform::win::OutputDebugStringA(before.c_str());
  ql::platform::win::OutputDebugStringA(("\nB、筛选后可见点有" + std::to_string(indices.size()) + "个").c_str());
}

}  // namespace cloudtint
