/*
 * Splits the held cloud into floor clouds by height, and separately prepares an empty cloud named
 * "res_ground". For the floors, the points are converted to PCL, their z values go to
 * findFloorSlices, and the index lists it returns select points of the original cloud for cloning.
 * The indices are valid only while the converted copy and the cloud agree point for point.
 */
#include "FloorLevels.h"
#include "SceneControlMessages.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

#include <QCoreApplication>
#include <QDebug>

#include <new>

namespace KT {
namespace SceneControl {

namespace {
constexpr const char* kStartText = "Start performing feature extraction!";
}  // namespace

// The list has one entry per slice, in slice order. An entry is null when its clone could not be
// made, so callers must test each one, but entry k still stands for slice k.
std::vector<vkPointCloud*> VKHObjectControl::detectFloors(const float& ratio) {
  qDebug("%s", kStartText);
  std::vector<vkPointCloud*> result;
  if (!m_object) {
    qDebug("%s", Messages::kErrorNullptr);
    return result;
  }
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud)
    return result;
  pcl::PointCloud<pcl::PointXYZI>::Ptr converted = PointCloudControl(cloud).convertPointCloud(false);
  // The slices index the held cloud through the copy: a copy of another
  // size could not name its points.
  if (!converted || converted->size() != cloud->size())
    return result;
  const QString name = m_object->getName();

  qDebug("perform algorithmic feature extraction!");
  FloorSlices found;
  // Covers both the height list and the slice search; running out of memory in either gives an
  // empty list.
  try {
    std::vector<float> z(converted->size());
    for (std::size_t i = 0; i < z.size(); ++i)
      z[i] = (*converted)[i].z;
    // Only the heights are needed from here on, so the converted copy is let go before the search
    // uses memory of its own.
    converted.reset();
    found = findFloorSlices(z, ratio);
  } catch (const std::bad_alloc&) {
    qDebug("Not enough memory");
    return result;
  }
  qDebug("feature algorithm extraction completed!");

  const QString floorText = QCoreApplication::translate("vkhobjectcontrol", "floor");
  for (std::size_t k = 0; k < found.slices.size(); ++k) {
    const std::vector<unsigned>& slice = found.slices[k];
    VKCoreLib::ReferenceCloud selection(cloud);
    vkPointCloud* clone = nullptr;
    // When the reservation fails, the clone stays null and the loop goes on with the next slice.
    if (selection.reserve(static_cast<unsigned>(slice.size()))) {
      for (unsigned index : slice)
        selection.addPointIndex(index);
      clone = cloud->partialClone(&selection);
      selection.clear();
    }
    if (clone) {
      clone->setDisplay(cloud->getDisplay());
      clone->setVisible(true);
      // Names count from 1, so the entry at position 0 ends in [1].
      clone->setName(QString("%1-%2[%3]").arg(name, floorText).arg(k + 1));
      clone->setPointSize(0);
    }
    result.push_back(clone);
  }
  qDebug("algorithm execution ends!");
  return result;
}

// Clones the held cloud and then clears the clone, so the caller gets a separate cloud and the
// held one keeps its points. Null means that there is no cloud or that cloning failed.
vkPointCloud* VKHObjectControl::detectPointCloud() {
  qDebug("%s", kStartText);
  if (!m_object)
    return nullptr;
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud)
    return nullptr;
  vkPointCloud* ground = cloud->cloneThis(nullptr, true);
  if (!ground)
    return nullptr;
  ground->clear();
  ground->setName("res_ground");
  ground->setPointSize(0);
  // This asks for room only and adds no points.
  ground->reserve(100);
  return ground;
}

}  // namespace SceneControl
}  // namespace KT
