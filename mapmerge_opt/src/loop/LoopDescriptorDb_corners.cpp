// Corner points of a key frame: points near a plane voxel projected onto its
// plane, counted in an image, and the cells that stand out from their
// neighbours.
#include <pcl/kdtree/kdtree_flann.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "loop/LoopDescriptorDb.h"

namespace mapmerge {

namespace {

// A non-plane voxel needs more points than this to start a projection.
constexpr std::size_t kMinProjectionVoxelPoints = 10;
// A voxel projected before is skipped for planes whose normal lies this close
// (either sign) to one it was projected along.
constexpr double kProjectedNormalGap = 0.5;
// Cells per side of a block that yields at most one corner.
constexpr int kBlockCells = 5;

// The sums of u and v let a corner sit at the mean of the points in its cell instead of at the
// cell's centre, so its position is finer than the image resolution.
struct Cell {
  int count = 0;
  double sum_u = 0.0;
  double sum_v = 0.0;
};

}  // namespace

// Projects the surroundings of non-plane voxels onto connected neighbouring planes, then thins the
// result over the whole frame. The voxels' projection marks change on the way, so the outcome
// depends on the order of the table's entries, and a second run on the same table would skip
// voxels already marked.
void LoopDescriptorDb::extract_corners(DescriptorVoxelTable& table, DescriptorCloud& corners) const {
  DescriptorCloud prepared;
  for (const auto& entry : table.entries()) {
    DescriptorVoxel& v = *entry.second;
    if (v.plane->is_plane) continue;
    const VoxelKey& key = entry.first;
    for (int i = 0; i < 6; ++i) {
      if (!v.face_connected[i]) continue;
      const DescriptorVoxel* nb = v.face_neighbour[i];
      if (!nb) continue;
      bool linked = false;
      // The neighbour must itself have a face that is both visited and connected; a plane without
      // such a link is not projected onto.
      for (int j = 0; j < 6 && !linked; ++j) linked = nb->face_visited[j] && nb->face_connected[j];
      if (!linked) continue;
      if (v.points.size() <= kMinProjectionVoxelPoints) continue;

      const Eigen::Vector3d n = nb->plane->normal;
      const Eigen::Vector3d c = nb->plane->center;
      std::vector<Eigen::Vector3d> gathered;
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
          for (std::int64_t dz = -1; dz <= 1; ++dz) {
            // The 27 cells include the voxel itself at offset (0, 0, 0). Plane voxels among them
            // add no points.
            DescriptorVoxel* k = table.find(VoxelKey{key.x + dx, key.y + dy, key.z + dz});
            if (!k || k->plane->is_plane) continue;
            if (k->projected) {
              // For unit normals a gap of 0.5 is an angle of about 29 degrees, so a voxel is used
              // again only for a plane that faces a clearly different way.
              const bool seen = std::any_of(k->projection_normals.begin(), k->projection_normals.end(),
                                            [&n](const Eigen::Vector3d& m) {
                                              return (n - m).norm() < kProjectedNormalGap ||
                                                     (n + m).norm() < kProjectedNormalGap;
                                            });
              if (seen) continue;
            }
            for (const Eigen::Vector3d& p : k->points) {
              gathered.push_back(p);
              // The mark is set while points are gathered, before the distance band is tested, so
              // it holds even if the projection yields no corner. A voxel without points stays
              // unmarked.
              k->projected = true;
              k->projection_normals.push_back(n);
            }
          }
        }
      }
      DescriptorCloud found;
      extract_plane_corners(c, n, gathered, found);
      prepared += found;
    }
  }
  // Suppression runs over the joined corners because projections of nearby voxels can overlap. It
  // comes before the cap so that the cap is not spent on corners that a stronger neighbour
  // removes.
  if (!prepared.empty()) suppress_corners(prepared);
  keep_strongest_corners(prepared);
  corners = prepared;
}

// A negative maximum counts as zero and empties the cloud. Below the cap the cloud keeps its
// extraction order; from the cap upwards it comes out sorted by falling intensity.
void LoopDescriptorDb::keep_strongest_corners(DescriptorCloud& corners) const {
  const std::size_t cap = config.maximum_corner_num < 0 ? 0 : static_cast<std::size_t>(config.maximum_corner_num);
  if (corners.size() < cap) return;
  std::vector<std::size_t> order(corners.size());
  std::iota(order.begin(), order.end(), 0);
  // Intensities are whole numbers, so ties are common; the stable sort resolves them by extraction
  // order and keeps the selection repeatable.
  std::stable_sort(order.begin(), order.end(), [&corners](std::size_t a, std::size_t b) {
    return corners.points[a].intensity > corners.points[b].intensity;
  });
  DescriptorCloud kept;
  kept.reserve(cap);
  for (std::size_t k = 0; k < cap; ++k) kept.push_back(corners.points[order[k]]);
  corners = kept;
}

