#pragma once

#include "Vector2Tpl.h"
#include "Vector3Tpl.h"
#include "scenecontrol_export.h"

#include <QObject>
#include <QString>
#include <QVector3D>

#include <map>
#include <Eigen/Geometry>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <memory>
#include <vector>

class vkHObject;
class vkPointCloud;

namespace KT {
namespace SceneControl {

// The facade through which the host runs analysis operations on one object
// of its scene tree. It does not own the object (which may be null) and
// keeps no other state. A refusal is a debug line (with the source context)
// and an empty result: -1, false, a null pointer, an empty container, a null
// QString or the zero vector.
class SCENECONTROL_EXPORT VKHObjectControl : public QObject {
  Q_OBJECT

 public:
  explicit VKHObjectControl(vkHObject* object);
  ~VKHObjectControl() override;

  // The held object's children in child order.
  std::vector<vkHObject*> getChildren();
  // The first direct child whose metadata under `key` converts to true;
  // null for an empty key or when none does.
  vkHObject* getChildNode(const QString& key);
  // `base` followed by the smallest decimal suffix (from 1) that no direct
  // child's name equals exactly.
  QString createChildNodeName(const QString& base);
  // Adds a scalar field of that name (Latin-1) to the held cloud; the index
  // the cloud answers (negative when the name exists) becomes its current
  // input and output field. False only without a cloud or a name.
  bool addScalarFeatureField(const QString& name);
  // A new empty cloud "res_tree", listed (not owned) as the last child of
  // the held object; the returned pointer is its only owner, and the tree
  // forgets the cloud when it dies.
  std::shared_ptr<vkPointCloud> appendFilterPointCloud(std::vector<vkHObject*> objects);
  // range.x = box maximum . axis, range.y = box minimum . axis (box of the
  // held object and its enabled descendants); 0, or -1 without an object.
  int calculateGraphicsEntityAxisRange(Vector3Tpl<double> axis, Vector2Tpl<double>& range);
  // The point widened to double; (0, 0, 0) without an object.
  Vector3Tpl<double> exeTransformEntityBoxZ(QVector3D point);
  // The point moved onto the top of the held object along its "axistype".
  Vector3Tpl<double> exeTransformEntityPosition(QVector3D point);

  // -- floors and ground -----------------------------------------------------
  // One new cloud (caller owns; a null entry where the host gave none) per
  // floor level of the held cloud, lowest first: the points from 10 cm to
  // 130 cm above the level, named "<name>-floor[k]". Levels are the peaks of
  // the centimetre height histogram, each at least `ratio` times the count of
  // the one accepted before it and 2 m or more from every accepted one.
  std::vector<vkPointCloud*> detectFloors(const float& ratio);
  // A new empty cloud "res_ground" (caller owns) prepared from the held
  // cloud, outside the tree; null without a cloud.
  vkPointCloud* detectPointCloud();

  // -- classification results ------------------------------------------------
  // Stamps every point of `cloud` with `code` in its "Classification" field
  // (found or created) and shows that field's range; code 0 also turns the
  // points white. The same cloud, or null for a null cloud.
  vkPointCloud* exePointCloudClassify(vkPointCloud* cloud, int code);
  // Code -> new cloud (a partial clone, shared with the caller) of the held
  // cloud's points of that class, in ascending codes.
  std::map<int, std::shared_ptr<vkPointCloud>> getPointCloudClassifyResult();
  // A new cloud of the held cloud's points whose class is one of `codes`, in
  // cloud order.
  std::shared_ptr<vkPointCloud> getPointCloudMergeClassify(std::vector<int> codes);
  // Moves the held class cloud of an indoor result to class `code`: colour,
  // name, metadata, the renumbering of its old group and its new place in
  // the tree. 0 done or nothing to do, -1 refused (nothing changes).
  int setClassifyTypeChange(const int& code);
  // Moves `cloud` from its group to the group of its grandparent that holds
  // class `code` ("indoortype"), or to a new such group.
  void switchIndoorClassifyType(const int& code, vkHObject* cloud, const QString& className);
  // Fits the dominant near-horizontal plane of the held cloud and writes the
  // rotation that turns its upward normal onto +z (the identity when no
  // plane is found or the cloud is level). A new levelled copy (caller owns,
  // not in the scene), or null when the cloud is level, no plane is found or
  // there is no cloud; the held cloud is unchanged.
  vkPointCloud* levelZaxis(Eigen::Affine3f& transform);

  // Sets every point of both clouds to its height above the terrain of the
  // first, records the added offsets in their "Normalization" fields and
  // appends the second cloud to the first, which is returned. Null, with
  // both clouds unchanged, for a null cloud or when the terrain fails.
  vkPointCloud* pointCloudNormalize(vkPointCloud* first, vkPointCloud* second);
  // Subtracts the "Normalization" offsets from the heights when the field
  // holds one per point; true in every case.
  bool pointCloudDenormalize(vkPointCloud* cloud);

