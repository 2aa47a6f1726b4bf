#pragma once

#include "QLX_LabelAlg/ClassificationAlg.h"

#include <any>
#include <vector>

class vkPointCloud;

// Building points of an outdoor scan. The cloud is reduced to the centres of
// the occupied cells of an octree, the centres spread over a grid of 0.8 m
// cells, and each cell judged by its counts, its share of wall normals and
// two raster masks (tall walls and dense bodies). Heights are absolute z in
// metres, so the cloud's ground is expected near z = 0.
//
// classify() answers an int: 1 when the extraction ran (the list then holds
// the indices of the building points, possibly none; the points of a cell
// that both masks select are listed twice), -1 when the cloud, the voxel size
// or the list cannot be used (the list is then left as it was).
class QLX_LABELALG_EXPORT ClasssificationAlgOutdoorBuilding : public ClassificationAlg {
 public:
  struct ClassificationAlgParams {
    std::any voxelSize;    // float: edge of the octree cells, metres
    std::any resultCloud;  // vkPointCloud*: must be present; not used
    std::any indices;      // std::vector<int>*: replaced by the building point indices
    std::any cloud;        // vkPointCloud*: the cloud to examine; not changed
  };

  ClasssificationAlgOutdoorBuilding() = default;
  ClasssificationAlgOutdoorBuilding(const ClasssificationAlgOutdoorBuilding&) = default;
  ClasssificationAlgOutdoorBuilding(ClasssificationAlgOutdoorBuilding&&) = default;
  ClasssificationAlgOutdoorBuilding& operator=(const ClasssificationAlgOutdoorBuilding&) = default;
  ClasssificationAlgOutdoorBuilding& operator=(ClasssificationAlgOutdoorBuilding&&) = default;
  ~ClasssificationAlgOutdoorBuilding() override;

  std::any classify(const std::any& payload) const override;

 private:
  friend class ClasssificationAlgOutdoorBuildingTestPeer;

  // The same extraction; on success (0) resultCloud is set to a new host
  // cloud of the building points (x, y, z and "Intensity"), owned by the
  // caller, and indices to their indices. -1 for a null cloud, one without
  // points or an unusable voxel size, with both outputs left as they were.
  int callBuildingExtraction(vkPointCloud* cloud, float voxelSize, vkPointCloud*& resultCloud,
                             std::vector<int>& indices);
};
