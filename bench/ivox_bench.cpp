// Voxel-map benchmark: inserts 1 M random points into Ivox, then times k-nearest
// queries against PCL's KdTreeFLANN built on the same points.
// Usage: ivox_bench [points] [queries]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <pcl/kdtree/kdtree_flann.h>

#include "wembo_refine/Ivox.h"

// Fills a voxel map and a PCL kd-tree with the same seeded random points, then times each on
// building and on an identical list of queries. Insertion runs in batches while the tree is built
// in one go, so the two build figures cover different ways of loading. The neighbour totals are
// printed beside the speeds, which shows how many results each side returned for its time.
int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int nq = argc > 2 ? std::atoi(argv[2]) : 200000;
  const int k = 5;
  const double range = 2.236;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f), uz(-5.0f, 5.0f);
  auto cloud = pcl::PointCloud<IvoxPoint>::Ptr(new pcl::PointCloud<IvoxPoint>);
  for (int i = 0; i < n; ++i) {
    IvoxPoint p;
    p.x = u(rng);
    p.y = u(rng);
    p.z = uz(rng);
    p.intensity = 0;
    cloud->push_back(p);
  }
  IvoxPointVector queries;
  // Queries are copies of stored points, and the next line moves each by 5 cm along x, so a query
  // does not simply sit on the point it came from.
  for (int i = 0; i < nq; ++i) queries.push_back((*cloud)[rng() % n]);
  for (auto& q : queries) q.x += 0.05f;

  using clock = std::chrono::steady_clock;
  IvoxOptions opts;
  opts.resolution = 0.5f;
  opts.nearby_type = 1;
  opts.capacity = 10000000;
  Ivox map(opts);
  auto t0 = clock::now();
  for (int i = 0; i < n; i += 10000) {
    // The end is clamped to n, so the last batch may be short: 25000 points go in as 10000, 10000
    // and 5000. Copying the batch out of the cloud is part of the insertion time.
    IvoxPointVector batch(cloud->points.begin() + i, cloud->points.begin() + std::min(n, i + 10000));
    map.add_points(std::move(batch), IvoxPoint());
  }
  const double insert_s = std::chrono::duration<double>(clock::now() - t0).count();

  IvoxPointVector result;
  std::size_t found = 0;
  t0 = clock::now();
  // A query that returns false adds nothing, whatever result still holds from before. The kd-tree
  // search below has no range limit, so its total can be higher.
  for (const auto& q : queries) found += map.get_closest_points(q, IvoxPoint(), result, k, range) ? result.size() : 0;
  const double ivox_s = std::chrono::duration<double>(clock::now() - t0).count();

  t0 = clock::now();
  pcl::KdTreeFLANN<IvoxPoint> tree;
  tree.setInputCloud(cloud);
  const double build_s = std::chrono::duration<double>(clock::now() - t0).count();
  std::vector<int> idx;
  std::vector<float> d2;
  std::size_t found_kd = 0;
  t0 = clock::now();
  for (const auto& q : queries) found_kd += tree.nearestKSearch(q, k, idx, d2);
  const double kd_s = std::chrono::duration<double>(clock::now() - t0).count();

  std::printf("points %d, queries %d, k %d\n", n, nq, k);
  std::printf("Ivox insert (with normals): %.2f s; k-NN: %.0f queries/s (%zu neighbours)\n", insert_s, nq / ivox_s,
              found);
  std::printf("KdTreeFLANN build: %.2f s; k-NN: %.0f queries/s (%zu neighbours)\n", build_s, nq / kd_s, found_kd);
  return 0;
}
