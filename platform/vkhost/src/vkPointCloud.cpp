/*
 * Adds colours, per-point visibility, a displayed scalar field and a point size to the points and
 * fields kept by PointCloudTpl. The colour and visibility tables may be empty or shorter than the
 * cloud, so code here checks their size before indexing. Operations that copy or merge build new
 * tables first and swap them in afterwards, so that running out of memory can be reported while
 * the cloud keeps its old contents. TakeAllocationFailure lets tests force those failure paths.
 */
#include "vkPointCloud.h"

#include "vkLog.h"
#include "vkhostTesting.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

using vkhost::testing::AllocationKind;
using vkhost::testing::TakeAllocationFailure;

namespace {

// Guards g_configPathLoader, which all clouds share.
std::mutex g_loaderMutex;
vkPointCloud::ConfigPathLoader g_configPathLoader;

}  // namespace

vkPointCloud::vkPointCloud(const QString& name) : PointCloudTpl(name) {}

vkPointCloud::vkPointCloud(const QString& name, unsigned uniqueID) : PointCloudTpl(name, uniqueID) {}

vkPointCloud::vkPointCloud(const vkPointCloud& other)
    : PointCloudTpl(other),
      m_displayed(other.m_displayed),
      m_rgbaColors(other.m_rgbaColors),
      m_visibility(other.m_visibility),
      m_pointSize(other.m_pointSize) {}

vkPointCloud& vkPointCloud::operator=(const vkPointCloud& other) {
  if (this == &other)
    return *this;
  // These copies may throw, so they are made before this cloud changes; the swaps that put them in
  // place cannot.
  RGBAColorsTableType colors(other.m_rgbaColors);
  VisibilityTableType visibility(other.m_visibility);
  PointCloudTpl::operator=(other);
  m_rgbaColors.swap(colors);
  m_visibility.swap(visibility);
  m_displayed = other.m_displayed;
  m_pointSize = other.m_pointSize;
  return *this;
}

void vkPointCloud::deleteScalarField(int index) {
  if (!getScalarField(index))
    return;
  // The displayed index is kept in this class, so it has to be adjusted here along with the field
  // list. An index without a field returns above and leaves it alone.
  m_displayed = shiftedIndex(m_displayed, index);
  PointCloudTpl::deleteScalarField(index);
}

void vkPointCloud::deleteAllScalarFields() {
  m_displayed = -1;
  PointCloudTpl::deleteAllScalarFields();
}

void vkPointCloud::copyAttributes(const vkPointCloud& other) {
  vkHObject::operator=(other);
  copyGlobalShiftAndScale(other);
  m_pointSize = other.m_pointSize;
}