// Each corner is judged against the full input, so a corner that is itself dropped still
// suppresses others. With intensities 3, 4 and 5 in a row, each in reach of the next only, 4
// removes 3, 5 removes 4, and 5 alone stays.
void LoopDescriptorDb::suppress_corners(DescriptorCloud& corners) const {
  if (corners.empty()) return;
  DescriptorCloud::Ptr copy(new DescriptorCloud(corners));
  pcl::KdTreeFLANN<DescriptorPoint> tree;
  tree.setInputCloud(copy);
  std::vector<bool> keep(corners.size(), true);
  std::vector<int> found;
  std::vector<float> distances;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    tree.radiusSearch(corners.points[i], config.non_max_suppression_radius, found, distances);
    for (const int j : found) {
      // The search also returns the corner itself, which must not count. Equality counts as
      // stronger, so two equal corners within the radius remove each other.
      if (static_cast<std::size_t>(j) != i && corners.points[j].intensity >= corners.points[i].intensity) {
        keep[i] = false;
        break;
      }
    }
  }
  DescriptorCloud kept;
  for (std::size_t i = 0; i < corners.size(); ++i)
    if (keep[i]) kept.push_back(corners.points[i]);
  corners = kept;
}

// Appends the corners of one plane projection to the output and leaves what is already there.
// Points become (u, v) coordinates about the centre, then cell counts, then gradients, and each
// block's strongest cell is lifted back into space.
void LoopDescriptorDb::extract_plane_corners(const Eigen::Vector3d& center, const Eigen::Vector3d& normal,
                                             const std::vector<Eigen::Vector3d>& points,
                                             DescriptorCloud& corners) const {
  const double r = config.proj_image_resolution;
  const double A = normal.x(), B = normal.y(), C = normal.z();
  // D completes the plane equation Ax + By + Cz + D = 0 so that the centre satisfies it.
  const double D = -normal.dot(center);

  // In-plane axes x and y (y = n x x) and their offsets so that the centre
  // maps to (0, 0).
  Eigen::Vector3d x_axis(1, 1, 0);
  // Each branch solves normal . x_axis = 0 while dividing only by a component that is not zero.
  // For normal (0, 0, 1) the axis stays (1, 1, 0) before normalising; for (1, 0, 0) the last
  // branch picks (0, 1, 0).
  if (C != 0) {
    x_axis.z() = -(A + B) / C;
  } else if (B != 0) {
    x_axis.y() = -A / B;
  } else {
    x_axis = Eigen::Vector3d(0, 1, 0);
  }
  if (x_axis.squaredNorm() > 0) x_axis.normalize();
  Eigen::Vector3d y_axis = normal.cross(x_axis);
  if (y_axis.squaredNorm() > 0) y_axis.normalize();
  const double dx = -x_axis.dot(center);
  const double dy = -y_axis.dot(center);
  const double norm2 = A * A + B * B + C * C;
  // Both values are divisors below. The negated form also turns away values that are not a number.
  if (!(r > 0) || !(norm2 > 0)) return;

  std::vector<Eigen::Vector2d> uv;
  for (const Eigen::Vector3d& p : points) {
    const double d = std::fabs(normal.dot(p) + D);
    if (!(d >= config.proj_dis_min && d <= config.proj_dis_max)) continue;
    // This is the foot of the perpendicular scaled by norm2, which keeps the projection correct
    // for a normal that is not of unit length. With normal (0, 0, 1), centre (0, 0, 2) and point
    // (3, 4, 5), D is -2 and the result is (3, 4, 2).
    const Eigen::Vector3d q((B * B + C * C) * p.x() - A * (B * p.y() + C * p.z() + D),
                            (A * A + C * C) * p.y() - B * (A * p.x() + C * p.z() + D),
                            (A * A + B * B) * p.z() - C * (A * p.x() + B * p.y() + D));
    const Eigen::Vector3d projected = q / norm2;
    // u runs along y_axis and v along x_axis; the lift back into space must use the same pairing.
    uv.emplace_back(projected.dot(y_axis) + dy, projected.dot(x_axis) + dx);
  }
  if (uv.size() <= 5) return;

  // Starting at 10 and -10 can only widen the range: points with u from 12 to 15 give 10 to 15,
  // which still covers them.
  double min_u = 10, min_v = 10, max_u = -10, max_v = -10;
  for (const Eigen::Vector2d& w : uv) {
    min_u = std::min(min_u, w.x());
    max_u = std::max(max_u, w.x());
    min_v = std::min(min_v, w.y());
    max_v = std::max(max_v, w.y());
  }
  // The extra 5 keeps the largest coordinate inside the image. A range of 3.0 at resolution 0.5
  // gives 11 columns, while the last point falls in column 6.
  const int cols = static_cast<int>((max_u - min_u) / r + 5);
  const int rows = static_cast<int>((max_v - min_v) / r + 5);
  std::vector<Cell> image(static_cast<std::size_t>(cols) * rows);
  const auto at = [rows](int cu, int cv) { return static_cast<std::size_t>(cu) * rows + cv; };
  for (const Eigen::Vector2d& w : uv) {
    const int cu = static_cast<int>((w.x() - min_u) / r);
    const int cv = static_cast<int>((w.y() - min_v) / r);
    if (cu < 0 || cu >= cols || cv < 0 || cv >= rows) continue;
    Cell& cell = image[at(cu, cv)];
    ++cell.count;
    cell.sum_u += w.x();
    cell.sum_v += w.y();
  }

  std::vector<double> gradient(image.size(), 0.0);
  for (int cu = 0; cu < cols; ++cu) {
    for (int cv = 0; cv < rows; ++cv) {
      double sum = 0.0;
      int neighbours = 0;
      for (int du = -1; du <= 1; ++du) {
        for (int dv = -1; dv <= 1; ++dv) {
          if (du == 0 && dv == 0) continue;
          const int nu = cu + du, nv = cv + dv;
          if (nu < 0 || nu >= cols || nv < 0 || nv >= rows) continue;
          // The gradient is the mean surplus over the neighbours that exist, 8 inside the image
          // and 3 in its corners. A cell of 9 points among empty neighbours scores 9; an empty
          // cell never scores above zero.
          sum += image[at(cu, cv)].count - image[at(nu, nv)].count;
          ++neighbours;
        }
      }
      gradient[at(cu, cv)] = neighbours > 0 ? sum / neighbours : 0.0;
    }
  }

  // With a range of 3.0 and resolution 0.5 there are 2 blocks, covering columns 0 to 9. The spare
  // columns beyond them hold no points.
  const int blocks_u = static_cast<int>((max_u - min_u) / (kBlockCells * r) + 1);
  const int blocks_v = static_cast<int>((max_v - min_v) / (kBlockCells * r) + 1);
  for (int bu = 0; bu < blocks_u; ++bu) {
    for (int bv = 0; bv < blocks_v; ++bv) {
      double best = 0.0;
      int best_u = -1, best_v = -1;
      for (int cu = bu * kBlockCells; cu < (bu + 1) * kBlockCells && cu < cols; ++cu) {
        for (int cv = bv * kBlockCells; cv < (bv + 1) * kBlockCells && cv < rows; ++cv) {
          // The strict comparison from zero leaves a block without any positive gradient empty and
          // gives a tie to the cell scanned first.
          if (gradient[at(cu, cv)] > best) {
            best = gradient[at(cu, cv)];
            best_u = cu;
            best_v = cv;
          }
        }
      }
      // A chosen cell has a positive gradient and so at least one point.
      if (best_u < 0 || best < config.corner_thre) continue;
      const Cell& cell = image[at(best_u, best_v)];
      const double mean_u = cell.sum_u / cell.count;
      const double mean_v = cell.sum_v / cell.count;
      // Undoes the centring offsets, which places the corner on the plane.
      const Eigen::Vector3d position = mean_u * y_axis + mean_v * x_axis + center;
      DescriptorPoint corner;
      corner.x = static_cast<float>(position.x());
      corner.y = static_cast<float>(position.y());
      corner.z = static_cast<float>(position.z());
      corner.normal_x = static_cast<float>(normal.x());
      corner.normal_y = static_cast<float>(normal.y());
      corner.normal_z = static_cast<float>(normal.z());
      // The gradient is cut to a whole number, 7.9 to 7. Suppression, the cap and the descriptors'
      // vertex intensities work with this value.
      corner.intensity = static_cast<float>(static_cast<int>(best));
      corner.curvature = 0.f;
      corners.push_back(corner);
    }
  }
}

}  // namespace mapmerge
