#include "OmpStaticLoop.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkPointCloud.h"

#include "ql_forest_alg/heightNormlizedIndex.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace KT {
namespace SceneControl {

namespace {

const char* const kNormalizationField = "Normalization";
// Handed to the terrain model unchanged: its search radius and cell size (m).
constexpr float kTerrainSearchRadius_m = 100.0f;
constexpr float kTerrainCellSize_m = 0.2f;

// The cloud's "Normalization" field, made when missing, as the displayed
// field; null when the cloud cannot give one.
vkScalarField* normalizationField(vkPointCloud* cloud) {
  int index = cloud->addScalarField(kNormalizationField);
  if (index < 0)
    index = cloud->getScalarFieldIndexByName(kNormalizationField);
  cloud->setCurrentDisplayedScalarField(index);
  return cloud->getScalarField(index);
}

// Copies the offsets into the field, as far as the field reaches. The true
// offsets are kept also when the field existed before, so the
// denormalisation restores every point.
void storeOffsets(vkPointCloud* cloud, const std::vector<float>& offsets) {
  vkScalarField* field = normalizationField(cloud);
  if (!field)
    return;
  const long n = static_cast<long>(std::min(offsets.size(), field->size()));
  ompStaticLoop(n, [&](long k) { field->setValue(static_cast<std::size_t>(k), offsets[static_cast<std::size_t>(k)]); });
}

}  // namespace

vkPointCloud* VKHObjectControl::pointCloudNormalize(vkPointCloud* first, vkPointCloud* second) {
  if (!first || !second)
    return nullptr;
  const pcl::PointCloud<pcl::PointXYZI>::Ptr a = PointCloudControl(first).convertPointCloud(false);
  const pcl::PointCloud<pcl::PointXYZI>::Ptr b = PointCloudControl(second).convertPointCloud(false);
  std::vector<float> offsetsA;
  std::vector<float> offsetsB;
  const int status =
      heightNormlizedIndex(a, b, offsetsA, offsetsB, kTerrainSearchRadius_m, kTerrainCellSize_m);
  if (status < 0) {
    qDebug() << "exe normlized is error " << status;
    return nullptr;
  }

  const long countA = static_cast<long>(std::min<std::size_t>(first->size(), offsetsA.size()));
  ompStaticLoop(countA, [&](long k) {
    CCVector3 p = *first->getPoint(static_cast<unsigned>(k));
    p.z += offsetsA[static_cast<std::size_t>(k)];
    first->setPointVec(static_cast<unsigned>(k), p);
  });

  // Heights of the second cloud stop at the ground; the offset of a clamped
  // point is then what takes its original z to 0.
  const long countB =
      static_cast<long>(std::min({static_cast<std::size_t>(second->size()), offsetsB.size(), b ? b->size() : 0}));
  ompStaticLoop(countB, [&](long k) {
    const std::size_t i = static_cast<std::size_t>(k);
    CCVector3 p = *second->getPoint(static_cast<unsigned>(k));
    float z = p.z + offsetsB[i];
    if (z < 0.0f) {
      z = 0.0f;
      offsetsB[i] = -(*b)[i].z;
    }
    p.z = z;
    second->setPointVec(static_cast<unsigned>(k), p);
  });

  storeOffsets(first, offsetsA);
  storeOffsets(second, offsetsB);
  *first += second;
  return first;
}

bool VKHObjectControl::pointCloudDenormalize(vkPointCloud* cloud) {
  if (!cloud)
    return true;
  const vkScalarField* field = normalizationField(cloud);
  if (!field || field->size() != cloud->size() || cloud->size() == 0)
    return true;
  for (unsigned k = 0; k < cloud->size(); ++k) {
    CCVector3 p = *cloud->getPoint(k);
    p.z -= field->getValue(k);
    cloud->setPointVec(k, p);
  }
  return true;
}

}  // namespace SceneControl
}  // namespace KT
