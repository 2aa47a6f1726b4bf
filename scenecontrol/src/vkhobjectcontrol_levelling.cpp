/*
 * Finds the transform that levels the held cloud and returns a levelled copy, leaving the original
 * as it is.
 */
#include "GroundLevelling.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkGLMatrix.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

#include <QDebug>

namespace KT {
namespace SceneControl {

namespace {

// Distance threshold (m) and iterations of the fit that levels a cloud.
constexpr float kLevelThreshold_m = 0.1f;
constexpr int kLevelIterations = 1000;

}  // namespace

// Returns a new cloud that the caller owns. Null means a missing or unsuitable object, a failed
// copy, or a cloud that is already level; transform is written in the last two cases.
vkPointCloud* VKHObjectControl::levelZaxis(Eigen::Affine3f& transform) {
  if (!m_object) {
    qDebug("levelZaxis error: m_pHobject is nullptr!");
    return nullptr;
  }
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud) {
    qDebug("levelZaxis error: inputCloud is invalid!");
    return nullptr;
  }
  const pcl::PointCloud<pcl::PointXYZ>::Ptr points = PointCloudControl(cloud).convertXyzPointCloud(false);
  transform = levelling::levellingTransform(points, kLevelThreshold_m, kLevelIterations);
  // Within this tolerance the cloud counts as level, so no copy is made.
  if (transform.matrix().isApprox(Eigen::Matrix4f::Identity(), 1e-5f))
    return nullptr;

  vkPointCloud* copy = cloud->cloneThis(nullptr, true);
  if (!copy)
    return nullptr;
  // Both keep 16 floats in column order.
  copy->setGLTransformation(vkGLMatrix(transform.matrix().data()));
  copy->applyGLTransformation_recursive();
  return copy;
}

}  // namespace SceneControl
}  // namespace KT
