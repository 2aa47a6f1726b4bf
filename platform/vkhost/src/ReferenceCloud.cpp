/*
 * Presents a chosen list of points of another cloud as a cloud of its own, holding indices and no
 * coordinates. Points and scalar values are looked up through that list, so a scalar value set
 * here lands in the associated cloud. Methods that grow the list report a memory shortage as
 * false, while scalar access throws without an associated cloud or past the end of the list.
 */
#include "VKCoreLib/ReferenceCloud.h"

#include "vkhostTesting.h"

#include <new>
#include <stdexcept>

namespace VKCoreLib {

ReferenceCloud::ReferenceCloud(GenericIndexedCloudPersist* associatedCloud) : m_cloud(associatedCloud) {}

bool ReferenceCloud::reserve(unsigned count) {
  // The test hook is asked only when the request exceeds the present capacity and so has to
  // allocate.
  if (count > m_indices.capacity() &&
      vkhost::testing::TakeAllocationFailure(vkhost::testing::AllocationKind::ReferenceReserve))
    return false;
  try {
    m_indices.reserve(count);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

bool ReferenceCloud::assignPointindex(const std::vector<int>& indices) {
  const unsigned n = m_cloud ? m_cloud->size() : 0;
  // All indices are checked before the list is replaced, so a rejected call keeps the old one.
  // Without a cloud n is 0 and just an empty list passes.
  for (int index : indices)
    if (index < 0 || static_cast<unsigned>(index) >= n)
      return false;
  try {
    // Built aside and then swapped in, so a failed allocation also leaves the old indices intact.
    std::vector<unsigned> replaced(indices.begin(), indices.end());
    m_indices.swap(replaced);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ReferenceCloud::addPointIndex(unsigned globalIndex) {
  if (!m_cloud || globalIndex >= m_cloud->size())
    return false;
  try {
    m_indices.push_back(globalIndex);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ReferenceCloud::resize(unsigned count) {
  try {
    // Added entries refer to point 0 of the associated cloud until they are overwritten.
    m_indices.resize(count, 0u);
    m_indices.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

const CCVector3* ReferenceCloud::getPoint(unsigned index) const {
  return m_cloud && index < m_indices.size() ? m_cloud->getPoint(m_indices[index]) : nullptr;
}

BoundingBoxTpl<float> ReferenceCloud::getBoundingBox() const {
  BoundingBoxTpl<float> box;
  for (unsigned i = 0; i < size(); ++i)
    if (const CCVector3* p = getPoint(i))
      box.add(*p);
  return box;
}

void ReferenceCloud::setPointScalarValue(unsigned index, float value) {
  if (!m_cloud)
    throw std::out_of_range("reference cloud without a cloud");
  m_cloud->setPointScalarValue(m_indices.at(index), value);
}

float ReferenceCloud::getPointScalarValue(unsigned index) const {
  if (!m_cloud)
    throw std::out_of_range("reference cloud without a cloud");
  return m_cloud->getPointScalarValue(m_indices.at(index));
}

}  // namespace VKCoreLib
