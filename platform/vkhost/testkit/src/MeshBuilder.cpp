/*
 * Generates sphere and bowl meshes by computing a list of shared vertices and a list of index
 * triples, then passing both to meshOf, which builds the cloud and the mesh over it. Faces name
 * vertices by their position in the list, so the order in which points are appended must match the
 * index arithmetic. The sphere is worked out at unit size and scaled and moved only at the end,
 * while the bowl places its points directly.
 */
#include "vkhost_testkit/MeshBuilder.h"

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace vkhost_testkit {

namespace {

// Each index in faces must be below points.size(). The cloud starts as a raw pointer and becomes a
// child of the mesh, which then owns it.
std::unique_ptr<vkMesh> meshOf(const std::vector<CCVector3>& points,
                               const std::vector<std::array<unsigned, 3>>& faces, const QString& name) {
  auto* vertices = new vkPointCloud(name + QStringLiteral(" vertices"));
  vertices->reserve(static_cast<unsigned>(points.size()));
  for (const CCVector3& p : points)
    vertices->addPoint(p);
  auto mesh = std::make_unique<vkMesh>(vertices, name);
  mesh->addChild(vertices, true);
  for (const auto& f : faces)
    mesh->addTriangle(f[0], f[1], f[2]);
  return mesh;
}

}  // namespace

std::unique_ptr<vkMesh> makeIcosphere(unsigned subdivisions, float radius, const CCVector3& centre) {
  // The golden ratio, about 1.618. With it the twelve corners below form a regular icosahedron of
  // edge length 2 before they are normalised.
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> unit = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  auto normalise = [](std::array<double, 3>& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& c : v)
      c /= n;
  };
  for (auto& v : unit)
    normalise(v);
  std::vector<std::array<unsigned, 3>> faces = {
      {0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  for (unsigned s = 0; s < subdivisions; ++s) {
    // One midpoint per edge, shared by the two faces of the edge.
    std::map<std::pair<unsigned, unsigned>, unsigned> midpoints;
    auto midpoint = [&](unsigned a, unsigned b) {
      // Sorting makes edges (3, 7) and (7, 3) one key, so the neighbouring face, which runs along
      // the edge the other way, finds the existing vertex. The key refers to a and b; the map
      // stores copies.
      const auto key = std::minmax(a, b);
      auto found = midpoints.find(key);
      if (found != midpoints.end())
        return found->second;
      std::array<double, 3> m = {(unit[a][0] + unit[b][0]) / 2, (unit[a][1] + unit[b][1]) / 2,
                                 (unit[a][2] + unit[b][2]) / 2};
      // The middle of a chord lies inside the sphere, so it is pushed out to length 1.
      normalise(m);
      unit.push_back(m);
      const auto index = static_cast<unsigned>(unit.size() - 1);
      midpoints.emplace(key, index);
      return index;
    };
    std::vector<std::array<unsigned, 3>> split;
    split.reserve(faces.size() * 4);
    for (const auto& f : faces) {
      const unsigned ab = midpoint(f[0], f[1]);
      const unsigned bc = midpoint(f[1], f[2]);
      const unsigned ca = midpoint(f[2], f[0]);
      // Three corner triangles and the middle one, all keeping the winding of the parent face.
      split.push_back({f[0], ab, ca});
      split.push_back({f[1], bc, ab});
      split.push_back({f[2], ca, bc});
      split.push_back({ab, bc, ca});
    }
    faces.swap(split);
  }
  std::vector<CCVector3> points;
  points.reserve(unit.size());
  for (const auto& v : unit)
    points.emplace_back(centre.x + radius * static_cast<float>(v[0]), centre.y + radius * static_cast<float>(v[1]),
                        centre.z + radius * static_cast<float>(v[2]));
  return meshOf(points, faces, QStringLiteral("icosphere"));
}

std::unique_ptr<vkMesh> makeOpenBowl(unsigned rings, unsigned segments, float radius, const CCVector3& centre) {
  if (rings == 0)
    rings = 1;
  // A ring needs three points to enclose an area.
  if (segments < 3)
    segments = 3;
  const double pi = std::acos(-1.0);
  // The bottom pole, then ring r (1 .. rings) at polar angle r / rings * 90
  // degrees from the bottom; the last ring is the rim at the centre's height.
  std::vector<CCVector3> points;
  points.emplace_back(centre.x, centre.y, centre.z - radius);
  for (unsigned r = 1; r <= rings; ++r) {
    // The product starts from a double, so r / rings is not cut to an integer. With 2 rings, ring
    // 1 lies at 45 degrees: for radius 1 it is 0.707 wide from the axis and 0.707 below the
    // centre.
    const double polar = pi / 2.0 * r / rings;
    for (unsigned s = 0; s < segments; ++s) {
      const double azimuth = 2.0 * pi * s / segments;
      points.emplace_back(centre.x + radius * static_cast<float>(std::sin(polar) * std::cos(azimuth)),
                          centre.y + radius * static_cast<float>(std::sin(polar) * std::sin(azimuth)),
                          centre.z - radius * static_cast<float>(std::cos(polar)));
    }
  }
  // Ring 1 starts at index 1, after the pole. The modulo closes the ring: with 8 segments, at(2,
  // 8) is 1 + 8 + 0 = 9, the same vertex as at(2, 0).
  auto at = [segments](unsigned ring, unsigned s) { return 1 + (ring - 1) * segments + s % segments; };
  std::vector<std::array<unsigned, 3>> faces;
  // Wound so that the inside (seen from the centre, above the bottom) is the
  // front.
  for (unsigned s = 0; s < segments; ++s)
    faces.push_back({0, at(1, s), at(1, s + 1)});
  // With a single ring this loop does nothing and the bowl is just the fan around the pole.
  for (unsigned r = 1; r < rings; ++r)
    for (unsigned s = 0; s < segments; ++s) {
      faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  return meshOf(points, faces, QStringLiteral("open bowl"));
}

}  // namespace vkhost_testkit
