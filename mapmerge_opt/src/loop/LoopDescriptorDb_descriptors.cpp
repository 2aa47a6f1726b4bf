// Triangle descriptors of a key frame's corners and their filing in the
// descriptor table.
#include <pcl/kdtree/kdtree_flann.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "loop/LoopDescriptorDb.h"

namespace mapmerge {

namespace {

// Side lengths in thousandths (through single precision), the key that lets a
// frame keep only the first of its congruent triangles.
struct TripleKey {
  std::int64_t x, y, z;
  bool operator==(const TripleKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct TripleKeyHash {
  std::size_t operator()(const TripleKey& k) const {
    return static_cast<std::size_t>(descriptor_key_hash(k.x, k.y, k.z));
  }
};

// The corner indices travel with the length through the sort, so the vertices can still be named
// once the sides are in order.
struct Side {
  double length;
  int from;  // the two corners (0 = p1, 1 = p2, 2 = p3) the side joins
  int to;
};

// The corner shared by two sides.
int shared_corner(const Side& s, const Side& t) { return (s.from == t.from || s.from == t.to) ? s.from : s.to; }

Eigen::Vector3d position_of(const DescriptorPoint& p) { return Eigen::Vector3d(p.x, p.y, p.z); }
Eigen::Vector3d normal_of(const DescriptorPoint& p) { return Eigen::Vector3d(p.normal_x, p.normal_y, p.normal_z); }

}  // namespace

// Sides are rounded to the nearest whole number and angle terms are cut down: sides (4.4, 6.5,
// 9.2) give 4, 7, 9 and an angle term of 4.9 gives 4. Changing this moves descriptors to other
// cells, so the lookup in select_candidates has to be considered with it.
DescriptorKey DescriptorKey::of(const LoopDescriptor& d) {
  DescriptorKey k;
  k.x = static_cast<std::int32_t>(d.side_lengths[0] + 0.5);
  k.y = static_cast<std::int32_t>(d.side_lengths[1] + 0.5);
  k.z = static_cast<std::int32_t>(d.side_lengths[2] + 0.5);
  k.a = static_cast<std::int64_t>(d.angles[0]);
  k.b = static_cast<std::int64_t>(d.angles[1]);
  k.c = static_cast<std::int64_t>(d.angles[2]);
  return k;
}

LoopDescriptorDb::LoopDescriptorDb(const LoopDescriptorConfig& config_) : config(config_) {
  descriptor_table.max_load_factor(1.0f);
  descriptor_table.rehash(8);
}

// Stores the frame's plane and corner clouds under current_frame_id, which must be set beforehand,
// and returns its descriptors without filing them; add_descriptors does that. A null cloud leaves
// the voxel table empty.
void LoopDescriptorDb::extract_descriptors(const KeyFrameCloud::Ptr& cloud, std::vector<LoopDescriptor>& descriptors) {
  DescriptorVoxelTable table;
  if (cloud) build_voxel_map(*cloud, table);

  const std::size_t entries = static_cast<std::size_t>(current_frame_id) + 1;
  // Ids that were skipped get null entries, which readers must check for. Resizing to a smaller id
  // would cut off the clouds of later frames, so ids have to grow.
  plane_clouds.resize(entries);
  plane_clouds[current_frame_id] = build_plane_cloud(table);

  // The face links have to be made before the corners, because extract_corners reads them.
  connect_plane_voxels(table);
  DescriptorCloud::Ptr corners(new DescriptorCloud);
  extract_corners(table, *corners);
  corner_clouds.resize(entries);
  corner_clouds[current_frame_id] = corners;

  descriptors.clear();
  if (!corners->empty()) build_triangle_descriptors(*corners, descriptors);
  // The voxel table and its planes go with `table`.
}

// Appends without looking for duplicates, so filing the same list twice doubles its votes. It
// changes lists that a search reads and points into, so it must not run during one.
void LoopDescriptorDb::add_descriptors(const std::vector<LoopDescriptor>& descriptors) {
  for (const LoopDescriptor& d : descriptors) descriptor_table[DescriptorKey::of(d)].push_back(d);
}

// Joins each corner with pairs of its nearest neighbours into triangles whose vertex order follows
// from the side lengths alone.
void LoopDescriptorDb::build_triangle_descriptors(const DescriptorCloud& corners,
                                                  std::vector<LoopDescriptor>& descriptors) const {
  descriptors.clear();
  if (corners.empty() || config.descriptor_near_num <= 0) return;
  std::unordered_set<TripleKey, TripleKeyHash> seen;
  DescriptorCloud::Ptr copy(new DescriptorCloud(corners));
  pcl::KdTreeFLANN<DescriptorPoint> tree;
  tree.setInputCloud(copy);
  // Only the stored side lengths are scaled; the range check and the duplicate key use the lengths
  // as measured.
  const double scale = 1.0 / config.std_side_resolution;
  const auto in_range = [this](double side) {
    return side >= config.descriptor_min_len && side <= config.descriptor_max_len;
  };

  std::vector<int> found;
  std::vector<float> distances;
  for (const DescriptorPoint& first : corners.points) {
    // Only the neighbours actually found are paired: a frame with fewer
    // corners than descriptor_near_num returns fewer.
    const int count = tree.nearestKSearch(first, config.descriptor_near_num, found, distances);
    // Position 0 is normally the corner itself at distance zero, so pairs start at 1. With 10
    // points found, the 9 others form 36 pairs.
    for (int m = 1; m + 1 < count; ++m) {
      for (int n = m + 1; n < count; ++n) {
        const std::array<const DescriptorPoint*, 3> corner{&first, &corners.points[found[m]],
                                                           &corners.points[found[n]]};
        const std::array<Eigen::Vector3d, 3> p{position_of(*corner[0]), position_of(*corner[1]),
                                               position_of(*corner[2])};
        std::array<Side, 3> sides{Side{(p[0] - p[1]).norm(), 0, 1}, Side{(p[0] - p[2]).norm(), 0, 2},
                                  Side{(p[2] - p[1]).norm(), 2, 1}};
        if (!in_range(sides[0].length) || !in_range(sides[1].length) || !in_range(sides[2].length)) continue;
        // Ascending order makes the description independent of which corner the triangle was built
        // from. Stability keeps equal sides in their listed order.
        std::stable_sort(sides.begin(), sides.end(), [](const Side& s, const Side& t) { return s.length < t.length; });

        const TripleKey key{static_cast<std::int64_t>(static_cast<float>(sides[0].length * 1000)),
                            static_cast<std::int64_t>(static_cast<float>(sides[1].length * 1000)),
                            static_cast<std::int64_t>(static_cast<float>(sides[2].length * 1000))};
        // The same three corners usually come up again when another of them is the starting point;
        // the key drops those repeats.
        if (seen.count(key)) continue;

        // Vertex a joins the short and middle sides, b the short and long, c the middle and long.
        // With p1p2 = 3, p1p3 = 4 and p3p2 = 5 this gives a = p1, b = p2, c = p3. Matching
        // triangles can thus be compared vertex by vertex without trying permutations.
        const int a = shared_corner(sides[0], sides[1]);
        const int b = shared_corner(sides[0], sides[2]);
        const int c = shared_corner(sides[1], sides[2]);
        const Eigen::Vector3d na = normal_of(*corner[a]), nb = normal_of(*corner[b]), nc = normal_of(*corner[c]);

        LoopDescriptor d;
        d.side_lengths = scale * Eigen::Vector3d(sides[0].length, sides[1].length, sides[2].length);
        // The absolute value ignores a normal's sign. For unit normals each term runs from 0 at a
        // right angle to 5 when parallel; 60 degrees gives 2.5, which DescriptorKey::of files as
        // 2.
        d.angles = Eigen::Vector3d(std::fabs(5 * na.dot(nb)), std::fabs(5 * na.dot(nc)), std::fabs(5 * nc.dot(nb)));
        d.vertex_a = p[a];
        d.vertex_b = p[b];
        d.vertex_c = p[c];
        d.center = (p[a] + p[b] + p[c]) / 3;
        d.vertex_intensities = Eigen::Vector3d(corner[a]->intensity, corner[b]->intensity, corner[c]->intensity);
        d.frame_id = current_frame_id;
        seen.insert(key);
        descriptors.push_back(d);
      }
    }
  }
}

}  // namespace mapmerge
