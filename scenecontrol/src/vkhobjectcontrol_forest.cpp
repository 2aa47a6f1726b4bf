/*
 * Splits forest point clouds into single trees, ground and a rest cloud, finds tree positions and
 * hands out tree numbers. The split methods convert host clouds to PCL clouds, run one step of the
 * forestry library and turn its result back into coloured host clouds. The terrain split undoes an
 * earlier height normalisation through the per-point "Normalization" field, so that field has to
 * stay with the points through cloning and merging. New clouds go out as raw pointers that the
 * caller owns, except in segTreesAndParts, which puts them under a parent object.
 */
#include "ForestClouds.h"
#include "SceneControlMessages.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

#include "ql_forest_alg/ForestStep.h"
#include "ql_forest_alg/forestClassGroundAndVege.h"
#include "ql_forest_alg/forestRestAndTrees.h"
#include "ql_forest_alg/segmentTerrainTrees.h"
#include "ql_forest_alg/treeSeperation.h"

#include <QDebug>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace KT {
namespace SceneControl {

namespace {

using ForestIntensityCloud = pcl::PointCloud<pcl::PointXYZI>;

// Has to match the field name under which pointCloudNormalize stores its z offsets. That method
// adds the offset to z, so subtracting the field value restores the height: 105 with offset -100
// becomes 5, and 5 - (-100) gives 105 again.
const char* const kForestNormalizationField = "Normalization";
const char* const kForestNoTree = "three count is null!";
const char* const kForestNoMemory = "not enough memory!";
// Metadata keys read by createForestryTreeID: the first marks a child as a split tree, the second
// holds its number.
const char* const kTreeSplitKey = "forestry_tree_split";
const char* const kTreeSplitIdKey = "forestry_tree_split_id";
// Handed to the rest-and-trees split by segTreesAndParts.
constexpr int kTreePartsSetting = 100;
// Handed to the tree positions.
constexpr int kPositionSetting = 60;
// Intensity of the PCL clouds the tree steps build from host points.
constexpr float kTreeIntensity = 30.0f;

const vkColor::Rgb kForestWhite(255, 255, 255);
const vkColor::Rgb kGroundPartColour(255, 170, 127);
const vkColor::Rgb kVegetationPartColour(85, 85, 0);
const vkColor::Rgb kTreePartsRestColour(85, 85, 127);

// The cloud's "Normalization" field, added (with the host's initial values)
// when missing; null when the host gives none.
vkScalarField* forestNormalizationField(vkPointCloud* cloud) {
  int index = cloud->addScalarField(kForestNormalizationField);
  if (index < 0)
    index = cloud->getScalarFieldIndexByName(kForestNormalizationField);
  return cloud->getScalarField(index);
}

// A new cloud of the listed points of `source` with all their attributes;
// null when the host gives none.
std::unique_ptr<vkPointCloud> forestCloneOfIndices(vkPointCloud* source, const std::vector<int>& indices) {
  VKCoreLib::ReferenceCloud selection(source);
  if (!selection.assignPointindex(indices))
    return nullptr;
  return std::unique_ptr<vkPointCloud>(source->partialClone(&selection));
}

// The first position the forestry library gives for `tree`; false when it
// gives none of at least three values.
bool forestTreePosition(ForestIntensityCloud tree, QVector3D& position) {
  // Declared outside the block so that the positions outlive the step, which is freed before they
  // are read.
  std::vector<std::vector<float>> positions;
  {
    auto step = std::make_unique<ForestStep>();
    std::vector<ForestIntensityCloud> trees;
    trees.push_back(std::move(tree));
    step->positionTrees(std::move(trees), kPositionSetting, positions);
    step->memoryFree();
  }
  if (positions.empty() || positions.front().size() < 3)
    return false;
  const std::vector<float>& p = positions.front();
  position = QVector3D(p[0], p[1], p[2]);
  return true;
}

}  // namespace

// Splits source into terrain and trees and hands out the trees at restored heights, with trees[i]
// and treeClouds[i] the same tree. The terrain is added to base, and rest becomes a new cloud of
// the base points at restored heights. Returns 0 on success, -1 for a null input, no trees or an
// unusable Normalization field, -2 when memory runs out, or the library's own nonzero code. After
// a failure part-way, trees can hold finished clouds that the caller owns, while rest is not
// written.
int VKHObjectControl::exeForestsegmentTerrainTrees(vkPointCloud* base, vkPointCloud* source, int p1, float p2, int p3,
                                                   float p4, float p5, float p6, float p7, float p8, int p9,
                                                   vkPointCloud*& rest, std::vector<ForestIntensityCloud>& treeClouds,
                                                   std::vector<vkPointCloud*>& trees) {
  if (!m_object || !base || !source) {
    qDebug("%s", Messages::kNullObject);
    return -1;
  }
  qDebug() << "exe foreset segment trees is in";
  treeClouds.clear();
  trees.clear();
  try {
    // The library returns indices into this converted cloud, and they are used on source below, so
    // the conversion has to keep the number and order of the points.
    const ForestIntensityCloud::Ptr cloud = PointCloudControl(source).convertPointCloud(false);
    if (!cloud) {
      qDebug("%s", kForestNoMemory);
      return -2;
    }
    qDebug() << "exe foreset segment trees is in segmentTerrainTrees";
    std::vector<int> terrain;
    std::vector<std::vector<int>> treeLists;
    const int code = segmentTerrainTrees(*cloud, terrain, treeLists, p1, p2, p3, p4, p5, p6, p7, p8, p9);
    if (code != 0) {
      qDebug() << "forestRestAndTrees is result false! "
               << "result error " << code;
      return code;
    }
    qDebug() << "exe segmentTerrainTrees result " << 0;
    qDebug() << "exe segmentTerrainTrees result count " << treeLists.size();
    if (treeLists.empty()) {
      qDebug("%s", kForestNoTree);
      return -1;
    }

    for (const std::vector<int>& list : treeLists) {
      const vkColor::Rgb colour = forest::drawTreeColour();
      // An empty list adds nothing to either output, so positions can shift: if list 1 of 0 to 2
      // is empty, list 2 ends up as trees[1].
      if (list.empty()) {
        qDebug() << "point index is empty!";
        continue;
      }
      std::unique_ptr<vkPointCloud> part = forestCloneOfIndices(source, list);
      if (!part) {
        qDebug("%s", kForestNoMemory);
        return -2;
      }
      forest::showInColour(part.get(), colour);
      const vkScalarField* field = forestNormalizationField(part.get());
      if (!field) {
        qDebug() << "Normalization scalar is error!";
        return -1;
      }
      if (field->size() != part->size()) {
        qDebug() << "Normalization size is error!";
        return -1;
      }
      ForestIntensityCloud treeCloud;
      treeCloud.points.reserve(part->size());
      for (unsigned j = 0; j < part->size(); ++j) {
        // The restored height goes both into the host cloud and into the PCL copy, so the two
        // outputs describe the same tree.
        CCVector3 p = *part->getPoint(j);
        p.z -= field->getValue(j);
        part->setPointVec(j, p);
        forest::appendIntensityPoint(treeCloud, p.x, p.y, p.z, 0.0f);
      }
      // Handed out only when complete, so a later failure leaves whole trees.
      trees.push_back(part.get());
      // part still owns the cloud here. If this second push throws, the entry just added has to
      // come out again, because unwinding deletes the cloud and would leave a dangling pointer in
      // trees.
      try {
        treeClouds.push_back(std::move(treeCloud));
      } catch (const std::bad_alloc&) {
        trees.pop_back();
        throw;
      }
      part.release();
    }

    if (!terrain.empty()) {
      // The terrain joins base at its normalised heights, with its offsets as a field; the loop
      // over base below restores the heights in a separate cloud.
      const std::unique_ptr<vkPointCloud> terrainPart = forestCloneOfIndices(source, terrain);
      if (!terrainPart) {
        qDebug("%s", kForestNoMemory);
        return -2;
      }
      *base += terrainPart.get();
    }

    // Fetched after the merge, because the merge changes the size of base and the check has to
    // compare against the final size. If the field does not fit, the rest cloud stays empty but is
    // still handed out.
    const vkScalarField* baseField = forestNormalizationField(base);
    std::unique_ptr<vkPointCloud> restCloud = forest::newHostCloud();
    if (baseField && baseField->size() == base->size()) {
      restCloud->reserve(base->size());
      for (unsigned k = 0; k < base->size(); ++k) {
        const CCVector3& p = *base->getPoint(k);
        restCloud->addPoint(CCVector3(p.x, p.y, p.z - baseField->getValue(k)));
      }
    }
    forest::showInColour(restCloud.get(), kForestWhite);
    exePointCloudClassify(restCloud.get(), 0);
    // The rest cloud was built from bare coordinates, so it takes the shift and scale of the held
    // object to share its global frame.
    if (vkGenericPointCloud* held = vkHObjectCaster::ToGenericPointCloud(m_object))
      restCloud->copyGlobalShiftAndScale(*held);
    rest = restCloud.release();
    return 0;
  } catch (const std::bad_alloc&) {
    qDebug("%s", kForestNoMemory);
    return -2;
  }
}

// Fills two clouds supplied by the caller from one split of input. They are touched only after the
// library has succeeded, so a false return leaves them as they were.
bool VKHObjectControl::segGroundAndTreeParts(vkPointCloud* input, vkPointCloud* ground, vkPointCloud* vegetation) {
  if (!input || !ground || !vegetation) {
    qDebug("%s", Messages::kNullObject);
    return false;
  }
  const ForestIntensityCloud::Ptr cloud = PointCloudControl(input).convertPointCloud(false);
  if (!cloud)
    return false;
  ForestIntensityCloud groundPart;
  ForestIntensityCloud vegetationPart;
  if (!forestClassGroundAndVege(*cloud, groundPart, vegetationPart))
    return false;
  forest::appendXyz(ground, groundPart);
  ground->setColor(kGroundPartColour);
  forest::appendXyz(vegetation, vegetationPart);
  vegetation->setColor(kVegetationPartColour);
  return true;
}

// Runs the split on two ready PCL clouds and builds one host cloud per tree, with trees[i] and
// treeClouds[i] the same tree. rest is written only if points are left over, so the caller has to
// set it beforehand to recognise the other case.
int VKHObjectControl::exeForestRestAndTrees(vkPointCloud* cloud, ForestIntensityCloud::Ptr first,
                                            ForestIntensityCloud::Ptr second, double /*unused1*/, double /*unused2*/,
                                            int setting, std::vector<vkPointCloud*>& trees, vkPointCloud*& rest,
                                            std::vector<ForestIntensityCloud>& treeClouds) {
  if (!m_object || !first || !second || !cloud) {
    qDebug("%s", Messages::kNullObject);
    return -1;
  }
  ForestIntensityCloud restPoints;
  const int code = forestRestAndTrees(*first, *second, restPoints, treeClouds, setting);
  if (code != 0) {
    qDebug() << "forestRestAndTrees is result false!";
    return code;
  }
  // Cleared only after the split has succeeded, so an error code from the library leaves the
  // caller's list in place.
  trees.clear();
  if (treeClouds.empty()) {
    qDebug("%s", kForestNoTree);
    return -1;
  }
  for (const ForestIntensityCloud& treePoints : treeClouds) {
    std::unique_ptr<vkPointCloud> tree = forest::newHostCloud();
    const vkColor::Rgb colour = forest::drawTreeColour();
    forest::appendXyz(tree.get(), treePoints);
    forest::showInColour(tree.get(), colour);
    trees.push_back(tree.release());
  }
  if (!restPoints.empty()) {
    std::unique_ptr<vkPointCloud> restCloud = forest::newHostCloud();
    forest::appendXyz(restCloud.get(), restPoints);
    restCloud->setPointSize(1);
    forest::showInColour(restCloud.get(), kForestWhite);
    exePointCloudClassify(restCloud.get(), 0);
    rest = restCloud.release();
  }
  return 0;
}

// Runs the same library split as exeForestRestAndTrees with a fixed setting, but puts the trees
// under parent. rest is filled before the tree count is tested, so it can hold points although the
// method returns false. Trees attached before a later failure stay under parent.
bool VKHObjectControl::segTreesAndParts(vkPointCloud* first, vkPointCloud* second, vkPointCloud* rest,
                                        vkHObject* parent) {
  if (!first || !second || !rest || !parent) {
    qDebug("%s", Messages::kNullObject);
    return false;
  }
  const ForestIntensityCloud::Ptr a = PointCloudControl(first).convertPointCloud(false);
  const ForestIntensityCloud::Ptr b = PointCloudControl(second).convertPointCloud(false);
  if (!a || !b)
    return false;
  ForestIntensityCloud restPoints;
  std::vector<ForestIntensityCloud> treeClouds;
  if (forestRestAndTrees(*a, *b, restPoints, treeClouds, kTreePartsSetting) != 0)
    return false;
  forest::appendXyz(rest, restPoints);
  rest->setColor(kTreePartsRestColour);
  if (treeClouds.empty())
    return false;
  for (std::size_t j = 0; j < treeClouds.size(); ++j) {
    std::unique_ptr<vkPointCloud> tree = forest::emptiedClone(first);
    if (!tree) {
      qDebug("%s", kForestNoMemory);
      return false;
    }
    tree->setName(QString("No.%1").arg(j));
    const vkColor::Rgb colour = forest::drawTreeColour();
    forest::appendXyz(tree.get(), treeClouds[j]);
    forest::showInColour(tree.get(), colour);
    // Ownership is given up only after the parent has accepted the cloud; if it refuses, the
    // unique_ptr still deletes it.
    if (!parent->addChild(tree.get(), vkHObject::DP_LINK | vkHObject::DP_PARENT_OF_OTHER, -1))
      return false;
    tree.release();
  }
  return true;
}

// Separates trees by bare coordinates and gives each one a host cloud and a PCL cloud at the same
// index. treeClouds is emptied before the library runs and trees only after it has succeeded, so
// rely on the two lists matching only after a true return.
bool VKHObjectControl::exeTreeSeperation(vkPointCloud* cloud, double d1, double d2, std::vector<vkPointCloud*>& trees,
                                         vkPointCloud*& /*unused*/, std::vector<ForestIntensityCloud>& treeClouds) {
  if (!m_object || !cloud) {
    qDebug("%s", Messages::kNullObject);
    return false;
  }
  const pcl::PointCloud<pcl::PointXYZ>::Ptr xyz = PointCloudControl(cloud).convertXyzPointCloud(false);
  treeClouds.clear();
  if (!xyz)
    return false;
  std::vector<pcl::PointCloud<pcl::PointXYZ>> separated;
  if (!treeSeperation(*xyz, d1, d2, separated))
    return false;
  trees.clear();
  if (separated.empty()) {
    qDebug("%s", kForestNoTree);
    return false;
  }
  for (const pcl::PointCloud<pcl::PointXYZ>& treePoints : separated) {
    std::unique_ptr<vkPointCloud> tree = forest::emptiedClone(cloud);
    if (!tree) {
      qDebug("%s", kForestNoMemory);
      return false;
    }
    const vkColor::Rgb colour = forest::drawTreeColour();
    ForestIntensityCloud treeCloud;
    treeCloud.points.reserve(treePoints.size());
    for (const pcl::PointXYZ& p : treePoints) {
      tree->addPoint(CCVector3(p.x, p.y, p.z));
      forest::appendIntensityPoint(treeCloud, p.x, p.y, p.z, kTreeIntensity);
    }
    treeClouds.push_back(std::move(treeCloud));
    forest::showInColour(tree.get(), colour);
    trees.push_back(tree.release());
  }
  return true;
}

// Merges copies of the point clouds among the held object's children into one tree and finds its
// position. The caller owns the result; null means no object, no cloud among the children, a
// failed copy or no position.
vkPointCloud* VKHObjectControl::exeCalculateTreePosition(QVector3D& position) {
  if (!m_object) {
    qDebug("%s", Messages::kNullObject);
    return nullptr;
  }
  vkHObject::Container children;
  m_object->filterChildren(children, false, VK_TYPES::OBJECT, false, nullptr);
  std::unique_ptr<vkPointCloud> merged;
  for (vkHObject* child : children) {
    vkPointCloud* part = vkHObjectCaster::ToPointCloud(child);
    if (!part)
      continue;
    std::unique_ptr<vkPointCloud> copy;
    // An empty visibility array means that no points are hidden, so the whole cloud is copied;
    // otherwise only the visible points count towards the tree.
    if (part->getTheVisibilityArray().empty()) {
      copy.reset(part->cloneThis(nullptr, true));
    } else {
      const std::unique_ptr<VKCoreLib::ReferenceCloud> visible(part->getTheVisiblePoints());
      if (visible)
        copy.reset(part->partialClone(visible.get()));
    }
    if (!copy) {
      qDebug("%s", kForestNoMemory);
      return nullptr;
    }
    if (!merged)
      merged = std::move(copy);
    else
      *merged += copy.get();
  }
  if (!merged)
    return nullptr;

  ForestIntensityCloud tree = forest::toIntensityCloud(*merged, kTreeIntensity);
  forest::showInColour(merged.get(), forest::drawTreeColour());
  // The unique_ptr still owns the merged cloud here, so a failed search frees it.
  if (!forestTreePosition(std::move(tree), position))
    return nullptr;
  return merged.release();
}

// Returns 0 with position set, or -1 with position left as it was.
int VKHObjectControl::calcForestryTreePointCloudPosition(vkPointCloud* cloud, QVector3D& position) {
  if (!m_object || !cloud) {
    qDebug("%s", Messages::kNullObject);
    return -1;
  }
  const ForestIntensityCloud::Ptr tree = PointCloudControl(cloud).convertPointCloud(false);
  if (!tree)
    return -1;
  return forestTreePosition(*tree, position) ? 0 : -1;
}

// Gives one more than the largest number on the marked children. Numbers 2 and 5 give 6, so gaps
// are not refilled, and without marked children the result is 1. Since numbers start at 1, -1
// stays free to signal a missing object.
int VKHObjectControl::createForestryTreeID() {
  if (!m_object) {
    qDebug("%s", Messages::kNullObject);
    return -1;
  }
  vkHObject::Container children;
  m_object->filterChildren(children, false, VK_TYPES::OBJECT, false, nullptr);
  int largest = 0;
  // A child without the marker is skipped, since an invalid QVariant reads as false; a marked
  // child without a number counts as 0.
  for (vkHObject* child : children)
    if (child && child->getMetaData(kTreeSplitKey).toBool())
      largest = std::max(largest, child->getMetaData(kTreeSplitIdKey).toInt());
  return largest + 1;
}

}  // namespace SceneControl
}  // namespace KT
