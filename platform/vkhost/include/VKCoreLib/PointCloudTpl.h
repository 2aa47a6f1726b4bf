#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "VKCoreLib/ScalarField.h"
#include "vkhostTesting.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace VKCoreLib {

// A point cloud with named scalar fields, over a host base class (BaseClass
// derives from GenericIndexedCloudPersist) and a scalar-field class
// (FieldType derives from ScalarField). Field indices run from 0; -1 means
// "none". Every field holds one value per point.
template <class BaseClass, class FieldType = ScalarField>
class PointCloudTpl : public BaseClass {
 public:
  using BaseClass::BaseClass;
  ~PointCloudTpl() override = default;
  // A copy holds copies of the points and of every field (the current
  // indices too); throws std::bad_alloc when memory is short.
  PointCloudTpl(const PointCloudTpl& other)
      : BaseClass(other),
        m_points(other.m_points),
        m_fields(copyFields(other.m_fields)),
        m_currentIn(other.m_currentIn),
        m_currentOut(other.m_currentOut) {}
  // Leaves this cloud unchanged when it throws.
  PointCloudTpl& operator=(const PointCloudTpl& other) {
    if (this == &other)
      return *this;
    std::vector<CCVector3> points(other.m_points);
    std::vector<std::unique_ptr<FieldType>> fields = copyFields(other.m_fields);
    BaseClass::operator=(other);
    m_points.swap(points);
    m_fields.swap(fields);
    m_currentIn = other.m_currentIn;
    m_currentOut = other.m_currentOut;
    return *this;
  }

  // -- points ----------------------------------------------------------------
  unsigned size() const override { return static_cast<unsigned>(m_points.size()); }
  void reserve(unsigned count) { m_points.reserve(count); }
  // Adds a point; every scalar field grows by a zero.
  void addPoint(const CCVector3& p) {
    m_points.push_back(p);
    for (auto& f : m_fields)
      f->addElement(0.0f);
  }
  // Replaces point `index`; an index out of range changes nothing. Calls on
  // distinct indices may run on several threads at once.
  void setPointVec(unsigned index, const CCVector3& p) {
    if (index < m_points.size())
      m_points[index] = p;
  }
  // Removes every point and every scalar field (the current indices become
  // -1); the memory goes too.
  virtual void clear() {
    std::vector<CCVector3>().swap(m_points);
    deleteAllScalarFields();
  }
  const CCVector3* getPoint(unsigned index) const override {
    return index < m_points.size() ? &m_points[index] : nullptr;
  }
  using BaseClass::getPoint;
  BoundingBoxTpl<float> getBoundingBox() const override {
    BoundingBoxTpl<float> box;
    for (const auto& p : m_points)
      box.add(p);
    return box;
  }

  // -- scalar fields ---------------------------------------------------------
  unsigned getNumberOfScalarFields() const { return static_cast<unsigned>(m_fields.size()); }
  // Null when the index is out of range.
  FieldType* getScalarField(int index) const {
    return index >= 0 && index < static_cast<int>(m_fields.size()) ? m_fields[index].get() : nullptr;
  }
  const char* getScalarFieldName(int index) const {
    FieldType* f = getScalarField(index);
    return f ? f->getName().c_str() : nullptr;
  }
  // The index of the field with exactly this name, or -1.
  int getScalarFieldIndexByName(const std::string& name) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i)
      if (m_fields[i]->getName() == name)
        return static_cast<int>(i);
    return -1;
  }
  // Adds a zero-filled field of the given name; -1 when the name exists or
  // memory is short.
  int addScalarField(const std::string& name) {
    if (getScalarFieldIndexByName(name) >= 0)
      return -1;
    std::unique_ptr<FieldType> field;
    try {
      field = std::make_unique<FieldType>(name);
      if (!field->resizeSafe(m_points.size(), 0.0f))
        return -1;
      m_fields.push_back(std::move(field));
    } catch (const std::bad_alloc&) {
      return -1;
    }
    return static_cast<int>(m_fields.size()) - 1;
  }
  // Removes a field. Current indices above it drop by one; one equal to it
  // becomes -1.
  virtual void deleteScalarField(int index) {
    if (index < 0 || index >= static_cast<int>(m_fields.size()))
      return;
    m_fields.erase(m_fields.begin() + index);
    m_currentIn = shiftedIndex(m_currentIn, index);
    m_currentOut = shiftedIndex(m_currentOut, index);
  }
  virtual void deleteAllScalarFields() {
    m_fields.clear();
    m_currentIn = m_currentOut = -1;
  }

  int getCurrentInScalarFieldIndex() const { return m_currentIn; }
  int getCurrentOutScalarFieldIndex() const { return m_currentOut; }
  FieldType* getCurrentInScalarField() const { return getScalarField(m_currentIn); }
  FieldType* getCurrentOutScalarField() const { return getScalarField(m_currentOut); }
  // An index out of range sets -1.
  void setCurrentInScalarField(int index) { m_currentIn = getScalarField(index) ? index : -1; }
  void setCurrentOutScalarField(int index) { m_currentOut = getScalarField(index) ? index : -1; }
  void setCurrentScalarField(int index) {
    setCurrentInScalarField(index);
    setCurrentOutScalarField(index);
  }

  // Makes sure the current input field exists: without one, the field named
  // "Default" (made if missing) becomes current.
  bool enableScalarField() override {
    if (getCurrentInScalarField())
      return true;
    int index = getScalarFieldIndexByName("Default");
    if (index < 0)
      index = addScalarField("Default");
    if (index < 0)
      return false;
    m_currentIn = index;
    if (m_currentOut < 0)
      m_currentOut = index;
    return true;
  }
  bool isScalarFieldEnabled() const override { return getCurrentInScalarField() != nullptr; }
  // Writes into the current input field; throws std::out_of_range for a bad
  // index or without a current field.
  void setPointScalarValue(unsigned index, float value) override { currentOrThrow(m_currentIn)->setValue(index, value); }
  float getPointScalarValue(unsigned index) const override { return currentOrThrow(m_currentOut)->getValue(index); }

 protected:
  std::vector<CCVector3>& points() { return m_points; }
  const std::vector<CCVector3>& points() const { return m_points; }
  std::vector<std::unique_ptr<FieldType>>& fields() { return m_fields; }
  // Adds a field made elsewhere (its values already sized to the cloud).
  int appendScalarField(std::unique_ptr<FieldType> field) {
    m_fields.push_back(std::move(field));
    return static_cast<int>(m_fields.size()) - 1;
  }
  static std::vector<std::unique_ptr<FieldType>> copyFields(const std::vector<std::unique_ptr<FieldType>>& fields) {
    std::vector<std::unique_ptr<FieldType>> copies;
    copies.reserve(fields.size());
    for (const auto& f : fields) {
      if (f->size() != 0 && vkhost::testing::TakeAllocationFailure(vkhost::testing::AllocationKind::ScalarField))
        throw std::bad_alloc();
      copies.push_back(std::make_unique<FieldType>(*f));
    }
    return copies;
  }
  static int shiftedIndex(int current, int deleted) {
    if (current == deleted)
      return -1;
    return current > deleted ? current - 1 : current;
  }

 private:
  FieldType* currentOrThrow(int index) const {
    FieldType* f = getScalarField(index);
    if (!f)
      throw std::out_of_range("no current scalar field");
    return f;
  }

  std::vector<CCVector3> m_points;
  std::vector<std::unique_ptr<FieldType>> m_fields;
  int m_currentIn = -1;
  int m_currentOut = -1;
};

}  // namespace VKCoreLib
