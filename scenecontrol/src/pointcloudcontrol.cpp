/*
 * Converts the held host cloud into PCL clouds, each time through a temporary vk2smReader that
 * receives the flag unchanged. Without a host cloud a conversion logs a debug text and returns
 * null, so callers must test the result.
 */
#include "scenecontrol/pointcloudcontrol.h"

#include "SceneControlMessages.h"
#include "vk2smReader.h"
#include "vkPointCloud.h"

#include <QDebug>

namespace KT {
namespace SceneControl {

PointCloudControl::PointCloudControl(vkPointCloud* cloud) : QObject(nullptr), m_cloud(cloud) {}

PointCloudControl::~PointCloudControl() = default;

pcl::PointCloud<pcl::PointXYZI>::Ptr PointCloudControl::convertPointCloud(bool flag) {
  if (!m_cloud) {
    qDebug("%s", Messages::kInvalidData);
    return nullptr;
  }
  return vk2smReader(m_cloud).getRawXYZI(flag);
}

pcl::PointCloud<pcl::PointXYZI>::Ptr PointCloudControl::convertPointCloudWithIndex(bool flag) {
  if (!m_cloud) {
    qDebug("%s", Messages::kInvalidData);
    return nullptr;
  }
  // The result type is the same as convertPointCloud's; only the reader call differs.
  return vk2smReader(m_cloud).getRawXYZIndex(flag);
}

pcl::PointCloud<pcl::PointXYZ>::Ptr PointCloudControl::convertXyzPointCloud(bool flag) {
  if (!m_cloud) {
    qDebug("%s", Messages::kInvalidData);
    return nullptr;
  }
  return vk2smReader(m_cloud).getRawXYZ(flag);
}

}  // namespace SceneControl
}  // namespace KT
