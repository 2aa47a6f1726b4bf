#include "vkObject.h"

vkUniqueIDGenerator::Shared vkObject::GetUniqueIDGenerator() {
  // Made once, also under concurrent first calls; never replaced, and never
  // destroyed, so objects made or copied while the process exits still get IDs.
  static const auto* generator = new vkUniqueIDGenerator::Shared(new vkUniqueIDGenerator);
  return *generator;
}

vkObject::vkObject(const QString& name) : vkObject(name, vkUniqueIDGenerator::InvalidUniqueID) {}

vkObject::vkObject(const QString& name, unsigned uniqueID)
    : m_name(name),
      m_uniqueId(uniqueID == vkUniqueIDGenerator::InvalidUniqueID ? GetUniqueIDGenerator()->fetchOne() : uniqueID) {}

vkObject::vkObject(const vkObject& other)
    : m_name(other.m_name),
      m_metaData(other.m_metaData),
      m_enabled(other.m_enabled),
      m_uniqueId(GetUniqueIDGenerator()->fetchOne()) {}

vkObject& vkObject::operator=(const vkObject& other) {
  m_name = other.m_name;
  m_metaData = other.m_metaData;
  m_enabled = other.m_enabled;
  return *this;
}

unsigned vkObject::lastUniqueID() { return GetUniqueIDGenerator()->getLast(); }
