#pragma once

#include "VKCoreLib/PointCloudTpl.h"
#include "VKCoreLib/ReferenceCloud.h"
#include "vkColor.h"
#include "vkGenericPointCloud.h"
#include "vkScalarField.h"

#include <functional>
#include <memory>
#include <vector>

class Qldata_pack;

// The scene's point cloud: points, named scalar fields with their own shifts,
// a current and a displayed field, the cloud's global shift and scale, point
// colours, a visibility table and a point size.
//
// The colour and visibility tables are optional: a point past the end of a
// table is white and visible. Tables do not grow with addPoint().
class VKHOST_EXPORT vkPointCloud : public VKCoreLib::PointCloudTpl<vkGenericPointCloud, vkScalarField> {
 public:
  // One entry per point: POINT_VISIBLE or POINT_HIDDEN.
  using VisibilityTableType = std::vector<unsigned char>;
  static constexpr unsigned char POINT_HIDDEN = 0;
  static constexpr unsigned char POINT_VISIBLE = 1;

  explicit vkPointCloud(const QString& name = QString());
  // vkUniqueIDGenerator::InvalidUniqueID takes the next ID; see vkObject.
  vkPointCloud(const QString& name, unsigned uniqueID);
  // A copy holds everything cloneThis() copies; throws std::bad_alloc when
  // memory is short. An assignment keeps the ID and tree links of the cloud
  // assigned to and leaves it unchanged when it throws.
  vkPointCloud(const vkPointCloud& other);
  vkPointCloud& operator=(const vkPointCloud& other);

  int getCurrentDisplayedScalarFieldIndex() const { return m_displayed; }
  vkScalarField* getCurrentDisplayedScalarField() const { return getScalarField(m_displayed); }
  // An index out of range sets -1.
  void setCurrentDisplayedScalarField(int index) { m_displayed = getScalarField(index) ? index : -1; }

  // Also moves the displayed index as the current ones move.
  void deleteScalarField(int index) override;
  void deleteAllScalarFields() override;

  // A new cloud (caller owns) with everything of this one but its tree links,
  // its ID and its children: points, colours, visibility, every field with
  // its name, shift and range, the current and displayed indices, the point
  // size, shift and scale, name, metadata, enabled flag and display state.
  // With `destCloud`, that cloud takes the copy (keeping its ID and tree
  // links) and is returned. Children are never copied; `ignoreChildren` is
  // accepted for the host's callers. Null when memory is short (a given
  // destination is then unchanged).
  virtual vkPointCloud* cloneThis(vkPointCloud* destCloud = nullptr, bool ignoreChildren = false);
  // A new cloud (caller owns) of the selected points in selection order, with
  // their colours and every field (name, shift, values), and the attributes
  // cloneThis() copies except the visibility table. An empty selection gives
  // an empty cloud that has the fields. Null, with *warnings set to 1, for a
  // null selection, a selection over another cloud, an index past the end or
  // a memory shortage; *warnings is 0 otherwise.
  virtual vkPointCloud* partialClone(const VKCoreLib::ReferenceCloud* selection, int* warnings = nullptr) const;
  // Appends the points of another cloud (brought into this cloud's shift and
  // scale when they differ). A field of both joins under its name (the other
  // cloud's values rebased to this field's shift when the shifts differ); a
  // field of one side only gets zeros for the other side's points. Colours
  // (and visibility) are kept when either side has them, white (visible)
  // where a side has none. The other cloud is left unchanged; a null cloud
  // adds nothing. When memory is short this cloud is left unchanged and the
  // log says "Not enough memory".
  virtual vkPointCloud& operator+=(vkPointCloud* other);
  // Removes the points, colours, visibility table and every scalar field;
  // the name, metadata, display settings and shift stay.
  void clear() override;

  // -- colours ---------------------------------------------------------------
  bool hasColors() const { return !m_rgbaColors.empty(); }
  // Gives every point the colour (the table sized to the cloud); false when
  // memory is short. A Rgb colour is opaque.
  bool setColor(const vkColor::Rgb& color);
  bool setColor(const vkColor::Rgba& color);
  // White past the end of the table.
  vkColor::Rgba getPointColor(unsigned index) const {
    return index < m_rgbaColors.size() ? m_rgbaColors[index] : vkColor::white;
  }
  // The table grows (white) to the cloud's size when needed; an index past
  // the last point changes nothing.
  void setPointColor(unsigned index, const vkColor::Rgba& color);
  void setPointColor(unsigned index, const vkColor::Rgb& color) { setPointColor(index, vkColor::Rgba(color, 255)); }
  const RGBAColorsTableType& colors() const { return m_rgbaColors; }

  // 0 means the view's default size.
  void setPointSize(unsigned size = 0) { m_pointSize = static_cast<unsigned char>(size > 255 ? 255 : size); }
  unsigned char getPointSize() const { return m_pointSize; }

  // -- visibility ------------------------------------------------------------
  // Empty means every point is visible.
  VisibilityTableType& getTheVisibilityArray() { return m_visibility; }
  const VisibilityTableType& getTheVisibilityArray() const { return m_visibility; }
  // A new reference cloud (caller owns) over this cloud of the visible points
  // in index order; null when memory is short.
  virtual VKCoreLib::ReferenceCloud* getTheVisiblePoints();

  // -- position changes --------------------------------------------------------
  // The box is computed on demand here, so invalidating it only counts the
  // call (the scene's views read the count in tests).
  void invalidateBoundingBox() { ++m_boxInvalidations; }
  unsigned boundingBoxInvalidations() const { return m_boxInvalidations; }
  // The points moved: invalidates the box and counts the call.
  void cloudPositionChange() {
    invalidateBoundingBox();
    ++m_positionChanges;
  }
  unsigned positionChangeCount() const { return m_positionChanges; }
  // Set by code that changes the points first after loading.
  void setFirstChanged(bool changed) { m_firstChanged = changed; }
  bool isFirstChanged() const { return m_firstChanged; }

  // The result container the cloud was loaded with (null when none). Copies
  // (cloneThis, the copy constructor, assignment) take neither the container
  // nor the configuration path, so a copy never shares its source's.
  std::shared_ptr<Qldata_pack> getQldata() const { return m_qldata; }
  void setQldata(std::shared_ptr<Qldata_pack> container) { m_qldata = std::move(container); }
  // Stores the path of the cloud's container file, then reads it at once
  // through the loader (SetConfigPathLoader), which may attach a container
  // with setQldata; without a loader nothing is attached.
  void setConfigPath(const QString& path);
  QString getConfigPath() const { return m_configPath; }
  using ConfigPathLoader = std::function<void(vkPointCloud*, const QString&)>;
  // The host's container reader; an empty function removes it.
  static void SetConfigPathLoader(ConfigPathLoader loader);

 protected:
  vkBBox getOwnBBUnder(const vkGLMatrixd* trans) const override;
  void applyGLTransformation(const vkGLMatrixd& trans) override;

 private:
  // The attributes that are not points, fields, colours or visibility.
  void copyAttributes(const vkPointCloud& other);

  int m_displayed = -1;
  RGBAColorsTableType m_rgbaColors;
  VisibilityTableType m_visibility;
  unsigned char m_pointSize = 0;
  unsigned m_boxInvalidations = 0;
  unsigned m_positionChanges = 0;
  bool m_firstChanged = false;
  std::shared_ptr<Qldata_pack> m_qldata;
  QString m_configPath;
};