  // The tree points of the first two point clouds of `list` (null entries
  // and other kinds skipped, later clouds unused) as a new cloud "res_tree"
  // (point size 0): trees found by neighbour density in the first cloud,
  // grown back to its full resolution and smoothed, with the points of the
  // second cloud that lie densely around them. Null without a held object.
  std::shared_ptr<vkPointCloud> detectTrees(std::vector<vkHObject*> list);

  // -- forestry ----------------------------------------------------------------
  // Created clouds are new host clouds or emptied clones, tree clouds in a
  // random colour (three rand() % 255: red, blue, green; one per tree list),
  // shown in colour with the scalar field display off; PCL intensity clouds
  // have width n and height 1.
  //
  // Splits the normalised `source` with the forestry segmentation (p1 .. p9
  // handed through). Per tree list a partial clone of the source at its
  // heights before normalisation (z - "Normalization") goes to `trees`, and
  // the same points with intensity 0 to `treeClouds` (both emptied first;
  // the pointers `trees` held are dropped, not deleted). The terrain points
  // are appended to `base`; `rest` gets a new white class-0 cloud of base
  // denormalised (empty when base's field does not fit), with the held
  // cloud's global shift. 0; the segmentation's code; -1 for a null input, no
  // tree list or a tree part without a fitting field; -2 out of memory. Clouds
  // handed out before a failure belong to the caller.
  int exeForestsegmentTerrainTrees(vkPointCloud* base, vkPointCloud* source, int p1, float p2, int p3, float p4,
                                   float p5, float p6, float p7, float p8, int p9, vkPointCloud*& rest,
                                   std::vector<pcl::PointCloud<pcl::PointXYZI>>& treeClouds,
                                   std::vector<vkPointCloud*>& trees);
  // Appends the forestry ground part of `input` to `ground` (then coloured
  // 255, 170, 127) and its vegetation part to `vegetation` (85, 85, 0).
  // False, with nothing changed, for a null cloud or a failed split.
  bool segGroundAndTreeParts(vkPointCloud* input, vkPointCloud* ground, vkPointCloud* vegetation);
  // Rest and trees of two PCL clouds (`setting` handed through, `treeClouds`
  // handed on uncleared as the library's tree output): one new cloud per tree
  // in `trees` (emptied first), and a new white class-0 cloud of point size
  // 1 in `rest` when there are rest points (else `rest` is left as it was).
  // 0; the library's code; -1 for null input or no tree.
  int exeForestRestAndTrees(vkPointCloud* cloud, pcl::PointCloud<pcl::PointXYZI>::Ptr first,
                            pcl::PointCloud<pcl::PointXYZI>::Ptr second, double unused1, double unused2, int setting,
                            std::vector<vkPointCloud*>& trees, vkPointCloud*& rest,
                            std::vector<pcl::PointCloud<pcl::PointXYZI>>& treeClouds);
  // The same split of two host clouds (setting 100): the rest points are
  // appended to `rest` (coloured 85, 85, 127), each tree j becomes an
  // emptied clone of `first` named "No.<j>", owned by `parent` as its last
  // child. False for a null argument (nothing changes), a failed split or no
  // tree (the rest is filled then).
  bool segTreesAndParts(vkPointCloud* first, vkPointCloud* second, vkPointCloud* rest, vkHObject* parent);
  // Single trees of `cloud` (d1, d2 handed through): index-aligned emptied
  // clones of `cloud` in `trees` and intensity-30 PCL clouds in
  // `treeClouds`. False for a null input, a failed separation or no tree.
  bool exeTreeSeperation(vkPointCloud* cloud, double d1, double d2, std::vector<vkPointCloud*>& trees,
                         vkPointCloud*& unused, std::vector<pcl::PointCloud<pcl::PointXYZI>>& treeClouds);
  // One new cloud (caller owns) of the point-cloud children of the held
  // object (the visible points of a child with a visibility table), in a tree
  // colour, and the tree's position from it. Null, with the position
  // unchanged, without a point-cloud child or a position.
  vkPointCloud* exeCalculateTreePosition(QVector3D& position);
  // The position of one tree cloud: 0, or -1 (position unchanged).
  int calcForestryTreePointCloudPosition(vkPointCloud* cloud, QVector3D& position);
  // One more than the largest "forestry_tree_split_id" (at least 0) of the
  // children marked "forestry_tree_split"; -1 without an object.
  int createForestryTreeID();

  // The ground and the scan slice of the held cloud ("ground_cloud",
  // "scan_cloud", caller owns) with the settings of the project folder named
  // in the parent's name; empty when there are none. A missing or unreadable
  // setting throws the YAML library's exception.
  std::vector<vkPointCloud*> ply2pgmCloud();
  // Writes the occupancy image "test_map_2" (.pgm and .yaml) into the
  // project folder from the held scan and the last "ground_cloud" beside its
  // parent. Throws like ply2pgmCloud for bad settings.
  void outputPGMinfo();

 private:
  vkHObject* m_object;
};

}  // namespace SceneControl
}  // namespace KT
