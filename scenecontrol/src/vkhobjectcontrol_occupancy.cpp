/*
 * Cuts a scan, levelled where possible, into a ground slice and a scan slice for an occupancy map,
 * and writes that map to disk. ply2pgmCloud makes the slices as host clouds; outputPGMinfo works
 * from the held scan and finds the ground slice by the name "ground_cloud". Both read config.yaml
 * from a project folder whose path stands in parentheses in an ancestor's name, so renaming that
 * node cuts the link to the folder.
 */
#include "GroundLevelling.h"
#include "OccupancySettings.h"
#include "SceneControlMessages.h"
#include "common/Utf8Path.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

#include "ql_pc_alg/Ply2Pgm.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>

#include <pcl/common/transforms.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace KT {
namespace SceneControl {

namespace {

// Fit of the ground band that levels the cloud before it is sliced.
constexpr float kBandThreshold_m = 0.2f;
constexpr int kBandIterations = 1000;

using XyzCloud = pcl::PointCloud<pcl::PointXYZ>;

// The folder named between the first pair of parentheses of the object's
// name, when it exists; empty otherwise.
QString projectFolder(const vkHObject* object) {
  if (!object)
    return QString();
  // Sections count from zero, so site(/data/a) splits into "site", "/data/a" and an empty rest,
  // and section 1 is the path. A name without parentheses gives an empty section.
  const QString folder = object->getName().section(QRegularExpression("[()]"), 1, 1);
  if (folder.isEmpty() || !QDir().exists(folder))
    return QString();
  return folder;
}

// The file system takes UTF-8 here, so a non-ASCII folder opens as named.
std::filesystem::path inFolder(const QString& folder, const char* name) {
  return ql::common::pathFromUtf8(folder.toUtf8().toStdString()) / name;
}

// An emptied copy of the held cloud with the slice's points, drawn at the
// view's default point size.
vkPointCloud* sliceCloud(vkPointCloud* held, const XyzCloud& slice, const char* name) {
  vkPointCloud* cloud = held->cloneThis(nullptr, true);
  if (!cloud)
    return nullptr;
  cloud->clear();
  cloud->setName(name);
  cloud->setPointSize(0);
  cloud->reserve(static_cast<unsigned>(slice.size()));
  for (const pcl::PointXYZ& p : slice)
    cloud->addPoint(CCVector3(p.x, p.y, p.z));
  return cloud;
}

}  // namespace

// Returns the ground slice first and the scan slice second, or an empty list on failure. The
// caller owns both clouds, which are not yet attached to the object tree.
std::vector<vkPointCloud*> VKHObjectControl::ply2pgmCloud() {
  std::vector<vkPointCloud*> result;
  if (!m_object) {
    qDebug("%s", Messages::kErrorNullptr);
    return result;
  }
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud || !m_object->getParent())
    return result;
  const QString folder = projectFolder(m_object->getParent());
  if (folder.isEmpty())
    return result;
  std::ifstream file(inFolder(folder, "config.yaml"));
  if (!file.is_open()) {
    qDebug("could not open YAML_FILE");
    return result;
  }
  qDebug("open YAML_FILE successfully");
  const float shiftZ = cloud->isShifted() ? static_cast<float>(cloud->getGlobalShift().z) : 0.0f;
  Ply2PgmConfig config = occupancy::readOccupancySettings(YAML::Load(file));
  // Replaces any ground height from the settings. With a shift z of 12 and a scanner height of 1.5
  // the ground lies at 10.5; without a shift it lies at -1.5.
  config.ground_height = static_cast<double>(shiftZ) - config.scanner_height;

  const XyzCloud::Ptr points = PointCloudControl(cloud).convertXyzPointCloud(false);
  Ply2Pgm converter;
  converter.setConfig(config);
  XyzCloud::Ptr scanSlice(new XyzCloud);
  XyzCloud::Ptr groundSlice(new XyzCloud);
  const XyzCloud::Ptr band = converter.extractGroundPlaneCloud(points);
  // The transform is fitted to the ground band alone but applied to all points, so points outside
  // the band do not affect the fit. Without a band the points are sliced as they are.
  if (band) {
    const Eigen::Affine3f level = levelling::levellingTransform(band, kBandThreshold_m, kBandIterations);
    XyzCloud::Ptr levelled(new XyzCloud);
    pcl::transformPointCloud(*points, *levelled, level);
    converter.extractPGMCloud(levelled, scanSlice, groundSlice);
  } else {
    converter.extractPGMCloud(points, scanSlice, groundSlice);
  }
  if (!scanSlice || scanSlice->empty() || !groundSlice)
    return result;
  vkPointCloud* ground = sliceCloud(cloud, *groundSlice, "ground_cloud");
  vkPointCloud* scan = sliceCloud(cloud, *scanSlice, "scan_cloud");
  // The caller gets both slices or none, so whichever was made is deleted; deleting null does
  // nothing.
  if (!ground || !scan) {
    delete ground;
    delete scan;
    return result;
  }
  qDebug("algorithm execution ends!");
  result.push_back(ground);
  result.push_back(scan);
  return result;
}

void VKHObjectControl::outputPGMinfo() {
  vkHObject* parent = m_object ? m_object->getParent() : nullptr;
  vkHObject* grandparent = parent ? parent->getParent() : nullptr;
  if (!grandparent) {
    qDebug("%s", Messages::kErrorNullptr);
    return;
  }
  // The folder can be named on the parent or one level higher, and the parent takes precedence.
  QString folder = projectFolder(parent);
  if (folder.isEmpty())
    folder = projectFolder(grandparent);
  if (folder.isEmpty())
    return;

  const XyzCloud::Ptr scan = PointCloudControl(vkHObjectCaster::ToPointCloud(m_object)).convertXyzPointCloud(true);
  XyzCloud::Ptr ground;
  vkHObject* groundNode = nullptr;
  // The loop goes on after a match, so the last child of that name wins.
  for (unsigned i = 0; i < grandparent->getChildrenNumber(); ++i) {
    vkHObject* child = grandparent->getChild(i);
    if (child && child->getName() == "ground_cloud")
      groundNode = child;
  }
  if (vkPointCloud* groundCloud = vkHObjectCaster::ToPointCloud(groundNode))
    ground = PointCloudControl(groundCloud).convertXyzPointCloud(true);
  // A missing ground slice becomes an empty cloud, so the output step still runs.
  if (!ground)
    ground.reset(new XyzCloud);

  std::ifstream file(inFolder(folder, "config.yaml"));
  if (!file.is_open()) {
    qDebug("could not open YAML_FILE");
    return;
  }
  const Ply2PgmConfig config = occupancy::readOccupancySettings(YAML::Load(file));
  Ply2Pgm converter;
  converter.setConfig(config);
  converter.outputPGM(scan ? scan : XyzCloud::Ptr(new XyzCloud), ground,
                      ql::common::pathToUtf8(inFolder(folder, "test_map_2")));
}

}  // namespace SceneControl
}  // namespace KT