// Without a destination the caller gets a new cloud to own; otherwise destCloud is overwritten and
// returned. Null means that memory ran out. The flag for children has no effect, as vkHObject's
// copy operations leave them out.
vkPointCloud* vkPointCloud::cloneThis(vkPointCloud* destCloud, bool /*ignoreChildren*/) {
  if (TakeAllocationFailure(AllocationKind::Clone))
    return nullptr;
  try {
    if (!destCloud)
      return new vkPointCloud(*this);
    *destCloud = *this;
    return destCloud;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Builds a new cloud from the selected points in selection order: indices 4, 1 become points 0 and
// 1. The caller owns the result. Null comes with *warnings set to 1, for a null selection, one
// made on another cloud, an index out of range or lack of memory.
vkPointCloud* vkPointCloud::partialClone(const VKCoreLib::ReferenceCloud* selection, int* warnings) const {
  if (warnings)
    *warnings = 0;
  auto fail = [warnings]() -> vkPointCloud* {
    if (warnings)
      *warnings = 1;
    return nullptr;
  };
  // The cast gives both pointers the same base type, so that the comparison is of like addresses.
  if (!selection || selection->getAssociatedCloud() != static_cast<const GenericIndexedCloudPersist*>(this))
    return fail();
  const unsigned count = selection->size();
  // The cloud may have shrunk since the selection was made.
  for (unsigned i = 0; i < count; ++i)
    if (selection->getPointGlobalIndex(i) >= size())
      return fail();
  if (TakeAllocationFailure(AllocationKind::Clone))
    return fail();
  try {
    // Held by a unique_ptr until the end, so each failure return below frees the half-built cloud.
    auto out = std::make_unique<vkPointCloud>(getName());
    out->copyAttributes(*this);
    std::vector<CCVector3>& outPoints = out->points();
    outPoints.reserve(count);
    for (unsigned i = 0; i < count; ++i)
      outPoints.push_back(points()[selection->getPointGlobalIndex(i)]);
    if (hasColors()) {
      if (TakeAllocationFailure(AllocationKind::Colors))
        return fail();
      out->m_rgbaColors.reserve(count);
      for (unsigned i = 0; i < count; ++i)
        out->m_rgbaColors.push_back(getPointColor(selection->getPointGlobalIndex(i)));
    }
    for (unsigned f = 0; f < getNumberOfScalarFields(); ++f) {
      const vkScalarField* source = getScalarField(static_cast<int>(f));
      auto copy = std::make_unique<vkScalarField>(source->getName());
      copy->setGlobalShift(source->getGlobalShift());
      copy->setColorScale(source->getColorScale());
      if (!copy->resizeSafe(count))
        return fail();
      const std::vector<float>& values = source->values();
      for (unsigned i = 0; i < count; ++i) {
        const unsigned g = selection->getPointGlobalIndex(i);
        // A field may hold fewer values than the cloud has points; the missing ones become 0.
        copy->setValue(i, g < values.size() ? values[g] : 0.0f);
      }
      // The range is that of the selected values, not of the source field, so it is computed after
      // they are all in place.
      copy->computeMinAndMax();
      out->appendScalarField(std::move(copy));
    }
    // The indices refer to the field list, so they are set after the fields have been appended in
    // their old order.
    out->setCurrentInScalarField(getCurrentInScalarFieldIndex());
    out->setCurrentOutScalarField(getCurrentOutScalarFieldIndex());
    out->setCurrentDisplayedScalarField(m_displayed);
    return out.release();
  } catch (const std::bad_alloc&) {
    return fail();
  } catch (const std::length_error&) {
    return fail();
  }
}

// Appends the points of the other cloud, merging scalar fields by name and converting coordinates
// to this cloud's shift and scale. It works in two stages: allocate everything, then fill in. If
// the first stage fails, the fields already grown are cut back, an error is logged and the cloud
// keeps its old points.
vkPointCloud& vkPointCloud::operator+=(vkPointCloud* other) {
  if (!other)
    return *this;
  // `other` may be this cloud: everything read from it is read before the
  // point and field tables grow, or from positions below the old size.
  const std::size_t n0 = size();
  const std::size_t n1 = other->size();
  const std::size_t total = n0 + n1;
  auto& ownFields = fields();
  std::size_t grownFields = 0;
  try {
    // First everything that may fail, while this cloud still reads as before.
    points().reserve(total);
    RGBAColorsTableType colors;
    // If either cloud has colours the result needs an entry for every point, so the table is built
    // for both, this cloud's points first.
    if (hasColors() || other->hasColors()) {
      if (TakeAllocationFailure(AllocationKind::Colors))
        throw std::bad_alloc();
      colors.reserve(total);
      for (std::size_t i = 0; i < n0; ++i)
        colors.push_back(getPointColor(static_cast<unsigned>(i)));
      for (std::size_t i = 0; i < n1; ++i)
        colors.push_back(other->getPointColor(static_cast<unsigned>(i)));
    }
    VisibilityTableType visibility;
    if (!m_visibility.empty() || !other->m_visibility.empty()) {
      // Starts with all points visible, so that a cloud with no table or a short one counts as
      // shown.
      visibility.assign(total, POINT_VISIBLE);
      std::copy(m_visibility.begin(), m_visibility.begin() + std::min(n0, m_visibility.size()), visibility.begin());
      std::copy(other->m_visibility.begin(), other->m_visibility.begin() + std::min(n1, other->m_visibility.size()),
                visibility.begin() + static_cast<std::ptrdiff_t>(n0));
    }
    // Fields of the other cloud alone: zeros for this cloud's points.
    std::vector<std::unique_ptr<vkScalarField>> added;
    for (unsigned f = 0; f < other->getNumberOfScalarFields(); ++f) {
      const vkScalarField* source = other->getScalarField(static_cast<int>(f));
      if (getScalarFieldIndexByName(source->getName()) >= 0)
        continue;
      auto field = std::make_unique<vkScalarField>(source->getName());
      field->setGlobalShift(source->getGlobalShift());
      field->setColorScale(source->getColorScale());
      if (!field->resizeSafe(total, 0.0f))
        throw std::bad_alloc();
      for (std::size_t i = 0; i < n1 && i < source->size(); ++i)
        field->setValue(n0 + i, source->values()[i]);
      added.push_back(std::move(field));
    }
    ownFields.reserve(ownFields.size() + added.size());
    // This cloud's fields grow last: zeros for the other cloud's points.
    for (; grownFields < ownFields.size(); ++grownFields)
      if (!ownFields[grownFields]->resizeSafe(total, 0.0f))
        throw std::bad_alloc();

    // Nothing below allocates.
    for (auto& field : ownFields) {
      const int index = other->getScalarFieldIndexByName(field->getName());
      if (index < 0)
        continue;
      const vkScalarField* source = other->getScalarField(index);
      // A field stores its values less its own shift. With a source shift of 100 and a shift of 40
      // here, a stored 5 becomes 5 + 60 = 65, and both stand for 105.
      const double rebase = source->getGlobalShift() - field->getGlobalShift();
      for (std::size_t i = 0; i < n1 && i < source->size(); ++i) {
        const float v = source->values()[i];
        field->setValue(n0 + i, rebase == 0.0 ? v : static_cast<float>(static_cast<double>(v) + rebase));
      }
    }
    const bool sameFrame = other->getGlobalShift() == getGlobalShift() && other->getGlobalScale() == getGlobalScale();
    for (std::size_t i = 0; i < n1; ++i) {
      // Taken by value, because other may be this cloud and push_back then grows the very table
      // being read.
      const CCVector3 p = other->points()[i];
      if (sameFrame) {
        // With equal shift and scale the coordinates are taken over bit for bit, without a
        // rounding trip through global space.
        points().push_back(p);
      } else {
        // Shift first, then scale: a global x of 1005 with shift -1000 and scale 2 is stored as
        // 10. The sum is done in double, since float would lose digits of large coordinates.
        const CCVector3d stored = (other->toGlobal3d(p) + getGlobalShift()) * getGlobalScale();
        points().emplace_back(static_cast<float>(stored.x), static_cast<float>(stored.y), static_cast<float>(stored.z));
      }
    }
    m_rgbaColors.swap(colors);
    m_visibility.swap(visibility);
    for (auto& field : added)
      ownFields.push_back(std::move(field));
  } catch (const std::exception&) {
    // grownFields counts the fields that did grow, so the one that failed and those after it are
    // not touched.
    for (std::size_t f = 0; f < grownFields && f < ownFields.size(); ++f)
      ownFields[f]->resizeSafe(n0);
    vkLog::Error("Not enough memory");
  }
  return *this;
}

void vkPointCloud::clear() {
  // Swapping with an empty table gives the memory back, whereas vector::clear would keep the
  // capacity.
  RGBAColorsTableType().swap(m_rgbaColors);
  VisibilityTableType().swap(m_visibility);
  PointCloudTpl::clear();
}

bool vkPointCloud::setColor(const vkColor::Rgb& color) { return setColor(vkColor::Rgba(color, vkColor::MAX)); }

// Gives every point one colour. The new table is complete before the swap, so on false the old
// colours remain.
bool vkPointCloud::setColor(const vkColor::Rgba& color) {
  if (TakeAllocationFailure(AllocationKind::Colors))
    return false;
  try {
    RGBAColorsTableType colors(size(), color);
    m_rgbaColors.swap(colors);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void vkPointCloud::setPointColor(unsigned index, const vkColor::Rgba& color) {
  if (index >= size())
    return;
  // The table is made on demand: setting point 3 of ten uncoloured points first creates ten white
  // entries. Since index is below size(), it is in range after the resize.
  if (index >= m_rgbaColors.size()) {
    try {
      if (TakeAllocationFailure(AllocationKind::Colors))
        throw std::bad_alloc();
      m_rgbaColors.resize(size(), vkColor::white);
    } catch (const std::bad_alloc&) {
      vkLog::Error("Not enough memory");
      return;
    }
  }
  m_rgbaColors[index] = color;
}

// Returns a selection that the caller owns, or null if its memory cannot be reserved. Points
// beyond the end of the visibility table count as shown, so an empty table selects the whole
// cloud.
VKCoreLib::ReferenceCloud* vkPointCloud::getTheVisiblePoints() {
  auto visible = std::make_unique<VKCoreLib::ReferenceCloud>(this);
  const unsigned n = size();
  auto shown = [this](unsigned i) { return i >= m_visibility.size() || m_visibility[i] != POINT_HIDDEN; };
  // Counted in a first pass so that the reservation is exact and the second pass has room for
  // every index.
  unsigned count = 0;
  for (unsigned i = 0; i < n; ++i)
    count += shown(i) ? 1 : 0;
  if (!visible->reserve(count))
    return nullptr;
  for (unsigned i = 0; i < n; ++i)
    if (shown(i))
      visible->addPointIndex(i);
  return visible.release();
}

vkBBox vkPointCloud::getOwnBBUnder(const vkGLMatrixd* trans) const {
  vkBBox box;
  for (const CCVector3& p : points()) {
    // A NaN or infinite coordinate has no place in a box and would spoil its limits, so the whole
    // point is skipped.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      continue;
    if (!trans) {
      box.add(p);
      continue;
    }
    // Each point is transformed, not the finished box, which keeps the result tight: (0,0) and
    // (1,1) turned by 45 degrees about z span no width in x, while the turned corners of their box
    // would.
    const CCVector3d q = *trans * CCVector3d(p.x, p.y, p.z);
    box.add(CCVector3(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)));
  }
  return box;
}

// Changes the stored points for good. The product is computed in double and rounded to float once
// per point.
void vkPointCloud::applyGLTransformation(const vkGLMatrixd& trans) {
  for (CCVector3& p : points()) {
    const CCVector3d q = trans * CCVector3d(p.x, p.y, p.z);
    p = CCVector3(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
  }
}

void vkPointCloud::setConfigPath(const QString& path) {
  m_configPath = path;
  ConfigPathLoader loader;
  {
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    // Copied under the lock and called outside it, so the loader may call SetConfigPathLoader
    // without deadlock. The path is already stored by then, and without a loader that is all that
    // happens.
    loader = g_configPathLoader;
  }
  if (loader)
    loader(this, path);
}

void vkPointCloud::SetConfigPathLoader(ConfigPathLoader loader) {
  std::lock_guard<std::mutex> lock(g_loaderMutex);
  g_configPathLoader = std::move(loader);
}
