/*
 * Fills the scalar field of a cloud with each point's distance to another cloud, through a
 * nearest-neighbour search, or to a triangle mesh, by testing every usable triangle. Both entry
 * points check their inputs and gather the reference geometry before they enable the scalar field,
 * then write one value per point, NaN where no distance can be given. They return 0 on success and
 * a negative code otherwise; a cancel midway leaves the values written so far in place.
 */
#include "VKCoreLib/DistanceComputationTools.h"

#include "NearestNeighbours.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace VKCoreLib {

namespace {

constexpr unsigned kCancelPollStep = 4096;  // points between cancel queries

CCVector3d widen(const CCVector3& p) { return {p.x, p.y, p.z}; }

bool cancelled(GenericProgressCallback* progress, unsigned i) {
  // Index 0 is a multiple too, so a cancel requested beforehand stops the loop before its first
  // point.
  return progress && i % kCancelPollStep == 0 && progress->isCancelRequested();
}

double squaredDistanceToSegment(const CCVector3d& p, const CCVector3d& a, const CCVector3d& b) {
  const CCVector3d ab = b - a;
  const double len2 = ab.norm2();
  // A zero-length segment takes t = 0, which gives the distance to a and avoids a division by
  // zero. Otherwise t is clamped to the ends: a = (0,0,0), b = (2,0,0), p = (3,1,0) gives t = 1.5,
  // cut to 1, and a squared distance of 2.
  double t = len2 > 0.0 ? (p - a).dot(ab) / len2 : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  return (p - (a + ab * t)).norm2();
}

}  // namespace

double DistanceComputationTools::squaredDistanceToTriangle(const CCVector3d& p, const CCVector3d& a,
                                                           const CCVector3d& b, const CCVector3d& c) {
  const CCVector3d ab = b - a;
  const CCVector3d ac = c - a;
  const CCVector3d n = ab.cross(ac);
  const double n2 = n.norm2();
  const double scale = std::max({ab.norm2(), ac.norm2(), (c - b).norm2()});
  // n2 is four times the squared area and grows with the fourth power of length, as scale * scale
  // does, so the test does not depend on the units. The negated form sends NaN here as well. A
  // triangle this flat has no usable normal and is measured by its edges, without dividing by n2.
  if (!(n2 > 1e-24 * scale * scale)) {
    return std::min({squaredDistanceToSegment(p, a, b), squaredDistanceToSegment(p, b, c),
                     squaredDistanceToSegment(p, c, a)});
  }
  // The projection of p onto the plane, in barycentric terms: inside the
  // triangle when every edge sees it on the inner side.
  const CCVector3d ap = p - a;
  const double s = ap.cross(ac).dot(n) / n2;  // weight of b
  const double t = ab.cross(ap).dot(n) / n2;  // weight of c
  if (s >= 0.0 && t >= 0.0 && s + t <= 1.0) {
    // h is the height over the plane times |n|, hence the division by n2. With a = (0,0,0), b =
    // (1,0,0), c = (0,1,0) and p = (0.25,0.25,2), s and t are 0.25, h is 2 and the result 4.
    const double h = ap.dot(n);
    return h * h / n2;
  }
  return std::min({squaredDistanceToSegment(p, a, b), squaredDistanceToSegment(p, b, c),
                   squaredDistanceToSegment(p, c, a)});
}

int DistanceComputationTools::computeApproxCloud2CloudDistance(GenericIndexedCloudPersist* comparedCloud,
                                                               GenericIndexedCloudPersist* referenceCloud,
                                                               unsigned char /*octreeLevel*/, float maxSearchDist,
                                                               GenericProgressCallback* progressCb,
                                                               DgmOctree* /*compOctree*/, DgmOctree* /*refOctree*/) {
  if (!comparedCloud || !referenceCloud || comparedCloud->size() == 0)
    return -1;
  try {
    const detail::NearestNeighbours reference(*referenceCloud);
    // Also true when the reference cloud has points but none of them is finite, since the search
    // leaves those out.
    if (reference.empty())
      return -1;
    if (!comparedCloud->enableScalarField())
      return -2;
    const unsigned n = comparedCloud->size();
    for (unsigned i = 0; i < n; ++i) {
      if (cancelled(progressCb, i))
        return -3;
      const CCVector3* p = comparedCloud->getPoint(i);
      unsigned nearest = 0;
      float d2 = 0.0f;
      float d = std::numeric_limits<float>::quiet_NaN();
      if (p && reference.nearest(*p, nearest, d2)) {
        d = std::sqrt(d2);
        // A distance past the limit is stored as the limit itself; a limit of zero or below means
        // none.
        if (maxSearchDist > 0.0f)
          d = std::min(d, maxSearchDist);
      }
      comparedCloud->setPointScalarValue(i, d);
    }
  } catch (const std::bad_alloc&) {
    return -4;
  }
  return 0;
}

int DistanceComputationTools::computeCloud2MeshDistances(GenericIndexedCloudPersist* pointCloud,
                                                         GenericIndexedMesh* mesh,
                                                         Cloud2MeshDistancesComputationParams& params,
                                                         GenericProgressCallback* progressCb,
                                                         DgmOctree* /*cloudOctree*/) {
  if (!pointCloud || !mesh || pointCloud->size() == 0)
    return -1;
  try {
    struct Triangle {
      CCVector3d a, b, c;
    };
    std::vector<Triangle> triangles;
    triangles.reserve(mesh->size());
    for (unsigned t = 0; t < mesh->size(); ++t) {
      CCVector3 a, b, c;
      if (mesh->getTriangleVertices(t, a, b, c) && detail::isFinite(a) && detail::isFinite(b) && detail::isFinite(c))
        triangles.push_back({widen(a), widen(b), widen(c)});
    }
    // Triangles without vertices or with a non-finite corner were skipped above, so a mesh that is
    // not empty can still end here.
    if (triangles.empty())
      return -1;
    if (!pointCloud->enableScalarField())
      return -2;
    const unsigned n = pointCloud->size();
    for (unsigned i = 0; i < n; ++i) {
      if (cancelled(progressCb, i))
        return -3;
      const CCVector3* p = pointCloud->getPoint(i);
      float d = std::numeric_limits<float>::quiet_NaN();
      if (p && detail::isFinite(*p)) {
        const CCVector3d q = widen(*p);
        double best = std::numeric_limits<double>::infinity();
        // Every point visits every triangle, so the time grows with the product of both counts.
        // Comparing squares leaves a single root per point.
        for (const Triangle& tri : triangles)
          best = std::min(best, squaredDistanceToTriangle(q, tri.a, tri.b, tri.c));
        double dist = std::sqrt(best);
        if (params.maxSearchDist > 0.0)
          dist = std::min(dist, params.maxSearchDist);
        d = static_cast<float>(dist);
      }
      pointCloud->setPointScalarValue(i, d);
    }
  } catch (const std::bad_alloc&) {
    return -4;
  }
  return 0;
}

}  // namespace VKCoreLib
