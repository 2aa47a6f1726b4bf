#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "VKCoreLib/GenericProgressCallback.h"
#include "vkhost_export.h"

namespace VKCoreLib {

// The host's octree of a cloud. The tools here accept one and never use it.
class DgmOctree;

// Distances from the points of a cloud to another cloud or to a mesh, written
// to the compared cloud's current scalar field (one is enabled when it has
// none). A point without finite coordinates gets NaN.
//
// Results: 0 on success, negative on failure:
//   -1 invalid input (no cloud, an empty compared cloud, no finite reference
//      point, a mesh without a valid triangle),
//   -2 no scalar field can be enabled on the compared cloud,
//   -3 cancelled through the progress callback,
//   -4 not enough memory.
class VKHOST_EXPORT DistanceComputationTools {
 public:
  struct Cloud2MeshDistancesComputationParams {
    unsigned char octreeLevel = 0;  // accepted, not used
    // A positive value caps every distance at it; 0 means no cap.
    double maxSearchDist = 0.0;
    // Accepted, not used: distances are unsigned.
    bool signedDistances = false;
    bool multiThread = true;
    int maxThreadCount = 0;
  };

  // Nearest-neighbour distance of each compared point to the reference
  // cloud, exact (a k-d tree). The octree level is accepted and ignored; a
  // positive maxSearchDist caps every distance at it, a negative one means
  // no cap.
  static int computeApproxCloud2CloudDistance(GenericIndexedCloudPersist* comparedCloud,
                                              GenericIndexedCloudPersist* referenceCloud, unsigned char octreeLevel,
                                              float maxSearchDist = -1.0f,
                                              GenericProgressCallback* progressCb = nullptr,
                                              DgmOctree* compOctree = nullptr, DgmOctree* refOctree = nullptr);

  // Distance of each point to the nearest triangle of the mesh, by trying
  // every triangle.
  static int computeCloud2MeshDistances(GenericIndexedCloudPersist* pointCloud, GenericIndexedMesh* mesh,
                                        Cloud2MeshDistancesComputationParams& params,
                                        GenericProgressCallback* progressCb = nullptr,
                                        DgmOctree* cloudOctree = nullptr);

  // Squared distance from p to the triangle abc (its closest point may lie
  // inside, on an edge or at a corner). A degenerate triangle counts as its
  // edges.
  static double squaredDistanceToTriangle(const CCVector3d& p, const CCVector3d& a, const CCVector3d& b,
                                          const CCVector3d& c);
};

}  // namespace VKCoreLib
