#include "vkObject.h"

#include <mutex>

namespace {

// The current generator and the lock that guards its replacement. Both are
// made once, also under concurrent first calls, and never destroyed, so
// objects made or copied while the process exits still get IDs.
struct GeneratorSlot {
  std::mutex mutex;
  vkUniqueIDGenerator::Shared generator{new vkUniqueIDGenerator};
};

GeneratorSlot& generatorSlot() {
  static auto* slot = new GeneratorSlot;
  return *slot;
}

}  // namespace

vkUniqueIDGenerator::Shared vkObject::GetUniqueIDGenerator() {
  GeneratorSlot& slot = generatorSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.generator;
}

void vkObject::SetUniqueIDGenerator(vkUniqueIDGenerator::Shared generator) {
  if (!generator)
    return;
  GeneratorSlot& slot = generatorSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (generator == slot.generator)
    return;
  generator->raiseTo(slot.generator->getLast());
  slot.generator = std::move(generator);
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
